// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingswriter.h"
#include "storeplatform.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace KexStore {

class TableSnapshot;

// Writes one line of the library's, with its prefix "vm_kex_settings32: ", to
// standard error. Thread contract: any thread.
void logLine(const std::string &line);

// One connection to the store file. Names are bound as BLOB parameters, so
// they compare byte for byte and never become SQL. Every write is one
// BEGIN IMMEDIATE transaction that also records the change of the name, and
// signals the watchers after its commit, then empties the journal with a
// checkpoint, so that an idle store's journal holds nothing that could be
// replayed onto another file put in its place. Closing never checkpoints:
// the file closed may be one that was replaced. Rights are checked by the caller.
//
// The store follows its path: every operation first looks which file is at
// the path now, and when the store file was replaced, deleted or created
// anew, the connection moves to that file (one line on standard error says
// so, once per process and change). While no file is there, reads find
// nothing and a write creates a new store. All Stores of one path in the
// process move together: connections to the old and the new file open side by
// side would share the journal index file through two descriptors, and
// closing the old file's last one would drop the POSIX locks that the new
// file's connections hold on it.
// Thread contract: not thread-safe; one thread at a time. Stores of the same
// path may be used on different threads: a move waits for their operations
// in flight and detaches the idle ones itself.
class Store
{
public:
    // Opens (and on first use creates) the store at path, without waiting for
    // or needing a lock: a store that another process holds locked opens, and
    // is checked and set up by the first read or write. The code on failure:
    // KEX_ERROR_STORE_UNAVAILABLE when the file is missing (read-only), damaged
    // or not a store; failure then says so, naming the file. waitForLocks:
    // reads and writes wait up to the busy timeout (KEX_SETTINGS_BUSY_TIMEOUT_MS,
    // default 5000) for another process's lock, else they fail at once with
    // KEX_ERROR_BUSY.
    static int32_t open(const std::string &path, bool readOnly, bool waitForLocks, std::unique_ptr<Store> &store,
                        std::string &failure);
    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    const std::string &path() const { return m_path; }
    // The file that the path named when the connection was opened, with every link followed.
    const std::string &file() const { return m_file; }
    bool isReadOnly() const { return m_readOnly; }

    // The table (a value reads as one row of one column) as it is now, in memory.
    int32_t loadTable(const std::string &name, std::unique_ptr<TableSnapshot> &table);
    int32_t settingKind(const std::string &name, int32_t &kind);
    // Every name that starts with prefix, in byte order.
    int32_t listNames(const std::string &prefix, std::vector<std::string> &names);

    int32_t deleteSetting(const std::string &name);
    int32_t createTable(const std::string &name, uint32_t columns, const int32_t *types);
    int32_t appendRows(const std::string &name, uint32_t rows, uint32_t columns, const KEXSettingsCell *cells);
    int32_t setValue(const std::string &name, uint32_t row, uint32_t column, const KEXSettingsCell &cell);
    int32_t writeValue(const std::string &name, const KEXSettingsCell &value);
    // KEXSettingsWriteTableRows: every table created if missing and given its rows, in one transaction.
    int32_t writeTableRows(uint32_t count, const KEXSettingsTableRows *tables);

    int32_t policy(const std::string &name, int32_t &value);
    int32_t setPolicy(const std::string &name, int32_t value);

    // The sequence number of the latest committed change, 0 for none.
    int32_t latestChange(int64_t &sequence);
    // Names changed after sequence, in commit order, and the latest sequence seen.
    int32_t changesSince(int64_t sequence, std::vector<std::string> &names, int64_t &latest);

    // After an operation failed with a code of the store's files (NamesFile in
    // kexsettingsresults.h): what went wrong, one sentence naming the file;
    // empty when nothing more is known.
    const std::string &failure() const { return m_failure; }

    // Counts the moves to another file at the path (or to none): a reader of
    // changes must then look at every name, the new file's sequence being its own.
    uint64_t switches() const { return m_switches.load(std::memory_order_acquire); }

private:
    enum StatementId {
        FindSetting,
        InsertSetting,
        UpdateRowCount,
        UpdateSettingShape,
        DeleteSetting,
        SelectRows,
        SelectRow,
        InsertRow,
        UpdateRow,
        DeleteRows,
        ListAll,
        ListRange,
        RecordChange,
        LatestChange,
        ChangesSince,
        SelectPolicy,
        UpsertPolicy,
        StatementCount
    };
    struct SettingRecord;
    class BoundStatement;
    struct PathUsers;
    class PathLock;

    Store(const std::string &path, bool readOnly, bool waitForLocks);
    static const char *statementText(StatementId id);
    // The file the path names now and its identity; KEX_ERROR_UNSAFE_FILE,
    // the refusal as m_failure, when another account's link is on the way.
    // The path is walked link by link only when it no longer leads to the
    // open file (one stat otherwise: every operation starts here).
    int32_t locate(std::string &file, KexStorePlatform::FileIdentity &identity);
    // Opens the connection to the file at the path, creating it when asked;
    // first detaches the Stores of the path attached to another file.
    int32_t attach(PathLock &pathLock, bool create);
    void detach();
    // Detaches every other Store of the path not attached to the file identity; pathLock is exclusive.
    void detachOthers(const KexStorePlatform::FileIdentity &identity);
    bool othersAttachedElsewhere(const KexStorePlatform::FileIdentity &identity);
    // Moves to the file now at the path, if it is another; writing creates one where none is.
    int32_t follow(PathLock &pathLock, bool writing);
    int32_t initialise();
    // Starts every public operation: forgets the last failure, follows the
    // path and finishes setting up a store that was locked when it was
    // opened. Afterwards m_db is null when no store file is at the path.
    int32_t begin(PathLock &pathLock, bool writing = false);
    // ROLLBACK, keeping the failure that caused it rather than the rollback's own.
    void rollBack();
    // Empties the journal after a commit; a failure leaves it to the next writer.
    void truncateJournal();
    BoundStatement statement(StatementId id);
    int32_t exec(const char *sql);
    int32_t findSetting(const std::string &name, SettingRecord &record, bool &found);
    // findSetting, with an absent setting as KEX_ERROR_NOT_FOUND.
    int32_t findExistingSetting(const std::string &name, SettingRecord &record);
    int32_t recordChange(const std::string &name);
    // Runs body inside BEGIN IMMEDIATE ... COMMIT; a failing body rolls back.
    template<typename Body>
    int32_t write(const std::vector<std::string> &changedNames, Body body);
    int32_t appendRowsTo(const std::string &name, uint32_t rows, uint32_t columns, const KEXSettingsCell *cells);
    // The code of an SQLite result; a failure also becomes m_failure.
    int32_t code(int sqliteResult);
    // Returns code, with what went wrong ("is damaged (...)") after the file's name as m_failure.
    int32_t fail(int32_t code, const std::string &what);

    sqlite3 *m_db = nullptr;
    std::string m_path;
    std::string m_file; // what m_path named at the last attach, links followed
    bool m_readOnly;
    bool m_waitForLocks;
    bool m_ready = false; // initialise() succeeded
    KexStorePlatform::FileIdentity m_identity; // of the file m_db has open
    std::atomic<uint64_t> m_switches {0};
    std::shared_ptr<PathUsers> m_users; // the Stores of m_path in this process
    std::string m_failure;
    sqlite3_stmt *m_statements[StatementCount] = {};
};

} // namespace KexStore
