// SPDX-License-Identifier: MIT
#include "store.h"

#include "busytimeout.h"
#include "iofailures.h"
#include "storeplatform.h"
#include "tablesnapshot.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace KexStore {

namespace {

// "KEXS": marks a database file as a settings store.
constexpr int ApplicationId = 0x4B455853;
// initialise() compares the file's user_version with this for equality, so a store with a lower or
// a higher number is refused rather than converted. Raising it shuts out existing files unless
// initialise() also learns to upgrade them.
constexpr int SchemaVersion = 1;
// Begins the library's own lines on standard error.
const char *const LogPrefix = "vm_kex_settings32: ";

// The schema's names, each written once. Macros, so that adjacent literals
// join at compile time and every statement stays one constant text.
#define KEXS_SETTINGS "settings"
// Declared INTEGER PRIMARY KEY, which makes it SQLite's rowid: writeValue() relies on that when it
// takes a new setting's id from sqlite3_last_insert_rowid().
#define KEXS_SETTING_ID "id"
#define KEXS_SETTING_NAME "name"
#define KEXS_SETTING_KIND "kind"
#define KEXS_SETTING_TYPES "types"
#define KEXS_SETTING_ROWS "row_count"
#define KEXS_ROWS "table_rows"
#define KEXS_ROW_SETTING "setting"
#define KEXS_ROW_INDEX "row"
#define KEXS_ROW_CELLS "cells"
#define KEXS_CHANGES "changes"
#define KEXS_CHANGE_NAME "name"
#define KEXS_CHANGE_SEQ "seq"
#define KEXS_CHANGES_INDEX "changes_by_seq"
#define KEXS_POLICIES "policies"
#define KEXS_POLICY_NAME "name"
#define KEXS_POLICY_VALUE "value"
#define KEXS_STRING(x) #x
// The detour through a second macro is needed because # does not expand its argument:
// KEXS_NUMBER(KEXS_SCHEMA_VERSION) gives "1", while KEXS_STRING(KEXS_SCHEMA_VERSION) would give
// the macro's name.
#define KEXS_NUMBER(x) KEXS_STRING(x)
// ApplicationId and SchemaVersion as the schema's PRAGMAs write them.
#define KEXS_APPLICATION_ID 1262835795
#define KEXS_SCHEMA_VERSION 1
static_assert(KEXS_APPLICATION_ID == ApplicationId && KEXS_SCHEMA_VERSION == SchemaVersion,
              "the schema text writes the store's marks");

// Run inside the write transaction of initialise(), so the tables and the application_id that
// marks them appear together or not at all. Names are BLOBs and therefore compare byte by byte,
// which the range in listNames() depends on. Rows are clustered by (setting, row) and read back in
// that order without sorting. No foreign key ties them to their setting, so whoever deletes a
// setting must delete its rows too.
const char *const Schema =
    "CREATE TABLE IF NOT EXISTS " KEXS_SETTINGS "("
    " " KEXS_SETTING_ID " INTEGER PRIMARY KEY, " KEXS_SETTING_NAME " BLOB NOT NULL UNIQUE,"
    " " KEXS_SETTING_KIND " INTEGER NOT NULL, " KEXS_SETTING_TYPES " BLOB NOT NULL,"
    " " KEXS_SETTING_ROWS " INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS " KEXS_ROWS "("
    " " KEXS_ROW_SETTING " INTEGER NOT NULL, " KEXS_ROW_INDEX " INTEGER NOT NULL, " KEXS_ROW_CELLS " BLOB NOT NULL,"
    " PRIMARY KEY(" KEXS_ROW_SETTING ", " KEXS_ROW_INDEX ")) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS " KEXS_CHANGES "(" KEXS_CHANGE_NAME " BLOB PRIMARY KEY, " KEXS_CHANGE_SEQ " INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS " KEXS_CHANGES_INDEX " ON " KEXS_CHANGES "(" KEXS_CHANGE_SEQ ");"
    "CREATE TABLE IF NOT EXISTS " KEXS_POLICIES "(" KEXS_POLICY_NAME " BLOB PRIMARY KEY, " KEXS_POLICY_VALUE " INTEGER NOT NULL);"
    "PRAGMA application_id = " KEXS_NUMBER(KEXS_APPLICATION_ID) ";"
    "PRAGMA user_version = " KEXS_NUMBER(KEXS_SCHEMA_VERSION) ";";

// Tables and indexes each have an entry in sqlite_master, so 0 means a database that holds nothing
// yet. initialise() asks this when application_id is 0, to tell a fresh file from an unmarked
// database of something else.
const char *const CountObjects = "SELECT count(*) FROM sqlite_master";

// The busy timeout of reads and writes: KEX_SETTINGS_BUSY_TIMEOUT_MS, else the default.
int busyTimeoutMs()
{
    // fromText() needs somewhere to report whether the text was usable; the report is not looked
    // at here, and the number it returns is taken either way.
    bool valid = true;
    return BusyTimeout::fromText(KexStorePlatform::environmentValue(BusyTimeout::Variable), valid);
}

// SQLite keeps the numbers of its file header with the highest byte first, whatever the machine:
// the bytes 00 00 10 00 give 4096. The casts come before the shifts because a byte of 0x80 or
// more, promoted to int and shifted by 24, would not fit.
uint32_t bigEndian32(const unsigned char *at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16
           | static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

// What is wrong with the first 100 bytes of a database file of size bytes; null when nothing is.
const char *headerProblem(const unsigned char *header, sqlite3_int64 size, const std::string &path)
{
    // Bytes 16 and 17 hold the page size: 0x10 0x00 is 4096. The largest size, 65536, does not fit
    // into two bytes, and the format writes it as 1.
    uint32_t pageSize = uint32_t(header[16]) << 8 | header[17];
    if (pageSize == 1)
        pageSize = 65536;
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 1000 & 999 is 992.
    // The lower bound also catches a size of 0, by which the length check below would divide.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return "is not a settings store (file is not a database)";
    // A journal with content may hold pages that the file itself has not received yet, so its
    // length proves nothing. A missing journal gives a negative size and an emptied one gives 0,
    // and both go on to the check.
    if (KexStorePlatform::regularFileSize(path + "-wal") > 0)
        return nullptr;
    const uint32_t pages = bigEndian32(header + 28);
    // The page count at byte 28 can be trusted when the change counter at byte 24 equals the
    // number at byte 92, which a writer that maintains the count sets along with it. Otherwise the
    // count may be stale and is left out of the check.
    const bool pagesValid = pages != 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
    // With 4096-byte pages and a count of 10, the file needs 40960 bytes. A length of 40000 fails
    // as it is no whole number of pages, and 36864 fails as it is only nine of them. A file longer
    // than its count passes.
    if (size % pageSize != 0 || (pagesValid && size < int64_t(pages) * pageSize))
        return "is damaged (the file is cut short)";
    return nullptr;
}

// The system's error number of the file's last failed call, as SQLite kept it.
int lastFileError(sqlite3_file *file)
{
    // Stays 0 when the file layer does not answer this request; systemReason() takes 0 as "no
    // reason known". The caller must have checked pMethods, which is null for a file that is not
    // open.
    int error = 0;
    file->pMethods->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error);
    return error;
}

// Catches files SQLite would open and only fail on later, at some page:
// foreign files, and store files cut short. Read through SQLite's own handle:
// opening and closing the file here would drop the process's POSIX locks on it.
// The length is only checked when no journal is pending, because pages may
// then still live in the journal. False when the file may be a store, else
// true with what is wrong: a read the system refused is told apart from a
// file that is not a store.
bool checkFileHeader(sqlite3 *db, const std::string &path, std::string &wrong)
{
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    // Asking for the file handle can succeed while no file is open behind it; pMethods is then
    // null and the calls below would go through a null pointer.
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods) {
        wrong = "cannot be read";
        return true;
    }
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
        wrong = "cannot be read: " + KexStorePlatform::systemErrorText(lastFileError(file));
        return true;
    }
    // An empty file is what SQLite leaves when it has just created one. Whether it may become a
    // store is decided in initialise().
    if (size == 0)
        return false;
    unsigned char header[100];
    // A file of 1 to 99 bytes cannot hold the header, so it is treated as a short read without
    // reading it. That leads to "not a settings store" below, not to a refused read.
    const int read = size < int64_t(sizeof header) ? SQLITE_IOERR_SHORT_READ
                                                    : file->pMethods->xRead(file, header, sizeof header, 0);
    if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) {
        // The file layer noted the refusal with its reason, or SQLite's text where the system gave none.
        if (!IoFailures::wasRefused(wrong))
            wrong = "cannot be read: " + KexStorePlatform::systemErrorText(lastFileError(file));
        return true;
    }
    // Sixteen bytes are compared: the 15 characters and the literal's closing zero, which belongs
    // to SQLite's mark. The test of read comes first because header is not filled after a short
    // file.
    const char *problem = read != SQLITE_OK || std::memcmp(header, "SQLite format 3", 16) != 0
                              ? "is not a settings store (file is not a database)"
                              : headerProblem(header, size, path);
    if (problem)
        wrong = problem;
    return problem != nullptr;
}

// The system's reason for SQLite's I/O error: the error number the connection
// kept, else the one its database file or its journal kept, else SQLite's own text.
std::string systemReason(sqlite3 *db, int sqliteResult)
{
    // The sources are asked in turn and the first number other than 0 wins; the test of error
    // inside the loop keeps a later file from replacing a reason already found.
    int error = sqlite3_system_errno(db);
    for (int pointer : {SQLITE_FCNTL_FILE_POINTER, SQLITE_FCNTL_JOURNAL_POINTER}) {
        sqlite3_file *file = nullptr;
        if (error == 0 && sqlite3_file_control(db, "main", pointer, &file) == SQLITE_OK && file && file->pMethods)
            error = lastFileError(file);
    }
    return error != 0 ? KexStorePlatform::systemErrorText(error) : std::string(sqlite3_errstr(sqliteResult));
}

// True for an I/O error of SQLite's that a refused read gives, false for the
// ones of writing, syncing, truncating, locking and deleting.
bool isReadError(int sqliteResult)
{
    // Compares extended result codes, so the caller must pass the code unmasked. A plain
    // SQLITE_IOERR and SQLITE_FULL match no case and are therefore reported by code() as failed
    // writes.
    switch (sqliteResult) {
    case SQLITE_IOERR_READ:
    case SQLITE_IOERR_SHORT_READ:
    case SQLITE_IOERR_FSTAT:
    case SQLITE_IOERR_ACCESS:
    case SQLITE_IOERR_SHMMAP:
    case SQLITE_IOERR_MMAP:
    case SQLITE_IOERR_CORRUPTFS:
        return true;
    default:
        return false;
    }
}

// Binds bytes as a BLOB; an empty text must not become NULL.
int bindBytes(sqlite3_stmt *statement, int index, const void *data, size_t size)
{
    // SQLite binds NULL when the pointer is null, and a NULL would be refused by the NOT NULL
    // columns and match no name in a WHERE. SQLITE_TRANSIENT has SQLite copy the bytes, so the
    // caller's data need not outlive this call.
    static const char empty = 0;
    return sqlite3_bind_blob64(statement, index, size ? data : &empty, size, SQLITE_TRANSIENT);
}

// Copies, since SQLite's pointer is good only until the statement is stepped or reset. The blob is
// fetched before its size, the order in which no later conversion can invalidate the pointer. A
// NULL and an empty BLOB both give an empty string.
std::string columnBytes(sqlite3_stmt *statement, int column)
{
    const void *data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data && size > 0 ? std::string(static_cast<const char *>(data), size_t(size)) : std::string();
}

// The first name after every name that starts with prefix; empty when there is none.
std::string prefixEnd(std::string prefix)
{
    // A last byte of 0xff cannot be raised, so it is dropped and the byte before it is raised
    // instead: "ab" gives "ac", and "a" followed by 0xff gives "b". A prefix that is empty or all
    // 0xff has no end, which listNames() answers with a query without an upper bound. The casts
    // are needed as char may be signed.
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// Tells, once per process and change, that the file at the store's path is
// another one now; the first identity seen of a path is only noted.
void announce(const std::string &path, const KexStorePlatform::FileIdentity &identity)
{
    // Never destroyed: watcher threads may outlive static destruction.
    static auto *mutex = new std::mutex;
    // The last identity told for each path, guarded by mutex. It is shared by all Stores of the
    // process, so that the first one to notice a change reports it and the others find it already
    // noted.
    static auto *known = new std::map<std::string, KexStorePlatform::FileIdentity>;
    std::lock_guard<std::mutex> lock(*mutex);
    const auto found = known->find(path);
    if (found == known->end()) {
        known->emplace(path, identity);
        return;
    }
    if (found->second == identity)
        return;
    // A deletion is noted as an identity that does not exist, which is how the next file is
    // recognised: seen as deleted in between, it "was created anew"; otherwise it "was replaced".
    const char *what = !identity.exists         ? "was deleted"
                       : found->second.exists ? "was replaced by another file, which is read from now on"
                                              : "was created anew, and is read from now on";
    found->second = identity;
    logLine("the settings store " + path + " " + what);
}

} // namespace

void logLine(const std::string &line)
{
    // The line is put together first and handed over in one call, so that lines of several threads
    // do not mix within a line.
    const std::string text = LogPrefix + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The Stores of one path in this process. Every operation holds operations shared (a PathLock);
// a move to another file holds it exclusively, so that the idle Stores can be
// detached together. m_db and m_identity of a Store change under mutex, and
// under operations held by its own operation or exclusively by a move.
struct Store::PathUsers
{
    std::shared_mutex operations;
    std::mutex mutex; // guards stores, and the Stores' m_db and m_identity
    // Plain pointers that own nothing: the constructor of a Store adds it and its destructor takes
    // it out, so an entry is valid for as long as it is listed.
    std::vector<Store *> stores;

    // Gives Stores opened with the same path text the same object, and with it the same locks. The
    // registry holds weak pointers, so the object goes with its last Store; the expired entry
    // stays and is filled again by the next open.
    static std::shared_ptr<PathUsers> of(const std::string &path)
    {
        // Never destroyed: watcher threads may outlive static destruction.
        static auto *registryMutex = new std::mutex;
        static auto *registry = new std::map<std::string, std::weak_ptr<PathUsers>>;
        std::lock_guard<std::mutex> lock(*registryMutex);
        std::weak_ptr<PathUsers> &entry = (*registry)[path];
        std::shared_ptr<PathUsers> users = entry.lock();
        if (!users) {
            users = std::make_shared<PathUsers>();
            entry = users;
        }
        return users;
    }
};

// One operation's hold on its path: shared, or exclusive once it moves.
class Store::PathLock
{
public:
    // Keeps a reference, so the PathUsers must outlive the lock. A thread must not take a second
    // PathLock on the same path while it holds one, as std::shared_mutex may not be locked twice
    // by one thread. Code that runs under the lock therefore calls the private helpers and not
    // another public operation.
    explicit PathLock(PathUsers &users)
        : m_users(users)
    {
        m_users.operations.lock_shared();
    }
    ~PathLock()
    {
        if (m_exclusive)
            m_users.operations.unlock();
        else
            m_users.operations.unlock_shared();
    }
    PathLock(const PathLock &) = delete;
    PathLock &operator=(const PathLock &) = delete;

    // std::shared_mutex has no upgrade, so the shared hold is given up before the exclusive one is
    // awaited. Other operations, even moves, can run in that gap: whatever was learnt about the
    // file or the Stores before this call must be looked up again after it. The hold stays
    // exclusive until the lock goes.
    void exclusive()
    {
        if (m_exclusive)
            return;
        m_users.operations.unlock_shared();
        m_users.operations.lock();
        m_exclusive = true;
    }

private:
    PathUsers &m_users;
    bool m_exclusive = false;
};

struct Store::SettingRecord
{
    int64_t id = 0;
    int32_t kind = KEX_KIND_TABLE;
    // One entry per column, so its size is the setting's number of columns.
    std::vector<int32_t> types;
    // Also the index of the next row: rows are numbered from 0 without gaps, and appendRowsTo()
    // continues from here.
    int64_t rowCount = 0;
};

// A prepared statement in use: bindings and state are cleared when it goes.
class Store::BoundStatement
{
public:
    // Borrows the statement from m_statements, which detach() finalizes, so it must be gone before
    // the Store detaches. Two of the same StatementId must not be in use at once: they would share
    // one sqlite3_stmt and with it bindings and position.
    BoundStatement(Store *store, sqlite3_stmt *statement)
        : m_store(store)
        , m_statement(statement)
    {
    }
    ~BoundStatement()
    {
        // Without the reset, a SELECT that was not stepped to its end would keep its read going
        // past the use of this object. Clearing the bindings frees the copies that bindBytes()
        // made.
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    // The source is left without a statement, so that a single destructor does the reset.
    BoundStatement(BoundStatement &&other) noexcept
        : m_store(other.m_store)
        , m_statement(std::exchange(other.m_statement, nullptr))
    {
    }
    BoundStatement(const BoundStatement &) = delete;
    BoundStatement &operator=(const BoundStatement &) = delete;

    bool isValid() const { return m_statement != nullptr; }
    sqlite3_stmt *get() const { return m_statement; }

    // Parameters count from 1, like the ?1 in the texts, while result columns count from 0.
    // Returns itself so that bindings and run() can be chained.
    BoundStatement &bytes(int index, const std::string &value)
    {
        bindBytes(m_statement, index, value.data(), value.size());
        return *this;
    }
    BoundStatement &number(int index, int64_t value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    // Gives SQLite's raw code, for queries that must tell a row from the end. Other codes have to
    // go through Store::code(), which also sets the failure text.
    int step() { return sqlite3_step(m_statement); }
    // Steps a statement that returns no rows; the code.
    int32_t run() { return m_store->code(step()); }

private:
    Store *m_store;
    sqlite3_stmt *m_statement;
};

const char *Store::statementText(StatementId id)
{
    struct Text
    {
        StatementId id;
        const char *sql;
    };
    // RecordChange numbers a change one above the highest so far and replaces the name's earlier
    // entry, so the table holds one row per name. With a at 1 and b at 2, a change of a leaves b
    // at 2 and a at 3. InsertSetting and UpdateSettingShape set the row count to 0; whoever adds
    // rows afterwards must also run UpdateRowCount.
    static constexpr Text Texts[] = {
        {FindSetting, "SELECT " KEXS_SETTING_ID ", " KEXS_SETTING_KIND ", " KEXS_SETTING_TYPES ", " KEXS_SETTING_ROWS
                      " FROM " KEXS_SETTINGS " WHERE " KEXS_SETTING_NAME " = ?1"},
        {InsertSetting, "INSERT INTO " KEXS_SETTINGS "(" KEXS_SETTING_NAME ", " KEXS_SETTING_KIND ", " KEXS_SETTING_TYPES
                        ", " KEXS_SETTING_ROWS ") VALUES(?1, ?2, ?3, 0)"},
        {UpdateRowCount, "UPDATE " KEXS_SETTINGS " SET " KEXS_SETTING_ROWS " = ?2 WHERE " KEXS_SETTING_ID " = ?1"},
        {UpdateSettingShape, "UPDATE " KEXS_SETTINGS " SET " KEXS_SETTING_TYPES " = ?2, " KEXS_SETTING_ROWS
                             " = 0 WHERE " KEXS_SETTING_ID " = ?1"},
        {DeleteSetting, "DELETE FROM " KEXS_SETTINGS " WHERE " KEXS_SETTING_ID " = ?1"},
        {SelectRows, "SELECT " KEXS_ROW_CELLS " FROM " KEXS_ROWS " WHERE " KEXS_ROW_SETTING " = ?1 ORDER BY " KEXS_ROW_INDEX},
        {SelectRow, "SELECT " KEXS_ROW_CELLS " FROM " KEXS_ROWS " WHERE " KEXS_ROW_SETTING " = ?1 AND " KEXS_ROW_INDEX
                    " = ?2"},
        {InsertRow, "INSERT INTO " KEXS_ROWS "(" KEXS_ROW_SETTING ", " KEXS_ROW_INDEX ", " KEXS_ROW_CELLS
                    ") VALUES(?1, ?2, ?3)"},
        {UpdateRow, "UPDATE " KEXS_ROWS " SET " KEXS_ROW_CELLS " = ?3 WHERE " KEXS_ROW_SETTING " = ?1 AND " KEXS_ROW_INDEX
                    " = ?2"},
        {DeleteRows, "DELETE FROM " KEXS_ROWS " WHERE " KEXS_ROW_SETTING " = ?1"},
        {ListAll, "SELECT " KEXS_SETTING_NAME " FROM " KEXS_SETTINGS " WHERE " KEXS_SETTING_NAME " >= ?1 ORDER BY "
                  KEXS_SETTING_NAME},
        {ListRange, "SELECT " KEXS_SETTING_NAME " FROM " KEXS_SETTINGS " WHERE " KEXS_SETTING_NAME " >= ?1 AND "
                    KEXS_SETTING_NAME " < ?2 ORDER BY " KEXS_SETTING_NAME},
        {RecordChange, "INSERT OR REPLACE INTO " KEXS_CHANGES "(" KEXS_CHANGE_NAME ", " KEXS_CHANGE_SEQ ") VALUES(?1, "
                       "(SELECT coalesce(max(" KEXS_CHANGE_SEQ "), 0) + 1 FROM " KEXS_CHANGES "))"},
        {LatestChange, "SELECT coalesce(max(" KEXS_CHANGE_SEQ "), 0) FROM " KEXS_CHANGES},
        {ChangesSince, "SELECT " KEXS_CHANGE_NAME ", " KEXS_CHANGE_SEQ " FROM " KEXS_CHANGES " WHERE " KEXS_CHANGE_SEQ
                       " > ?1 ORDER BY " KEXS_CHANGE_SEQ},
        {SelectPolicy, "SELECT " KEXS_POLICY_VALUE " FROM " KEXS_POLICIES " WHERE " KEXS_POLICY_NAME " = ?1"},
        {UpsertPolicy, "INSERT OR REPLACE INTO " KEXS_POLICIES "(" KEXS_POLICY_NAME ", " KEXS_POLICY_VALUE
                       ") VALUES(?1, ?2)"},
    };
    static_assert(std::size(Texts) == StatementCount, "one text for every statement");
    // The lookup below indexes Texts by id without searching, so a text in the wrong place would
    // run another statement. This stops the build instead; a new StatementId needs its text at the
    // same position.
    static_assert(
        [] {
            for (size_t i = 0; i < std::size(Texts); ++i) {
                if (Texts[i].id != StatementId(i))
                    return false;
            }
            return true;
        }(),
        "the texts in the order of StatementId");
    return Texts[id].sql;
}

Store::Store(const std::string &path, bool readOnly, bool waitForLocks)
    : m_path(path)
    , m_readOnly(readOnly)
    , m_waitForLocks(waitForLocks)
    , m_users(PathUsers::of(path))
{
    // Registers the Store without touching any file; attach() does the opening. From here on a
    // move made by another Store of the path can see this one, though it passes it over while m_db
    // is null.
    std::lock_guard<std::mutex> lock(m_users->mutex);
    m_users->stores.push_back(this);
}

Store::~Store()
{
    // Waits for a move that is under way, which may be about to detach this very Store. m_users is
    // a member and goes after this body, so it outlives the lock.
    PathLock pathLock(*m_users);
    {
        // Released before detach(), which locks the same mutex itself.
        std::lock_guard<std::mutex> lock(m_users->mutex);
        m_users->stores.erase(std::find(m_users->stores.begin(), m_users->stores.end(), this));
    }
    detach();
}

int32_t Store::open(const std::string &path, bool readOnly, bool waitForLocks, std::unique_ptr<Store> &store,
                    std::string &failure)
{
    store.reset();
    failure.clear();
    std::unique_ptr<Store> candidate(new Store(path, readOnly, waitForLocks));
    int32_t result;
    {
        // This scope ends before the candidate can be destroyed on failure: its destructor takes a
        // PathLock of its own, which must not happen while this thread still holds one. A store
        // that is merely locked counts as opened, since attach() returns KEX_OK for it.
        PathLock pathLock(*candidate->m_users);
        result = candidate->attach(pathLock, !readOnly);
        if (result == KEX_OK)
            announce(path, candidate->m_identity);
    }
    if (result != KEX_OK) {
        failure = candidate->m_failure;
        return result;
    }
    candidate->m_failure.clear();
    store = std::move(candidate);
    return KEX_OK;
}

// Gives the file to open for m_path and its identity, which may say that nothing exists there.
// Callers test the result as a condition, which works because KEX_OK is 0.
int32_t Store::locate(std::string &file, KexStorePlatform::FileIdentity &identity)
{
    // Still the file that is open: whatever links lead there, nothing else is reached through them.
    if (m_db && KexStorePlatform::identityThroughLinks(m_path) == m_identity) {
        file = m_file;
        identity = m_identity;
        return KEX_OK;
    }
    if (!KexStorePlatform::locateStore(m_path, file, m_failure))
        return KEX_ERROR_UNSAFE_FILE;
    identity = KexStorePlatform::fileIdentity(file);
    return KEX_OK;
}

// Closes what was open and connects to the file now at the path; create allows a missing file to
// be made. It may turn the path lock exclusive. On KEX_OK m_db is set, but m_ready can still be
// false when another process held a lock; begin() then finishes the setup. After a failure the
// Store is detached and m_failure says why, so a later operation can try again.
int32_t Store::attach(PathLock &pathLock, bool create)
{
    detach();
    const std::string subject = "the settings store " + m_path;
    std::string file;
    KexStorePlatform::FileIdentity identity;
    if (const int32_t located = locate(file, identity))
        return located;
    m_file = file;
    // Negative when there is no regular file, which is an error here unless one may be created.
    const int64_t size = KexStorePlatform::regularFileSize(m_file);
    if (size >= 0 && !KexStorePlatform::isReadable(m_file)) {
        m_failure = subject + " cannot be read by this account";
        return KEX_ERROR_STORE_UNAVAILABLE;
    }
    if (size < 0 && !create) {
        m_failure = subject + " does not exist or is not a regular file";
        return KEX_ERROR_STORE_UNAVAILABLE;
    }
    // Done before the new file is opened, so that the process does not hold connections to two
    // files under one path, whose journal names are the same.
    if (othersAttachedElsewhere(identity)) {
        pathLock.exclusive();
        detachOthers(identity);
    }
    // The file holds no link: one that appears there after locate() is refused by SQLite.
    const int flags = (m_readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0))
                      | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    sqlite3 *db = nullptr;
    // Forgets refusals noted earlier, which would otherwise be taken for the reason of a failure
    // of this opening.
    IoFailures::clear();
    const int opened = sqlite3_open_v2(m_file.c_str(), &db, flags, IoFailures::vfsName());
    {
        // m_db owns the connection from here on, also when opening failed.
        std::lock_guard<std::mutex> lock(m_users->mutex);
        m_db = db;
        // Read after opening, because SQLite may have created the file just now and the identity
        // from locate() would then say that none exists.
        m_identity = KexStorePlatform::fileIdentity(m_file);
    }
    if (opened != SQLITE_OK) {
        // Opening reads the file's header: a read the system refused says so.
        std::string refused;
        if (IoFailures::wasRefused(refused))
            m_failure = subject + " " + refused;
        else if (m_db && (sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_IOERR)
            code(sqlite3_extended_errcode(m_db));
        else
            m_failure = subject + " cannot be opened (" + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(opened)) + ")";
        // Comes after the message is built, since the error text belongs to the connection that is
        // closed here.
        detach();
        return KEX_ERROR_STORE_UNAVAILABLE;
    }
    // The file closed may be one that was replaced, whose pages must not go
    // into the journal that the file now at the path shares.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // The check writes just the problem into m_failure; the line below puts the store's name in
    // front of it.
    if (checkFileHeader(m_db, m_file, m_failure)) {
        m_failure = subject + " " + m_failure;
        detach();
        return KEX_ERROR_STORE_UNAVAILABLE;
    }
    // Opening waits for no lock: a locked store is set up by its first use.
    sqlite3_busy_timeout(m_db, 0);
    const int32_t result = initialise();
    // Set after initialise() so that opening stays quick; later operations wait this long for a
    // lock, or not at all when the Store was opened without waiting.
    sqlite3_busy_timeout(m_db, m_waitForLocks ? busyTimeoutMs() : 0);
    // A busy store is kept open and reported as a success, with m_ready left false. Other failures
    // close it again, and apart from the unsafe file they are summed up as "unavailable" for the
    // caller.
    if (result != KEX_OK && result != KEX_ERROR_BUSY) {
        detach();
        return result == KEX_ERROR_UNSAFE_FILE ? result : KEX_ERROR_STORE_UNAVAILABLE;
    }
    m_failure.clear();
    return KEX_OK;
}

void Store::detach()
{
    // Statements go before the connection: sqlite3_close_v2() keeps the file open for as long as
    // one is left unfinalized. SQLite accepts null for both calls, so detaching a Store that has
    // nothing open is harmless. The caller must hold the path lock, and hold it exclusively when
    // the Store is not its own.
    for (sqlite3_stmt *&statement : m_statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_users->mutex);
    sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_ready = false;
    m_identity = KexStorePlatform::FileIdentity();
}

// Detached Stores do not count, whatever their identity says. The answer holds only while no other
// operation can attach, so after exclusive() it has to be worked out again, as detachOthers()
// does.
bool Store::othersAttachedElsewhere(const KexStorePlatform::FileIdentity &identity)
{
    std::lock_guard<std::mutex> lock(m_users->mutex);
    for (const Store *store : m_users->stores) {
        if (store != this && store->m_db && store->m_identity != identity)
            return true;
    }
    return false;
}

void Store::detachOthers(const KexStorePlatform::FileIdentity &identity)
{
    // Collected first and detached afterwards, because detach() locks the mutex that guards the
    // list. The pointers stay valid in between: a Store's destructor waits for the path lock,
    // which is held exclusively here.
    std::vector<Store *> others;
    {
        std::lock_guard<std::mutex> lock(m_users->mutex);
        for (Store *store : m_users->stores) {
            if (store != this && store->m_db && store->m_identity != identity)
                others.push_back(store);
        }
    }
    // Idle, as the path lock is held exclusively: each moves on at its next operation.
    for (Store *store : others) {
        store->detach();
        // Atomic because this thread changes the counter of a Store that belongs to someone else.
        store->m_switches.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Brings the Store to the file that is at the path now, before each operation. KEX_OK with m_db
// null means that there is no file and the operation only reads; callers must test for that. A
// writing operation gets a connection or an error, since a missing file is created for it.
int32_t Store::follow(PathLock &pathLock, bool writing)
{
    std::string file;
    KexStorePlatform::FileIdentity now;
    // Another account's link at the path: nothing is read or written through it.
    if (const int32_t located = locate(file, now))
        return located;
    // The usual way out, without the exclusive lock. Attached, the file must be the same one.
    // Detached, there must be no file, nothing to write, and no other Store still on an old file;
    // if a file has appeared, the Store goes on to attach.
    if (m_db ? now == m_identity : !now.exists && !writing && !othersAttachedElsewhere(now))
        return KEX_OK;
    // Moving: no connection of this process to the old file may stay behind.
    pathLock.exclusive();
    // Asked again, as exclusive() let go of the lock for a moment: the file may have changed, or
    // another operation may have moved this Store already.
    if (const int32_t located = locate(file, now))
        return located;
    detachOthers(now);
    if (m_db && m_identity != now) {
        detach();
        m_switches.fetch_add(1, std::memory_order_acq_rel);
    }
    // Announced even when a write is about to create the file, so that announce() knows the next
    // identity as a new creation.
    if (!now.exists) {
        announce(m_path, now);
        if (!writing)
            return KEX_OK;
    }
    if (m_db)
        return KEX_OK;
    // A file that exists is opened without the right to create, so one that vanishes meanwhile
    // gives an error rather than an empty store.
    const int32_t result = attach(pathLock, !now.exists);
    if (result != KEX_OK)
        return result;
    // A Store that goes straight from one file to another has counted once for leaving and counts
    // again here, so the counter rises by two.
    m_switches.fetch_add(1, std::memory_order_acq_rel);
    announce(m_path, m_identity);
    return KEX_OK;
}

int32_t Store::initialise()
{
    // Reads a single number and leaves value alone when there is none. A statement that ends
    // without a row is reported as "not a database". The error is turned into text before the
    // statement is finalized, while the connection still describes it.
    auto pragmaNumber = [this](const char *sql, int64_t &value) {
        sqlite3_stmt *statement = nullptr;
        int result = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        if (result == SQLITE_OK) {
            result = sqlite3_step(statement);
            if (result == SQLITE_ROW)
                value = sqlite3_column_int64(statement, 0);
        }
        const int32_t outcome = result == SQLITE_ROW ? KEX_OK : code(result == SQLITE_DONE ? SQLITE_NOTADB : result);
        sqlite3_finalize(statement);
        return outcome;
    };
    auto notAStore = [this](const std::string &why) {
        return fail(KEX_ERROR_STORE_UNAVAILABLE, "is not a settings store (" + why + ")");
    };

    int64_t applicationId = 0;
    int64_t objects = 0;
    int32_t result = pragmaNumber("PRAGMA application_id", applicationId);
    // Counted only for an unmarked file; a marked one is expected to have objects, and objects
    // then stays 0 for the test below.
    if (result == KEX_OK && applicationId == 0)
        result = pragmaNumber(CountObjects, objects);
    if (result != KEX_OK)
        return result;
    // An SQLite file of something else is neither changed nor filled.
    if ((applicationId != 0 && applicationId != ApplicationId) || objects != 0)
        return notAStore("the database of another program");
    // Setting the journal's mode already writes into an empty file: one that
    // another account left here is not made a store.
    std::string owner;
    if (applicationId == 0 && !m_readOnly && !KexStorePlatform::ownedByThisAccount(m_file, owner))
        return fail(KEX_ERROR_UNSAFE_FILE, "is an empty file of another account (" + owner
                                               + "), which is not made a settings store");
    if (!m_readOnly) {
        // May fail while another process creates the store; the schema
        // transaction below waits for it.
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = NORMAL");
        // The journal files stay when the last connection closes (emptied),
        // so that processes that may not write the store can still read it.
        int persist = 1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        exec("PRAGMA journal_size_limit = 1048576");
    }
    // Either a new file or an empty one: databases with content were turned away above.
    if (applicationId == 0) {
        if (m_readOnly)
            return notAStore("an empty file, and the store is opened read-only");
        // Takes the write lock at once, so that of several processes creating the store one does
        // the work. A busy result here leads begin() to call initialise() again at the next
        // operation.
        if ((result = exec("BEGIN IMMEDIATE")) != KEX_OK)
            return result;
        // Asked again under the lock: another process may have finished the store since the first
        // look. The mark is then set, the schema is skipped, and the transaction commits without
        // changes.
        result = pragmaNumber("PRAGMA application_id", applicationId);
        if (result == KEX_OK && applicationId == 0)
            result = pragmaNumber(CountObjects, objects);
        if (result == KEX_OK && applicationId == 0)
            result = objects == 0 ? exec(Schema) : notAStore("the database of another program");
        result = result == KEX_OK ? exec("COMMIT") : result;
        if (result != KEX_OK) {
            rollBack();
            return result;
        }
        // Moves the fresh schema out of the journal into the database file itself.
        truncateJournal();
        // The variable still holds the 0 from before the schema was written; without this the
        // check below would refuse the store just created.
        pragmaNumber("PRAGMA application_id", applicationId);
    }
    int64_t version = 0;
    if (applicationId != ApplicationId)
        return notAStore("the database of another program");
    if ((result = pragmaNumber("PRAGMA user_version", version)) != KEX_OK)
        return result;
    if (version != SchemaVersion)
        return notAStore("schema version " + std::to_string(version));
    // Prepare everything now: a damaged schema shows here rather than at the first write.
    for (int id = 0; id < StatementCount; ++id) {
        if (!statement(StatementId(id)).isValid())
            return fail(KEX_ERROR_STORE_UNAVAILABLE, std::string("is damaged (") + sqlite3_errmsg(m_db) + ")");
    }
    // Set last: until every step above has passed, begin() runs the whole of initialise() again.
    m_ready = true;
    return KEX_OK;
}

// Must come first in every operation, under its PathLock. It clears what the last operation left
// in m_failure, moves to the current file, and completes a setup that a lock had put off. When
// reading it can return KEX_OK with m_db null, meaning that there is no store yet.
int32_t Store::begin(PathLock &pathLock, bool writing)
{
    m_failure.clear();
    IoFailures::clear();
    const int32_t result = follow(pathLock, writing);
    if (result != KEX_OK || !m_db)
        return result;
    return m_ready ? KEX_OK : initialise();
}

void Store::rollBack()
{
    // exec() passes through code(), which would replace the text if ROLLBACK itself fails, for
    // instance because SQLite has already ended the transaction. The first failure is the one
    // worth telling.
    const std::string failure = m_failure;
    exec("ROLLBACK");
    m_failure = failure;
}

// To be called outside a transaction, after COMMIT: SQLite refuses a checkpoint on a connection
// that is inside one.
void Store::truncateJournal()
{
    // Waits for readers inside a transaction (the busy timeout); idle
    // connections do not hold it up. The commit stands whatever happens here.
    sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

// Prepares a statement at its first use and keeps it in m_statements until detach(). When
// preparing fails the result is invalid and the slot stays null, so the next call tries again.
// Callers must test isValid() before binding.
Store::BoundStatement Store::statement(StatementId id)
{
    sqlite3_stmt *&statement = m_statements[id];
    if (!statement
        && sqlite3_prepare_v3(m_db, statementText(id), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
               != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return BoundStatement(this, statement);
}

int32_t Store::exec(const char *sql)
{
    return code(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

// Returns the code it was given, so that setting the text and returning the error fit into one
// statement.
int32_t Store::fail(int32_t code, const std::string &what)
{
    m_failure = "the settings store " + m_path + " " + what;
    return code;
}

int32_t Store::code(int sqliteResult)
{
    // The low byte of an extended code is its general kind: SQLITE_IOERR_READ is 266, and 266 &
    // 0xff is 10, SQLITE_IOERR. The full code is still needed further down, where isReadError()
    // tells reading from writing.
    const int primary = sqliteResult & 0xff;
    if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE)
        return KEX_OK;
    // Taken before any further call on the connection can replace SQLite's message.
    const std::string cause = std::string(" (") + sqlite3_errmsg(m_db) + ")";
    // SQLite may take a page that the system refused to read for a damaged one: the refusal is the cause.
    const bool lockOrRight = primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_READONLY
                             || primary == SQLITE_PERM || primary == SQLITE_AUTH;
    std::string refused;
    // Locks and missing rights are answers of their own and keep their result codes even if a
    // refused read has been noted in the same operation.
    if (!lockOrRight && IoFailures::wasRefused(refused))
        return fail(KEX_ERROR_INTERNAL, refused);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return fail(KEX_ERROR_BUSY, "is locked by another process" + cause);
    case SQLITE_NOTADB:
        return fail(KEX_ERROR_STORE_UNAVAILABLE, "is not a settings store" + cause);
    case SQLITE_CORRUPT:
        return fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged" + cause);
    case SQLITE_CANTOPEN:
        return fail(KEX_ERROR_STORE_UNAVAILABLE, "cannot be opened" + cause);
    case SQLITE_IOERR:
    case SQLITE_FULL:
        // The system refused a read or a write: its reason, not a verdict on the file.
        return fail(KEX_ERROR_INTERNAL, std::string(isReadError(sqliteResult) ? "cannot be read: " : "cannot be written: ")
                                            + systemReason(m_db, sqliteResult));
    // Leaves m_failure as it is: the result code says it all.
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return KEX_ERROR_ACCESS_DENIED;
    default:
        return fail(KEX_ERROR_INTERNAL, "failed" + cause);
    }
}

// A setting that does not exist is no error here: the result is KEX_OK with found false. found
// turns true only once the record has been read and checked in full, so after an error the record
// must not be used.
int32_t Store::findSetting(const std::string &name, SettingRecord &record, bool &found)
{
    found = false;
    BoundStatement query = statement(FindSetting);
    if (!query.isValid())
        return KEX_ERROR_INTERNAL;
    query.bytes(1, name);
    const int stepped = query.step();
    if (stepped == SQLITE_DONE)
        return KEX_OK;
    if (stepped != SQLITE_ROW)
        return code(stepped);
    record.id = sqlite3_column_int64(query.get(), 0);
    record.kind = sqlite3_column_int(query.get(), 1);
    const std::string types = columnBytes(query.get(), 2);
    record.types.clear();
    // One byte per column, as typeBytesOf() wrote them. The cast keeps a byte of 0x80 or more from
    // turning into a negative type.
    for (char type : types) {
        if (!isKnownType(static_cast<unsigned char>(type)))
            return fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged (a column type is unknown)");
        record.types.push_back(static_cast<unsigned char>(type));
    }
    record.rowCount = sqlite3_column_int64(query.get(), 3);
    // The upper bound lets loadTable() narrow the count to 32 bits without loss.
    if (record.rowCount < 0 || record.rowCount > UINT32_MAX)
        return fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged (a row count is out of range)");
    found = true;
    return KEX_OK;
}

int32_t Store::findExistingSetting(const std::string &name, SettingRecord &record)
{
    bool found = false;
    const int32_t result = findSetting(name, record, found);
    if (result != KEX_OK)
        return result;
    return found ? KEX_OK : KEX_ERROR_NOT_FOUND;
}

// For use inside the transaction of write(), so that readers see the change number and the changed
// data at the same moment.
int32_t Store::recordChange(const std::string &name)
{
    BoundStatement change = statement(RecordChange);
    return change.isValid() ? change.bytes(1, name).run() : KEX_ERROR_INTERNAL;
}

// The frame of every writing operation: body runs inside one transaction and either returns
// KEX_OK, or has everything it wrote undone. It must not begin or end a transaction itself, and it
// may be refused before it runs at all. Each of changedNames gets a change number after body has
// succeeded.
template<typename Body>
int32_t Store::write(const std::vector<std::string> &changedNames, Body body)
{
    if (m_readOnly)
        return KEX_ERROR_ACCESS_DENIED;
    PathLock pathLock(*m_users);
    int32_t result = begin(pathLock, true);
    if (result != KEX_OK)
        return result;
    // Checked before anything is written: a hostile file refuses the write.
    KexStorePlatform::SignalFile signal;
    // A write that names no setting, such as setPolicy(), has no one to signal and opens no signal
    // file.
    if (!changedNames.empty()) {
        std::string refusal;
        if ((result = signal.open(m_file, refusal)) != KEX_OK) {
            m_failure = refusal;
            return result;
        }
    }
    if ((result = exec("BEGIN IMMEDIATE")) != KEX_OK)
        return result;
    // Replaced while the lock was awaited: the write goes to the file there now.
    std::string file;
    KexStorePlatform::FileIdentity now;
    if ((result = locate(file, now)) != KEX_OK) {
        rollBack();
        return result;
    }
    // Nothing is lost by rolling back here, as body has not run yet. begin() then attaches to the
    // new file, and the lock is taken anew on that one.
    if (now != m_identity) {
        exec("ROLLBACK");
        if ((result = begin(pathLock, true)) != KEX_OK || (result = exec("BEGIN IMMEDIATE")) != KEX_OK)
            return result;
    }
    result = body();
    for (size_t i = 0; result == KEX_OK && i < changedNames.size(); ++i)
        result = recordChange(changedNames[i]);
    if (result == KEX_OK)
        result = exec("COMMIT");
    // Needed after a failed COMMIT too: when SQLite reports it busy, the transaction is still open
    // and would block the next BEGIN.
    if (result != KEX_OK) {
        rollBack();
        return result;
    }
    // After the commit, so that whoever it wakes finds the new data, and before the checkpoint,
    // which may wait for readers.
    signal.signal();
    truncateJournal();
    return KEX_OK;
}

int32_t Store::loadTable(const std::string &name, std::unique_ptr<TableSnapshot> &table)
{
    PathLock pathLock(*m_users);
    int32_t result = begin(pathLock);
    if (result != KEX_OK)
        return result;
    if (!m_db)
        return KEX_ERROR_NOT_FOUND;
    // One read transaction: the settings row and its rows come from one snapshot.
    if ((result = exec("BEGIN")) != KEX_OK)
        return result;
    // Every way out after BEGIN goes through this, or the connection would stay inside the
    // transaction and the next BEGIN would fail. It keeps the first failure's text, like
    // rollBack().
    auto finish = [this](int32_t outcome) {
        const std::string failure = m_failure;
        exec(outcome == KEX_OK ? "COMMIT" : "ROLLBACK");
        if (outcome != KEX_OK)
            m_failure = failure;
        return outcome;
    };

    SettingRecord record;
    if ((result = findExistingSetting(name, record)) != KEX_OK)
        return finish(result);

    // The cells' offsets are reserved at once, for the row count that the store gives.
    const uint64_t cells = uint64_t(record.rowCount) * record.types.size() + 1;
    // With 3 rows of 4 columns, cells is 13, which is 104 bytes where size_t has 8. The product is
    // worked out in 64 bits and cannot overflow, as the count fits 32 bits and the types come from
    // one BLOB.
    const auto cantAllocate = [&] {
        return finish(fail(KEX_ERROR_INTERNAL, "cannot be read: allocating " + std::to_string(cells * sizeof(size_t))
                                                   + " bytes for the " + std::to_string(record.rowCount) + " rows of "
                                                   + name + " failed"));
    };
    std::unique_ptr<TableSnapshot> snapshot;
    if (cells > std::vector<size_t>().max_size())
        return cantAllocate();
    // An exception that left this function would skip finish() and leave the transaction open, so
    // both kinds that a too large reservation throws are turned into a result.
    try {
        snapshot = std::make_unique<TableSnapshot>(record.types, static_cast<uint32_t>(record.rowCount));
    } catch (const std::bad_alloc &) {
        return cantAllocate();
    } catch (const std::length_error &) {
        return cantAllocate();
    }
    {
        // The block ends the use of the statement, and so resets it, before the transaction is
        // committed below.
        BoundStatement rows = statement(SelectRows);
        if (!rows.isValid())
            return finish(KEX_ERROR_INTERNAL);
        rows.number(1, record.id);
        int stepped;
        while ((stepped = rows.step()) == SQLITE_ROW) {
            // The pointer is valid until the next step, so the row has to be taken in before the
            // loop goes on.
            const void *stored = sqlite3_column_blob(rows.get(), 0);
            const int size = sqlite3_column_bytes(rows.get(), 0);
            if (!snapshot->appendStoredRow(stored, size_t(size)))
                return finish(fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged (a stored row of " + name + " is malformed)"));
        }
        if (stepped != SQLITE_DONE)
            return finish(code(stepped));
    }
    // The count in the settings row and the stored rows are written in one transaction and must
    // agree; a difference means damage rather than a write in progress.
    if (snapshot->rows() != record.rowCount)
        return finish(fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged (rows of " + name + " are missing)"));
    if ((result = finish(KEX_OK)) != KEX_OK)
        return result;
    // Handed over at the very end, so after a failure the caller's table is what it was before.
    table = std::move(snapshot);
    return KEX_OK;
}

int32_t Store::settingKind(const std::string &name, int32_t &kind)
{
    PathLock pathLock(*m_users);
    int32_t result = begin(pathLock);
    if (result != KEX_OK)
        return result;
    if (!m_db)
        return KEX_ERROR_NOT_FOUND;
    SettingRecord record;
    if ((result = findExistingSetting(name, record)) != KEX_OK)
        return result;
    kind = record.kind;
    return KEX_OK;
}

// Without a store the list is empty and the result is KEX_OK, unlike loadTable() and
// settingKind(), which report the name as not found.
int32_t Store::listNames(const std::string &prefix, std::vector<std::string> &names)
{
    names.clear();
    PathLock pathLock(*m_users);
    const int32_t result = begin(pathLock);
    if (result != KEX_OK || !m_db)
        return result;
    const std::string end = prefixEnd(prefix);
    // The prefix "a" selects names from "a" up to but not including "b", which the index on the
    // name can answer. An empty prefix has no end and lists every name.
    BoundStatement list = statement(end.empty() ? ListAll : ListRange);
    if (!list.isValid())
        return KEX_ERROR_INTERNAL;
    list.bytes(1, prefix);
    if (!end.empty())
        list.bytes(2, end);
    int stepped;
    while ((stepped = list.step()) == SQLITE_ROW)
        names.push_back(columnBytes(list.get(), 0));
    if (stepped != SQLITE_DONE) {
        // A list cut short by an error is not handed out as if it were whole.
        names.clear();
        return code(stepped);
    }
    return KEX_OK;
}

int32_t Store::deleteSetting(const std::string &name)
{
    return write({name}, [&]() -> int32_t {
        SettingRecord record;
        int32_t result = findExistingSetting(name, record);
        if (result != KEX_OK)
            return result;
        // The rows must go with their setting: SQLite may give the id of a deleted setting to a
        // new one, whose row numbers would then meet the old rows. Deletion counts as a change of
        // the name, while an unknown name is rolled back and records none.
        BoundStatement rows = statement(DeleteRows);
        if (!rows.isValid() || (result = rows.number(1, record.id).run()) != KEX_OK)
            return rows.isValid() ? result : KEX_ERROR_INTERNAL;
        BoundStatement setting = statement(DeleteSetting);
        return setting.isValid() ? setting.number(1, record.id).run() : KEX_ERROR_INTERNAL;
    });
}

namespace {

// Packs the column types into the BLOB that findSetting() unpacks, one byte each: three columns
// give three bytes. With no columns types is not read and may be null. After false, typeBytes can
// hold a part of them.
bool typeBytesOf(uint32_t columns, const int32_t *types, std::string &typeBytes)
{
    typeBytes.clear();
    for (uint32_t column = 0; column < columns; ++column) {
        if (!isKnownType(types[column]))
            return false;
        typeBytes += static_cast<char>(types[column]);
    }
    return true;
}

} // namespace

// The types are checked before write() so that a bad argument neither takes a lock nor creates a
// store. The table starts with no rows.
int32_t Store::createTable(const std::string &name, uint32_t columns, const int32_t *types)
{
    std::string typeBytes;
    if (!typeBytesOf(columns, types, typeBytes))
        return KEX_ERROR_INVALID_ARGUMENT;
    return write({name}, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        if (found)
            return KEX_ERROR_ALREADY_EXISTS;
        BoundStatement insert = statement(InsertSetting);
        return insert.isValid() ? insert.bytes(1, name).number(2, KEX_KIND_TABLE).bytes(3, typeBytes).run()
                                : KEX_ERROR_INTERNAL;
    });
}

// Must run inside write(): rows inserted before a later one fails are undone by its rollback.
// Being apart from appendRows() lets writeTableRows() fill several tables in one transaction.
int32_t Store::appendRowsTo(const std::string &name, uint32_t rows, uint32_t columns, const KEXSettingsCell *cells)
{
    SettingRecord record;
    int32_t result = findExistingSetting(name, record);
    if (result != KEX_OK)
        return result;
    if (record.kind != KEX_KIND_TABLE || columns != record.types.size())
        return KEX_ERROR_INVALID_ARGUMENT;
    // Added in 64 bits, so the sum cannot wrap: with 4294967290 rows stored, 5 more are taken and
    // 6 are refused.
    if (record.rowCount + rows > UINT32_MAX)
        return KEX_ERROR_INVALID_ARGUMENT;
    for (uint32_t row = 0; row < rows; ++row) {
        // The cells lie row after row: with 3 columns, row 2 starts at cell 6. The cast keeps the
        // product from wrapping at 32 bits where size_t is wider.
        const KEXSettingsCell *rowCells = cells + size_t(row) * columns;
        for (uint32_t column = 0; column < columns; ++column) {
            if ((result = checkCell(record.types[column], rowCells[column])) != KEX_OK)
                return result;
        }
        // Made anew for every row, so that the statement is reset and free to run again.
        BoundStatement insert = statement(InsertRow);
        if (!insert.isValid())
            return KEX_ERROR_INTERNAL;
        // New rows continue the numbering: with 5 rows stored, 2 more get the numbers 5 and 6, and
        // the count written below is 7.
        result = insert.number(1, record.id)
                     .number(2, record.rowCount + row)
                     .bytes(3, encodeRow(columns, rowCells))
                     .run();
        if (result != KEX_OK)
            return result;
    }
    BoundStatement count = statement(UpdateRowCount);
    return count.isValid() ? count.number(1, record.id).number(2, record.rowCount + rows).run() : KEX_ERROR_INTERNAL;
}

int32_t Store::appendRows(const std::string &name, uint32_t rows, uint32_t columns, const KEXSettingsCell *cells)
{
    return write({name}, [&]() { return appendRowsTo(name, rows, columns, cells); });
}

// Appends to several tables, creating those that are missing, with all of them written or none.
// Existing rows are kept.
int32_t Store::writeTableRows(uint32_t count, const KEXSettingsTableRows *tables)
{
    std::vector<std::string> names;
    std::vector<std::string> typeBytes(count);
    for (uint32_t i = 0; i < count; ++i) {
        const KEXSettingsTableRows &table = tables[i];
        // A null pointer is accepted where nothing would be read through it: types when there are
        // no columns, cells when there are no rows or no columns.
        if (!table.name || !table.name[0] || (table.columns != 0 && !table.types)
            || (table.rows != 0 && table.columns != 0 && !table.cells)
            || !typeBytesOf(table.columns, table.types, typeBytes[i]))
            return KEX_ERROR_INVALID_ARGUMENT;
        // A name may occur once per call, so that each table has one description of its columns.
        if (std::find(names.begin(), names.end(), table.name) != names.end())
            return KEX_ERROR_INVALID_ARGUMENT;
        names.emplace_back(table.name);
    }
    return write(names, [&]() -> int32_t {
        for (uint32_t i = 0; i < count; ++i) {
            const KEXSettingsTableRows &table = tables[i];
            SettingRecord record;
            bool found = false;
            int32_t result = findSetting(names[i], record, found);
            if (result != KEX_OK)
                return result;
            // Sizes are compared first, as std::equal takes the length from the record and would
            // otherwise read past the caller's types.
            if (found && (record.kind != KEX_KIND_TABLE || record.types.size() != table.columns
                          || !std::equal(record.types.begin(), record.types.end(), table.types)))
                return KEX_ERROR_INVALID_ARGUMENT;
            if (!found) {
                BoundStatement insert = statement(InsertSetting);
                if (!insert.isValid())
                    return KEX_ERROR_INTERNAL;
                if ((result = insert.bytes(1, names[i]).number(2, KEX_KIND_TABLE).bytes(3, typeBytes[i]).run()) != KEX_OK)
                    return result;
            }
            // Looks the setting up again by name and so also finds the one inserted just above,
            // within the same transaction.
            if ((result = appendRowsTo(names[i], table.rows, table.columns, table.cells)) != KEX_OK)
                return result;
        }
        return KEX_OK;
    });
}

int32_t Store::setValue(const std::string &name, uint32_t row, uint32_t column, const KEXSettingsCell &cell)
{
    // A row is stored as one BLOB, so a single cell is changed by reading the row, replacing the
    // cell and writing it back. The transaction of write() keeps another writer from changing the
    // row in between. The kind is not tested: a single value can be set as row 0, column 0.
    return write({name}, [&]() -> int32_t {
        SettingRecord record;
        int32_t result = findExistingSetting(name, record);
        if (result != KEX_OK)
            return result;
        if (row >= record.rowCount || column >= record.types.size())
            return KEX_ERROR_INVALID_ARGUMENT;
        if ((result = checkCell(record.types[column], cell)) != KEX_OK)
            return result;
        std::string cells;
        {
            // The block resets the SELECT before the same row is updated; cells holds a copy that
            // outlasts it.
            BoundStatement select = statement(SelectRow);
            if (!select.isValid())
                return KEX_ERROR_INTERNAL;
            const int stepped = select.number(1, record.id).number(2, row).step();
            if (stepped == SQLITE_DONE)
                return fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged (a row of " + name + " is missing)");
            if (stepped != SQLITE_ROW)
                return code(stepped);
            cells = columnBytes(select.get(), 0);
        }
        if (!replaceCell(cells, static_cast<uint32_t>(record.types.size()), column, cell))
            return fail(KEX_ERROR_STORE_UNAVAILABLE, "is damaged (a stored row of " + name + " is malformed)");
        BoundStatement update = statement(UpdateRow);
        return update.isValid() ? update.number(1, record.id).number(2, row).bytes(3, cells).run()
                                : KEX_ERROR_INTERNAL;
    });
}

// Stores one cell as a setting of its own kind: a table with one column and one row. The new value
// may have another type than the old one, since the column's type is rewritten along with it.
int32_t Store::writeValue(const std::string &name, const KEXSettingsCell &value)
{
    if (!isKnownType(value.type))
        return KEX_ERROR_INVALID_ARGUMENT;
    const int32_t checked = checkCell(value.type, value);
    if (checked != KEX_OK)
        return checked;
    const std::string typeBytes(1, static_cast<char>(value.type));
    return write({name}, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        // A table is not overwritten by a value of the same name.
        if (found && record.kind != KEX_KIND_VALUE)
            return KEX_ERROR_ALREADY_EXISTS;
        if (found) {
            // The old row is removed and the count set to 0, which brings an existing setting to
            // the state of a newly inserted one; the code after the branches then serves both.
            BoundStatement rows = statement(DeleteRows);
            if (!rows.isValid() || (result = rows.number(1, record.id).run()) != KEX_OK)
                return rows.isValid() ? result : KEX_ERROR_INTERNAL;
            BoundStatement shape = statement(UpdateSettingShape);
            if (!shape.isValid() || (result = shape.number(1, record.id).bytes(2, typeBytes).run()) != KEX_OK)
                return shape.isValid() ? result : KEX_ERROR_INTERNAL;
        } else {
            BoundStatement insert = statement(InsertSetting);
            if (!insert.isValid())
                return KEX_ERROR_INTERNAL;
            if ((result = insert.bytes(1, name).number(2, KEX_KIND_VALUE).bytes(3, typeBytes).run()) != KEX_OK)
                return result;
            // Has to be read before any other insert on this connection, as the rows inserted next
            // would be confused with the setting.
            record.id = sqlite3_last_insert_rowid(m_db);
        }
        BoundStatement insertRow = statement(InsertRow);
        if (!insertRow.isValid())
            return KEX_ERROR_INTERNAL;
        if ((result = insertRow.number(1, record.id).number(2, 0).bytes(3, encodeRow(1, &value)).run()) != KEX_OK)
            return result;
        BoundStatement count = statement(UpdateRowCount);
        return count.isValid() ? count.number(1, record.id).number(2, 1).run() : KEX_ERROR_INTERNAL;
    });
}

// A policy that was not set, and a store that does not exist, both give 0 with KEX_OK; the caller
// cannot tell them from a stored 0.
int32_t Store::policy(const std::string &name, int32_t &value)
{
    value = 0;
    PathLock pathLock(*m_users);
    const int32_t result = begin(pathLock);
    if (result != KEX_OK || !m_db)
        return result;
    BoundStatement select = statement(SelectPolicy);
    if (!select.isValid())
        return KEX_ERROR_INTERNAL;
    const int stepped = select.bytes(1, name).step();
    if (stepped == SQLITE_DONE) {
        value = 0;
        return KEX_OK;
    }
    if (stepped != SQLITE_ROW)
        return code(stepped);
    value = sqlite3_column_int(select.get(), 0);
    return KEX_OK;
}

int32_t Store::setPolicy(const std::string &name, int32_t value)
{
    // No names are passed, so a policy gets no entry among the changes and sends no signal.
    return write({}, [&]() -> int32_t {
        BoundStatement upsert = statement(UpsertPolicy);
        return upsert.isValid() ? upsert.bytes(1, name).number(2, value).run() : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::latestChange(int64_t &sequence)
{
    sequence = 0;
    PathLock pathLock(*m_users);
    const int32_t result = begin(pathLock);
    if (result != KEX_OK || !m_db)
        return result;
    BoundStatement select = statement(LatestChange);
    if (!select.isValid())
        return KEX_ERROR_INTERNAL;
    // An aggregate without GROUP BY returns one row even for an empty table, and coalesce turns
    // its NULL into 0, so 0 means that nothing has been recorded yet.
    const int stepped = select.step();
    if (stepped != SQLITE_ROW)
        return code(stepped);
    sequence = sqlite3_column_int64(select.get(), 0);
    return KEX_OK;
}

// Gives the names changed after sequence, and in latest the number to pass next time. A name that
// changed several times appears once, at its last change: with b at 2 and a at 3, asking since 1
// gives b, a and latest 3. Without a store or without changes latest equals sequence.
int32_t Store::changesSince(int64_t sequence, std::vector<std::string> &names, int64_t &latest)
{
    names.clear();
    latest = sequence;
    PathLock pathLock(*m_users);
    const int32_t result = begin(pathLock);
    if (result != KEX_OK || !m_db)
        return result;
    BoundStatement select = statement(ChangesSince);
    if (!select.isValid())
        return KEX_ERROR_INTERNAL;
    select.number(1, sequence);
    int stepped;
    while ((stepped = select.step()) == SQLITE_ROW) {
        names.push_back(columnBytes(select.get(), 0));
        // The rows come in rising order, so the last one read leaves the highest number here.
        latest = sqlite3_column_int64(select.get(), 1);
    }
    if (stepped != SQLITE_DONE) {
        names.clear();
        // Back to the start, or the next call would skip the changes whose names were just thrown
        // away.
        latest = sequence;
        return code(stepped);
    }
    return KEX_OK;
}

} // namespace KexStore
