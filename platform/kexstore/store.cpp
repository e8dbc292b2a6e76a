#include "store.h"

#include "storeplatform.h"
#include "tablesnapshot.h"

#include <sqlite3.h>

#include <cstring>
#include <utility>

namespace KexStore {

namespace {

// "KEXS": marks a database file as a settings store.
constexpr int ApplicationId = 0x4B455853;
constexpr int SchemaVersion = 1;
constexpr int BusyTimeoutMs = 5000;

const char *const Schema =
    "CREATE TABLE IF NOT EXISTS settings("
    " id INTEGER PRIMARY KEY, name BLOB NOT NULL UNIQUE, kind INTEGER NOT NULL,"
    " types BLOB NOT NULL, row_count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS table_rows("
    " setting INTEGER NOT NULL, row INTEGER NOT NULL, cells BLOB NOT NULL,"
    " PRIMARY KEY(setting, row)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS changes(name BLOB PRIMARY KEY, seq INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS changes_by_seq ON changes(seq);"
    "CREATE TABLE IF NOT EXISTS policies(name BLOB PRIMARY KEY, value INTEGER NOT NULL);"
    "PRAGMA application_id = 1262835795;"
    "PRAGMA user_version = 1;";

// Indexed by Store::StatementId.
const char *const StatementTexts[] = {
    "SELECT id, kind, types, row_count FROM settings WHERE name = ?1",
    "INSERT INTO settings(name, kind, types, row_count) VALUES(?1, ?2, ?3, 0)",
    "UPDATE settings SET row_count = ?2 WHERE id = ?1",
    "UPDATE settings SET types = ?2, row_count = 0 WHERE id = ?1",
    "DELETE FROM settings WHERE id = ?1",
    "SELECT cells FROM table_rows WHERE setting = ?1 ORDER BY row",
    "SELECT cells FROM table_rows WHERE setting = ?1 AND row = ?2",
    "INSERT INTO table_rows(setting, row, cells) VALUES(?1, ?2, ?3)",
    "UPDATE table_rows SET cells = ?3 WHERE setting = ?1 AND row = ?2",
    "DELETE FROM table_rows WHERE setting = ?1",
    "SELECT name FROM settings WHERE name >= ?1 ORDER BY name",
    "SELECT name FROM settings WHERE name >= ?1 AND name < ?2 ORDER BY name",
    "INSERT OR REPLACE INTO changes(name, seq) VALUES(?1, (SELECT coalesce(max(seq), 0) + 1 FROM changes))",
    "SELECT coalesce(max(seq), 0) FROM changes",
    "SELECT name, seq FROM changes WHERE seq > ?1 ORDER BY seq",
    "SELECT value FROM policies WHERE name = ?1",
    "INSERT OR REPLACE INTO policies(name, value) VALUES(?1, ?2)",
};

int32_t codeOf(int sqliteResult)
{
    switch (sqliteResult & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return KEX_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return KEX_ERROR_BUSY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
        return KEX_ERROR_STORE_UNAVAILABLE;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return KEX_ERROR_ACCESS_DENIED;
    default:
        return KEX_ERROR_INTERNAL;
    }
}

uint32_t bigEndian32(const unsigned char *at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16
           | static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}

// Catches files SQLite would open and only fail on later, at some page:
// foreign files, and store files cut short. Read through SQLite's own handle:
// opening and closing the file here would drop the process's POSIX locks on it.
// The length is only checked when no journal is pending, because pages may
// then still live in the journal.
int32_t checkFileHeader(sqlite3 *db, const std::string &path)
{
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file
        || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK)
        return KEX_ERROR_STORE_UNAVAILABLE;
    if (size == 0)
        return KEX_OK;
    unsigned char header[100];
    if (size < int64_t(sizeof header) || file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK
        || std::memcmp(header, "SQLite format 3", 16) != 0)
        return KEX_ERROR_STORE_UNAVAILABLE;
    uint32_t pageSize = uint32_t(header[16]) << 8 | header[17];
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0)
        return KEX_ERROR_STORE_UNAVAILABLE;
    if (KexStorePlatform::regularFileSize(path + "-wal") > 0)
        return KEX_OK;
    const uint32_t pages = bigEndian32(header + 28);
    const bool pagesValid = pages != 0 && bigEndian32(header + 24) == bigEndian32(header + 92);
    if (size % pageSize != 0 || (pagesValid && size < int64_t(pages) * pageSize))
        return KEX_ERROR_STORE_UNAVAILABLE;
    return KEX_OK;
}

// Binds bytes as a BLOB; an empty text must not become NULL.
int bindBytes(sqlite3_stmt *statement, int index, const void *data, size_t size)
{
    static const char empty = 0;
    return sqlite3_bind_blob64(statement, index, size ? data : &empty, size, SQLITE_TRANSIENT);
}

std::string columnBytes(sqlite3_stmt *statement, int column)
{
    const void *data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    return data && size > 0 ? std::string(static_cast<const char *>(data), size_t(size)) : std::string();
}

// The first name after every name that starts with prefix; empty when there is none.
std::string prefixEnd(std::string prefix)
{
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

} // namespace

struct Store::SettingRecord
{
    int64_t id = 0;
    int32_t kind = KEX_KIND_TABLE;
    std::vector<int32_t> types;
    int64_t rowCount = 0;
};

// A prepared statement in use: bindings and state are cleared when it goes.
class Store::Bound
{
public:
    explicit Bound(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }
    ~Bound()
    {
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }
    Bound(Bound &&other) noexcept
        : m_statement(std::exchange(other.m_statement, nullptr))
    {
    }
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;

    bool isValid() const { return m_statement != nullptr; }
    sqlite3_stmt *get() const { return m_statement; }

    Bound &bytes(int index, const std::string &value)
    {
        bindBytes(m_statement, index, value.data(), value.size());
        return *this;
    }
    Bound &number(int index, int64_t value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    int step() { return sqlite3_step(m_statement); }
    // Steps a statement that returns no rows; the code.
    int32_t run() { return codeOf(step()); }

private:
    sqlite3_stmt *m_statement;
};

Store::Store(sqlite3 *db, const std::string &path, bool readOnly)
    : m_db(db)
    , m_path(path)
    , m_readOnly(readOnly)
{
}

Store::~Store()
{
    for (sqlite3_stmt *statement : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close_v2(m_db);
}

int32_t Store::open(const std::string &path, bool readOnly, std::unique_ptr<Store> &store)
{
    store.reset();
    const int64_t size = KexStorePlatform::regularFileSize(path);
    if ((size >= 0 && !KexStorePlatform::isReadable(path)) || (size < 0 && readOnly))
        return KEX_ERROR_STORE_UNAVAILABLE;
    const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                      | SQLITE_OPEN_NOMUTEX;
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // The Store owns the connection from here on, also when opening failed.
    std::unique_ptr<Store> candidate(new Store(db, path, readOnly));
    if (opened != SQLITE_OK || checkFileHeader(db, path) != KEX_OK)
        return KEX_ERROR_STORE_UNAVAILABLE;
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    const int32_t result = candidate->initialise();
    if (result != KEX_OK)
        return result == KEX_ERROR_BUSY ? result : KEX_ERROR_STORE_UNAVAILABLE;
    store = std::move(candidate);
    return KEX_OK;
}

int32_t Store::initialise()
{
    auto pragmaNumber = [this](const char *sql, int64_t &value) {
        sqlite3_stmt *statement = nullptr;
        int result = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        if (result == SQLITE_OK) {
            result = sqlite3_step(statement);
            if (result == SQLITE_ROW)
                value = sqlite3_column_int64(statement, 0);
        }
        sqlite3_finalize(statement);
        return result == SQLITE_ROW ? KEX_OK : codeOf(result == SQLITE_DONE ? SQLITE_NOTADB : result);
    };

    int64_t applicationId = 0;
    int64_t objects = 0;
    int32_t result = pragmaNumber("PRAGMA application_id", applicationId);
    if (result == KEX_OK && applicationId == 0)
        result = pragmaNumber("SELECT count(*) FROM sqlite_master", objects);
    if (result != KEX_OK)
        return result;
    // An SQLite file of something else is neither changed nor filled.
    if ((applicationId != 0 && applicationId != ApplicationId) || objects != 0)
        return KEX_ERROR_STORE_UNAVAILABLE;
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
    if (applicationId == 0) {
        if (m_readOnly)
            return KEX_ERROR_STORE_UNAVAILABLE;
        if ((result = exec("BEGIN IMMEDIATE")) != KEX_OK)
            return result;
        result = pragmaNumber("PRAGMA application_id", applicationId);
        if (result == KEX_OK && applicationId == 0)
            result = pragmaNumber("SELECT count(*) FROM sqlite_master", objects);
        if (result == KEX_OK && applicationId == 0)
            result = objects == 0 ? exec(Schema) : KEX_ERROR_STORE_UNAVAILABLE;
        result = result == KEX_OK ? exec("COMMIT") : result;
        if (result != KEX_OK) {
            exec("ROLLBACK");
            return result;
        }
        pragmaNumber("PRAGMA application_id", applicationId);
    }
    int64_t version = 0;
    if (applicationId != ApplicationId || pragmaNumber("PRAGMA user_version", version) != KEX_OK
        || version != SchemaVersion)
        return KEX_ERROR_STORE_UNAVAILABLE;
    // Prepare everything now: a damaged schema shows here rather than at the first write.
    for (int id = 0; id < StatementCount; ++id) {
        if (!statement(StatementId(id)).isValid())
            return KEX_ERROR_STORE_UNAVAILABLE;
    }
    return KEX_OK;
}

Store::Bound Store::statement(StatementId id)
{
    sqlite3_stmt *&statement = m_statements[id];
    if (!statement
        && sqlite3_prepare_v3(m_db, StatementTexts[id], -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
               != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    return Bound(statement);
}

int32_t Store::exec(const char *sql)
{
    return codeOf(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr));
}

int32_t Store::code(int sqliteResult) const
{
    return codeOf(sqliteResult);
}

int32_t Store::findSetting(const std::string &name, SettingRecord &record, bool &found)
{
    found = false;
    Bound query = statement(FindSetting);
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
    for (char type : types) {
        if (!isKnownType(static_cast<unsigned char>(type)))
            return KEX_ERROR_STORE_UNAVAILABLE;
        record.types.push_back(static_cast<unsigned char>(type));
    }
    record.rowCount = sqlite3_column_int64(query.get(), 3);
    if (record.rowCount < 0 || record.rowCount > UINT32_MAX)
        return KEX_ERROR_STORE_UNAVAILABLE;
    found = true;
    return KEX_OK;
}

int32_t Store::recordChange(const std::string &name)
{
    Bound change = statement(RecordChange);
    return change.isValid() ? change.bytes(1, name).run() : KEX_ERROR_INTERNAL;
}

template<typename Body>
int32_t Store::write(const std::string *changedName, Body body)
{
    if (m_readOnly)
        return KEX_ERROR_ACCESS_DENIED;
    int32_t result = exec("BEGIN IMMEDIATE");
    if (result != KEX_OK)
        return result;
    result = body();
    if (result == KEX_OK && changedName)
        result = recordChange(*changedName);
    if (result == KEX_OK)
        result = exec("COMMIT");
    if (result != KEX_OK) {
        exec("ROLLBACK");
        return result;
    }
    if (changedName)
        KexStorePlatform::signalChange(m_path);
    return KEX_OK;
}

int32_t Store::loadTable(const std::string &name, std::unique_ptr<TableSnapshot> &table)
{
    // One read transaction: the settings row and its rows come from one snapshot.
    int32_t result = exec("BEGIN");
    if (result != KEX_OK)
        return result;
    auto finish = [this](int32_t outcome) {
        exec(outcome == KEX_OK ? "COMMIT" : "ROLLBACK");
        return outcome;
    };

    SettingRecord record;
    bool found = false;
    if ((result = findSetting(name, record, found)) != KEX_OK)
        return finish(result);
    if (!found)
        return finish(KEX_ERROR_NOT_FOUND);

    auto snapshot = std::make_unique<TableSnapshot>(record.types, static_cast<uint32_t>(record.rowCount));
    {
        Bound rows = statement(SelectRows);
        if (!rows.isValid())
            return finish(KEX_ERROR_INTERNAL);
        rows.number(1, record.id);
        int stepped;
        while ((stepped = rows.step()) == SQLITE_ROW) {
            const void *cells = sqlite3_column_blob(rows.get(), 0);
            const int size = sqlite3_column_bytes(rows.get(), 0);
            if (!snapshot->appendStoredRow(cells, size_t(size)))
                return finish(KEX_ERROR_STORE_UNAVAILABLE);
        }
        if (stepped != SQLITE_DONE)
            return finish(code(stepped));
    }
    if (snapshot->rows() != record.rowCount)
        return finish(KEX_ERROR_STORE_UNAVAILABLE);
    if ((result = finish(KEX_OK)) != KEX_OK)
        return result;
    table = std::move(snapshot);
    return KEX_OK;
}

int32_t Store::settingKind(const std::string &name, int32_t &kind)
{
    SettingRecord record;
    bool found = false;
    const int32_t result = findSetting(name, record, found);
    if (result != KEX_OK)
        return result;
    if (!found)
        return KEX_ERROR_NOT_FOUND;
    kind = record.kind;
    return KEX_OK;
}

int32_t Store::listNames(const std::string &prefix, std::vector<std::string> &names)
{
    names.clear();
    const std::string end = prefixEnd(prefix);
    Bound list = statement(end.empty() ? ListAll : ListRange);
    if (!list.isValid())
        return KEX_ERROR_INTERNAL;
    list.bytes(1, prefix);
    if (!end.empty())
        list.bytes(2, end);
    int stepped;
    while ((stepped = list.step()) == SQLITE_ROW)
        names.push_back(columnBytes(list.get(), 0));
    if (stepped != SQLITE_DONE) {
        names.clear();
        return code(stepped);
    }
    return KEX_OK;
}

int32_t Store::deleteSetting(const std::string &name)
{
    return write(&name, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        if (!found)
            return KEX_ERROR_NOT_FOUND;
        Bound rows = statement(DeleteRows);
        if (!rows.isValid() || (result = rows.number(1, record.id).run()) != KEX_OK)
            return rows.isValid() ? result : KEX_ERROR_INTERNAL;
        Bound setting = statement(DeleteSetting);
        return setting.isValid() ? setting.number(1, record.id).run() : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::createTable(const std::string &name, uint32_t columns, const int32_t *types)
{
    std::string typeBytes;
    for (uint32_t column = 0; column < columns; ++column) {
        if (!isKnownType(types[column]))
            return KEX_ERROR_INVALID_ARGUMENT;
        typeBytes += static_cast<char>(types[column]);
    }
    return write(&name, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        if (found)
            return KEX_ERROR_ALREADY_EXISTS;
        Bound insert = statement(InsertSetting);
        return insert.isValid() ? insert.bytes(1, name).number(2, KEX_KIND_TABLE).bytes(3, typeBytes).run()
                                : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::appendRows(const std::string &name, uint32_t rows, uint32_t columns, const KEXSettingsCell *cells)
{
    return write(&name, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        if (!found)
            return KEX_ERROR_NOT_FOUND;
        if (record.kind != KEX_KIND_TABLE || columns != record.types.size())
            return KEX_ERROR_INVALID_ARGUMENT;
        if (record.rowCount + rows > UINT32_MAX)
            return KEX_ERROR_INVALID_ARGUMENT;
        for (uint32_t row = 0; row < rows; ++row) {
            const KEXSettingsCell *rowCells = cells + size_t(row) * columns;
            for (uint32_t column = 0; column < columns; ++column) {
                if ((result = checkCell(record.types[column], rowCells[column])) != KEX_OK)
                    return result;
            }
            Bound insert = statement(InsertRow);
            if (!insert.isValid())
                return KEX_ERROR_INTERNAL;
            result = insert.number(1, record.id)
                         .number(2, record.rowCount + row)
                         .bytes(3, encodeRow(columns, rowCells))
                         .run();
            if (result != KEX_OK)
                return result;
        }
        Bound count = statement(UpdateRowCount);
        return count.isValid() ? count.number(1, record.id).number(2, record.rowCount + rows).run()
                               : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::setValue(const std::string &name, uint32_t row, uint32_t column, const KEXSettingsCell &cell)
{
    return write(&name, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        if (!found)
            return KEX_ERROR_NOT_FOUND;
        if (row >= record.rowCount || column >= record.types.size())
            return KEX_ERROR_INVALID_ARGUMENT;
        if ((result = checkCell(record.types[column], cell)) != KEX_OK)
            return result;
        std::string cells;
        {
            Bound select = statement(SelectRow);
            if (!select.isValid())
                return KEX_ERROR_INTERNAL;
            const int stepped = select.number(1, record.id).number(2, row).step();
            if (stepped != SQLITE_ROW)
                return stepped == SQLITE_DONE ? KEX_ERROR_STORE_UNAVAILABLE : code(stepped);
            cells = columnBytes(select.get(), 0);
        }
        if (!replaceCell(cells, static_cast<uint32_t>(record.types.size()), column, cell))
            return KEX_ERROR_STORE_UNAVAILABLE;
        Bound update = statement(UpdateRow);
        return update.isValid() ? update.number(1, record.id).number(2, row).bytes(3, cells).run()
                                : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::writeValue(const std::string &name, const KEXSettingsCell &value)
{
    if (!isKnownType(value.type))
        return KEX_ERROR_INVALID_ARGUMENT;
    const int32_t checked = checkCell(value.type, value);
    if (checked != KEX_OK)
        return checked;
    const std::string typeBytes(1, static_cast<char>(value.type));
    return write(&name, [&]() -> int32_t {
        SettingRecord record;
        bool found = false;
        int32_t result = findSetting(name, record, found);
        if (result != KEX_OK)
            return result;
        if (found && record.kind != KEX_KIND_VALUE)
            return KEX_ERROR_ALREADY_EXISTS;
        if (found) {
            Bound rows = statement(DeleteRows);
            if (!rows.isValid() || (result = rows.number(1, record.id).run()) != KEX_OK)
                return rows.isValid() ? result : KEX_ERROR_INTERNAL;
            Bound shape = statement(UpdateSettingShape);
            if (!shape.isValid() || (result = shape.number(1, record.id).bytes(2, typeBytes).run()) != KEX_OK)
                return shape.isValid() ? result : KEX_ERROR_INTERNAL;
        } else {
            Bound insert = statement(InsertSetting);
            if (!insert.isValid())
                return KEX_ERROR_INTERNAL;
            if ((result = insert.bytes(1, name).number(2, KEX_KIND_VALUE).bytes(3, typeBytes).run()) != KEX_OK)
                return result;
            record.id = sqlite3_last_insert_rowid(m_db);
        }
        Bound insertRow = statement(InsertRow);
        if (!insertRow.isValid())
            return KEX_ERROR_INTERNAL;
        if ((result = insertRow.number(1, record.id).number(2, 0).bytes(3, encodeRow(1, &value)).run()) != KEX_OK)
            return result;
        Bound count = statement(UpdateRowCount);
        return count.isValid() ? count.number(1, record.id).number(2, 1).run() : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::policy(const std::string &name, int32_t &value)
{
    Bound select = statement(SelectPolicy);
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
    return write(nullptr, [&]() -> int32_t {
        Bound upsert = statement(UpsertPolicy);
        return upsert.isValid() ? upsert.bytes(1, name).number(2, value).run() : KEX_ERROR_INTERNAL;
    });
}

int32_t Store::latestChange(int64_t &sequence)
{
    Bound select = statement(LatestChange);
    if (!select.isValid())
        return KEX_ERROR_INTERNAL;
    const int stepped = select.step();
    if (stepped != SQLITE_ROW)
        return code(stepped);
    sequence = sqlite3_column_int64(select.get(), 0);
    return KEX_OK;
}

int32_t Store::changesSince(int64_t sequence, std::vector<std::string> &names, int64_t &latest)
{
    names.clear();
    latest = sequence;
    Bound select = statement(ChangesSince);
    if (!select.isValid())
        return KEX_ERROR_INTERNAL;
    select.number(1, sequence);
    int stepped;
    while ((stepped = select.step()) == SQLITE_ROW) {
        names.push_back(columnBytes(select.get(), 0));
        latest = sqlite3_column_int64(select.get(), 1);
    }
    if (stepped != SQLITE_DONE) {
        names.clear();
        latest = sequence;
        return code(stepped);
    }
    return KEX_OK;
}

} // namespace KexStore
