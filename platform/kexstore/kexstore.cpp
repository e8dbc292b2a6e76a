// SPDX-License-Identifier: MIT
#include "kexsettingswriter.h"

#include "store.h"
#include "storeplatform.h"
#include "sidtext.h"
#include "tablesnapshot.h"
#include "watcher.h"

#include "accounthelpers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using KexStore::Store;
using KexStore::TableSnapshot;
using KexStore::Watcher;

// Implements the C interface of the settings store on top of Store, TableSnapshot and Watcher,
// turning objects into number handles and exceptions into failure values. openSession builds a
// Session with its own store connection; later calls find it by handle, hold its mutex while they
// use the connection, and check the right to write before a setting is changed. Tables and
// enumerations are filled through a session, then registered on their own, so reading them needs
// no session. Each thread keeps the text of its last store failure and the last table it found.
// The numbers of SessionKind reach callers through KEXSettingsGetSessionInfo and must stay 0, 1
// and 2.
enum SessionKind : int32_t { UserSession = 0, AdminSession = 1, ElevatedSession = 2 };

// Owned by the sessions registry until KEXSettingsUninitialize takes it out. kind, operatorId and
// userSid are set before the session is registered and not changed afterwards.
struct Session
{
    SessionKind kind = UserSession;
    uint32_t operatorId = 0;
    // Empty when the account's SID text is not known; checkWriteRight then refuses a user
    // session's writes.
    std::string userSid;
    std::unique_ptr<Store> store;
    // Also covers reading the store's failure text, which has to belong to the call that just
    // failed.
    std::mutex mutex; // one call at a time on the connection
};

// The names are collected once when the enumeration is opened; next is the index of the name to
// hand out next and equals names.size() at the end.
struct Enumeration
{
    std::vector<std::string> names;
    size_t next = 0;
};

// Handle values are drawn from one counter for all kinds and never given out
// twice, so a stale handle cannot name a newer object, nor a handle of one
// kind an object of another.
KEXHandle nextHandle()
{
    // The first handle is 0x10000, which leaves 0 free to mean "no handle". Relaxed order is
    // enough because only the number must be unique; the object itself is published under the
    // registry's mutex.
    static std::atomic<KEXHandle> next {0x10000};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Live handles of one kind, each accepted only while it is registered here.
// Thread contract: all members may be called from any thread.
template<typename T>
class Registry
{
public:
    KEXHandle add(std::unique_ptr<T> object)
    {
        const KEXHandle handle = nextHandle();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_objects.emplace(handle, std::move(object));
        return handle;
    }

    // The pointer is borrowed: the registry stays the owner, and the pointer ends with the object
    // once the handle is taken. The mutex covers the look-up, not the use of the object.
    T *find(KEXHandle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_objects.find(handle);
        return found == m_objects.end() ? nullptr : found->second.get();
    }

    // Hands ownership to the caller, so the object's destructor runs after this mutex is released.
    // A second take of the same handle finds nothing and returns null, which the closing functions
    // report as an invalid argument.
    std::unique_ptr<T> take(KEXHandle handle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_objects.find(handle);
        if (found == m_objects.end())
            return nullptr;
        std::unique_ptr<T> object = std::move(found->second);
        m_objects.erase(found);
        // Raised before the caller can destroy the object, so that findTable stops trusting
        // pointers remembered under the older count.
        ++m_generation;
        return object;
    }

    // Counts removals: a handle found once stays valid while this is unchanged.
    uint64_t generation() const { return m_generation.load(std::memory_order_acquire); }

private:
    std::mutex m_mutex;
    std::unordered_map<KEXHandle, std::unique_ptr<T>> m_objects;
    std::atomic<uint64_t> m_generation {0};
};

// Never destroyed: watcher threads and late callers may outlive static destruction.
Registry<Session> &sessions()
{
    static auto *registry = new Registry<Session>;
    return *registry;
}

// The only registry whose generation is read: findTable compares it to judge its remembered
// pointer.
Registry<TableSnapshot> &tables()
{
    static auto *registry = new Registry<TableSnapshot>;
    return *registry;
}

Registry<Enumeration> &enumerations()
{
    static auto *registry = new Registry<Enumeration>;
    return *registry;
}

Registry<Watcher> &watchers()
{
    static auto *registry = new Registry<Watcher>;
    return *registry;
}

// The last table found on a thread.
struct LastFound
{
    // 0 marks nothing remembered; findTable never takes the short way for handle 0.
    KEXHandle handle = 0;
    uint64_t generation = 0;
    TableSnapshot *table = nullptr;
};

// The table reader calls per cell; remembering the last table found on this
// thread spares the registry's lock until any table is deleted.
TableSnapshot *findTable(KEXHandle handle, LastFound &last)
{
    // Read before the look-up on purpose. If a table is deleted between the two steps, the
    // remembered count is already old and the next call looks again; read afterwards, the new
    // count could be stored with a pointer to the deleted table.
    const uint64_t generation = tables().generation();
    // With generation 3 remembered for handle 0x10005, repeated calls for that handle return here.
    // Once any thread deletes any table the generation is 4, and the next call goes through the
    // registry again, even if its own table is still open.
    if (handle != 0 && handle == last.handle && generation == last.generation)
        return last.table;
    TableSnapshot *table = tables().find(handle);
    // A miss is not remembered, so a stale handle takes the registry's lock each time and leaves
    // the last good entry in place.
    if (table)
        last = LastFound {handle, generation, table};
    return table;
}

// Only an empty value and exactly "0" mean off; "1", "00" and "false" all mean on.
bool isOn(const char *variable)
{
    const std::string value = KexStorePlatform::environmentValue(variable);
    return !value.empty() && value != "0";
}

// isDefault tells openSession whether it may create the directory. A variable set to an empty text
// counts as not set.
std::string storePath(bool &isDefault)
{
    std::string path = KexStorePlatform::environmentValue("KEX_SETTINGS_STORE");
    isDefault = path.empty();
    return isDefault ? KexStorePlatform::defaultStorePath() : path;
}

// A name ending in "." and a SID text is that user's; every other name is machine-wide.
bool perUserOwner(const std::string &name, std::string &owner)
{
    // The last dot decides, since a SID text has dashes but no dots.
    // "NQ_HistoricalUserFlyers.S-1-5-21-7" gives the owner "S-1-5-21-7"; "NQ_HistoricalFlyers" has
    // no dot and belongs to no user. owner is left alone when the result is false.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || !SidText::isSidText(name.substr(dot + 1)))
        return false;
    owner = name.substr(dot + 1);
    return true;
}

// Callers hold the session's mutex, because the store is asked whether it is read-only. That
// question comes first so that administrator and elevated sessions are refused on a read-only
// store too.
int32_t checkWriteRight(const Session &session, const std::string &name)
{
    if (session.store->isReadOnly())
        return KEX_ERROR_ACCESS_DENIED;
    if (session.kind != UserSession)
        return KEX_OK;
    std::string owner;
    // The SID texts must match exactly. A machine-wide name, another user's name and a session
    // without a known SID all end in the refusal below.
    if (perUserOwner(name, owner) && !session.userSid.empty() && owner == session.userSid)
        return KEX_OK;
    return KEX_ERROR_ACCESS_DENIED;
}

// Refuses null and the empty name before either is turned into a std::string, for which null is
// not allowed.
bool isValidName(const char *name)
{
    return name && name[0] != '\0';
}

// What went wrong in the last call of the library on this thread, for
// KEXSettingsGetErrorDescription; code 0 when that call told nothing more.
struct LastFailure
{
    // Decides whether text counts: guarded resets only this code, so an older text may remain
    // behind KEX_OK and is then ignored.
    int32_t code = KEX_OK;
    std::string text;
};

// What a thread keeps between calls, in one thread-local object: the per-cell
// calls reach it once each.
struct ThreadState
{
    LastFailure failure;
    LastFound lastTable;
};

ThreadState &threadState()
{
    // A plain pointer needs no guard of its own: once the thread's state
    // exists a call reaches it in one thread-local look-up, not two.
    static thread_local ThreadState *current = nullptr;
    // Null only on a thread's first call; after that the object below is reached through this
    // pointer.
    if (ThreadState *state = current)
        return *state;
    // Built on the thread's first call and destroyed when the thread ends, so pointers into it,
    // such as a failure text, must not outlive the thread.
    thread_local ThreadState state;
    current = &state;
    return state;
}

LastFailure &lastFailure()
{
    return threadState().failure;
}

TableSnapshot *findTable(KEXHandle handle)
{
    return findTable(handle, threadState().lastTable);
}

struct ErrorText
{
    int32_t code;
    bool namesFile;
    const char *text;
};

// The fixed texts, and which codes are failures of the store's files, from
// the list of result codes.
#define KEX_STORE_ERROR_TEXT(value, name, scope, client, clientName, file, text) \
    {name, KEX_RESULT_NAMES_FILE_##file, text},
// Built from the same list as the result codes, so a code added there gets its text here without a
// change in this file.
const ErrorText ErrorTexts[] = {KEX_SETTINGS_RESULTS(KEX_STORE_ERROR_TEXT)};
#undef KEX_STORE_ERROR_TEXT

// Failures of the store's files, the ones whose description names the file.
bool isStoreFailure(int32_t code)
{
    for (const ErrorText &entry : ErrorTexts) {
        if (entry.code == code)
            return entry.namesFile;
    }
    return false;
}

// Keeps text as the description of the code this call returns.
int32_t recordFailure(int32_t code, const std::string &text)
{
    if (isStoreFailure(code) && !text.empty()) {
        LastFailure &failure = lastFailure();
        failure.code = code;
        failure.text = text;
    }
    return code;
}

// The code of a store operation, its failure noted.
int32_t recordFailure(int32_t code, const Store &store)
{
    return code == KEX_OK ? code : recordFailure(code, store.failure());
}

int32_t openSession(const KEXSettingsInitRecord *init, KEXHandle *out, SessionKind kind)
{
    if (!out)
        return KEX_ERROR_INVALID_ARGUMENT;
    *out = 0;
    if (!init || init->size != sizeof(KEXSettingsInitRecord))
        return KEX_ERROR_INVALID_ARGUMENT;

    bool isDefault = false;
    const std::string path = storePath(isDefault);
    if (path.empty())
        return recordFailure(KEX_ERROR_STORE_UNAVAILABLE,
                             "the settings store has no path: KEX_SETTINGS_STORE is not set and "
                             "the account has no data directory");
    const bool readOnlyAsked = isOn("KEX_SETTINGS_READ_ONLY");
    std::string failure;
    // Every check below looks at the file the path names, through no other account's link.
    std::string file;
    if (!KexStorePlatform::locateStore(path, file, failure))
        return recordFailure(KEX_ERROR_UNSAFE_FILE, failure);
    // The default store's directory is created on first use; a named store's must exist.
    if (isDefault && !readOnlyAsked && !KexStorePlatform::ensureParentDirectory(file, failure))
        return recordFailure(KEX_ERROR_STORE_UNAVAILABLE, failure);
    const bool readOnly = readOnlyAsked || !KexStorePlatform::isWritable(file);

    auto session = std::make_unique<Session>();
    session->kind = kind;
    session->operatorId = init->operatorId;
    const int32_t opened = Store::open(path, readOnly, true, session->store, failure);
    if (opened != KEX_OK) {
        // A store that this account would have created: why it could not.
        if (readOnly && !readOnlyAsked && KexStorePlatform::regularFileSize(file) < 0) {
            const std::string problem = KexStorePlatform::creationProblem(file);
            if (!problem.empty())
                failure = problem;
        }
        return recordFailure(opened, failure);
    }

    // Another account that may write a shared store changes only its own settings there.
    if (kind != UserSession && !readOnly && !KexStorePlatform::mayAdminister(session->store->file()))
        return kind == ElevatedSession ? KEX_ERROR_ELEVATION_DENIED : KEX_ERROR_ACCESS_DENIED;

    if (kind == ElevatedSession) {
        int32_t denied = 0;
        if (readOnly || isOn("KEX_SETTINGS_DENY_ELEVATION"))
            return KEX_ERROR_ELEVATION_DENIED;
        const int32_t read = session->store->policy(KEX_POLICY_DENY_ELEVATION, denied);
        if (read != KEX_OK)
            return recordFailure(read, *session->store);
        if (denied != 0)
            return KEX_ERROR_ELEVATION_DENIED;
    }

    CurrentUserSid sid;
    sid.toString(session->userSid);
    *out = sessions().add(std::move(session));
    return KEX_OK;
}

// Runs the body of a C entry point: an exception (memory, threads) must not
// cross the C boundary, so it becomes the failure value. Each call starts
// without a failure of its own.
template<typename Result, typename Body>
Result runEntryPoint(ThreadState &state, Result failure, Body body) noexcept
{
    state.failure.code = KEX_OK;
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template<typename Result, typename Body>
Result runEntryPoint(Result failure, Body body) noexcept
{
    return runEntryPoint(threadState(), failure, body);
}

} // namespace

extern "C" {

// Nothing has to be prepared: the registries are created on first use, so sessions can be opened
// without this call.
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsDelayLoadInitialize(void)
{
    return KEX_OK;
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsInitialize(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&] { return openSession(init, session, UserSession); });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsInitializeAdminSettings(const KEXSettingsInitRecord *init,
                                                                            KEXHandle *session)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&] { return openSession(init, session, AdminSession); });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL
KEXSettingsInitializeElevatedAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&] { return openSession(init, session, ElevatedSession); });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsUninitialize(KEXHandle session)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        return sessions().take(session) ? KEX_OK : KEX_ERROR_INVALID_ARGUMENT;
    });
}

KEX_SETTINGS_API KEXHandle KEX_SETTINGS_CALL KEXSettingsInitNotifications(KEXHandle handle)
{
    return runEntryPoint(KEXHandle(0), [&]() -> KEXHandle {
        Session *session = sessions().find(handle);
        if (!session)
            return 0;
        std::string path;
        bool readOnly;
        {
            std::lock_guard<std::mutex> lock(session->mutex);
            path = session->store->path();
            readOnly = session->store->isReadOnly();
        }
        std::string failure;
        std::unique_ptr<Watcher> watcher = Watcher::start(path, readOnly, failure);
        if (!watcher) {
            recordFailure(KEX_ERROR_STORE_UNAVAILABLE, failure);
            return 0;
        }
        return watchers().add(std::move(watcher));
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsUninitNotifications(KEXHandle notifications)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        // Destroyed outside the registry's lock: it may wait for a running callback.
        std::unique_ptr<Watcher> watcher = watchers().take(notifications);
        return watcher ? KEX_OK : KEX_ERROR_INVALID_ARGUMENT;
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsRegisterChangeNotificationCallbackExt(
    KEXHandle notifications, const char *name, KEXSettingsChangeCallback callback, void *context)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Watcher *watcher = watchers().find(notifications);
        if (!watcher || !isValidName(name) || !callback)
            return KEX_ERROR_INVALID_ARGUMENT;
        return watcher->registerCallback(name, callback, context);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsUnRegisterChangeNotificationCallback(KEXHandle notifications,
                                                                                         const char *name)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Watcher *watcher = watchers().find(notifications);
        if (!watcher || !isValidName(name))
            return KEX_ERROR_INVALID_ARGUMENT;
        return watcher->unregisterCallback(name);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetTable(KEXHandle handle, const char *name, KEXHandle *table)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        if (table)
            *table = 0;
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name) || !table)
            return KEX_ERROR_INVALID_ARGUMENT;
        std::unique_ptr<TableSnapshot> snapshot;
        int32_t result;
        {
            std::lock_guard<std::mutex> lock(session->mutex);
            result = recordFailure(session->store->loadTable(name, snapshot), *session->store);
        }
        if (result == KEX_OK)
            *table = tables().add(std::move(snapshot));
        return result;
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableDelete(KEXHandle table)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        return tables().take(table) ? KEX_OK : KEX_ERROR_INVALID_ARGUMENT;
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableGetDimensions(KEXHandle handle, uint32_t *rows,
                                                                       uint32_t *columns)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        const TableSnapshot *table = findTable(handle);
        if (!table || !rows || !columns)
            return KEX_ERROR_INVALID_ARGUMENT;
        *rows = table->rows();
        *columns = table->columns();
        return KEX_OK;
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableGetColumnType(KEXHandle handle, uint32_t column,
                                                                       int32_t *type)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        const TableSnapshot *table = findTable(handle);
        if (!table || !type || column >= table->columns())
            return KEX_ERROR_INVALID_ARGUMENT;
        *type = table->columnType(column);
        return KEX_OK;
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableGetValue(KEXHandle handle, uint32_t row, uint32_t column,
                                                                  int32_t valueType, void *buffer, uint32_t *size)
{
    ThreadState &state = threadState();
    return runEntryPoint(state, int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        const TableSnapshot *table = findTable(handle, state.lastTable);
        if (!table || !size || row >= table->rows() || column >= table->columns())
            return KEX_ERROR_INVALID_ARGUMENT;
        return table->value(row, column, valueType, buffer, size);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsDelete(KEXHandle handle, const char *name)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name))
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        const int32_t allowed = checkWriteRight(*session, name);
        if (allowed != KEX_OK)
            return allowed;
        return recordFailure(session->store->deleteSetting(name), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsEnumerateSettings(KEXHandle handle, const char *prefix,
                                                                      KEXHandle *enumeration)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        if (enumeration)
            *enumeration = 0;
        Session *session = sessions().find(handle);
        if (!session || !prefix || !enumeration)
            return KEX_ERROR_INVALID_ARGUMENT;
        auto names = std::make_unique<Enumeration>();
        int32_t result;
        {
            std::lock_guard<std::mutex> lock(session->mutex);
            result = recordFailure(session->store->listNames(prefix, names->names), *session->store);
        }
        if (result == KEX_OK)
            *enumeration = enumerations().add(std::move(names));
        return result;
    });
}

KEX_SETTINGS_API const char *KEX_SETTINGS_CALL KEXSettingsGetNextSettingName(KEXHandle handle)
{
    return runEntryPoint(static_cast<const char *>(nullptr), [&]() -> const char * {
        Enumeration *enumeration = enumerations().find(handle);
        if (!enumeration || enumeration->next >= enumeration->names.size())
            return nullptr;
        return enumeration->names[enumeration->next++].c_str();
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsCloseEnumeration(KEXHandle enumeration)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        return enumerations().take(enumeration) ? KEX_OK : KEX_ERROR_INVALID_ARGUMENT;
    });
}

KEX_SETTINGS_API const char *KEX_SETTINGS_CALL KEXSettingsGetErrorDescription(int32_t code)
{
    // Does not go through guarded, which would clear the very failure that is being asked about.
    const LastFailure &failure = lastFailure();
    // After a call that noted KEX_ERROR_BUSY, asking for that code or for KEX_ERROR_GENERAL gives
    // the noted text; asking for any other code falls through to the fixed texts.
    if (failure.code != KEX_OK && (code == failure.code || code == KEX_ERROR_GENERAL))
        return failure.text.c_str();
    for (const ErrorText &entry : ErrorTexts) {
        if (entry.code == code)
            return entry.text;
    }
    return "unknown result code of the settings store";
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsCreateTable(KEXHandle handle, const char *name,
                                                                uint32_t columns, const int32_t *types)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name) || (columns != 0 && !types))
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        const int32_t allowed = checkWriteRight(*session, name);
        if (allowed != KEX_OK)
            return allowed;
        return recordFailure(session->store->createTable(name, columns, types), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableAppendRows(KEXHandle handle, const char *name,
                                                                    uint32_t rows, uint32_t columns,
                                                                    const KEXSettingsCell *cells)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name) || (rows != 0 && columns != 0 && !cells))
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        const int32_t allowed = checkWriteRight(*session, name);
        if (allowed != KEX_OK)
            return allowed;
        return recordFailure(session->store->appendRows(name, rows, columns, cells), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsWriteTableRows(KEXHandle handle, uint32_t count,
                                                                   const KEXSettingsTableRows *tables)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || (count != 0 && !tables))
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        for (uint32_t i = 0; i < count; ++i) {
            if (!isValidName(tables[i].name))
                return KEX_ERROR_INVALID_ARGUMENT;
            const int32_t allowed = checkWriteRight(*session, tables[i].name);
            if (allowed != KEX_OK)
                return allowed;
        }
        return recordFailure(session->store->writeTableRows(count, tables), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableSetValue(KEXHandle handle, const char *name,
                                                                  uint32_t row, uint32_t column,
                                                                  const KEXSettingsCell *cell)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name) || !cell)
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        const int32_t allowed = checkWriteRight(*session, name);
        if (allowed != KEX_OK)
            return allowed;
        return recordFailure(session->store->setValue(name, row, column, *cell), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsWriteValue(KEXHandle handle, const char *name,
                                                               const KEXSettingsCell *value)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name) || !value)
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        const int32_t allowed = checkWriteRight(*session, name);
        if (allowed != KEX_OK)
            return allowed;
        return recordFailure(session->store->writeValue(name, *value), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetSettingKind(KEXHandle handle, const char *name,
                                                                   int32_t *kind)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(name) || !kind)
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        return recordFailure(session->store->settingKind(name, *kind), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsSetPolicy(KEXHandle handle, const char *policy,
                                                              int32_t value)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(policy))
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        if (session->kind == UserSession || session->store->isReadOnly())
            return KEX_ERROR_ACCESS_DENIED;
        return recordFailure(session->store->setPolicy(policy, value), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetPolicy(KEXHandle handle, const char *policy,
                                                              int32_t *value)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !isValidName(policy) || !value)
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        return recordFailure(session->store->policy(policy, *value), *session->store);
    });
}

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetSessionInfo(KEXHandle handle, KEXSettingsSessionInfo *info)
{
    return runEntryPoint(int32_t(KEX_ERROR_INTERNAL), [&]() -> int32_t {
        Session *session = sessions().find(handle);
        if (!session || !info)
            return KEX_ERROR_INVALID_ARGUMENT;
        std::lock_guard<std::mutex> lock(session->mutex);
        info->kind = session->kind;
        info->operatorId = session->operatorId;
        info->readOnly = session->store->isReadOnly() ? 1 : 0;
        info->userSid = session->userSid.c_str();
        info->storePath = session->store->path().c_str();
        return KEX_OK;
    });
}

} // extern "C"
