// SPDX-License-Identifier: MIT
#pragma once

/* The settings store library's writing side: what the command-line tool and
 * tests use to fill the store, beside the reading interface in
 * kexsettingsapi.h. Same conventions: result codes, 0 on success; names are
 * NUL-terminated 8-bit texts compared byte for byte. The library exports
 * exactly those functions and these (writerexports.txt lists these, one name
 * a line; the test kexstore.exports compares with what the library exports).
 *
 * Storage: one SQLite file in WAL mode, marked as ours by its application id.
 * A file that is not SQLite, is cut short, belongs to another program or
 * cannot be read makes the initialise calls return KEX_ERROR_STORE_UNAVAILABLE
 * and is left untouched. A read or write that the system refuses is named as
 * such with the system's reason ("the settings store PATH cannot be read:
 * Input/output error", "... cannot be written: ..."), never as damage. KEXSettingsGetTable reads a table in one read
 * transaction into memory: a table handle stays as it was opened. A single
 * value is a table of one row and one column. The journal files are kept when
 * the last connection closes, so that a process that may not write the store
 * still reads it; such a process gets read-only sessions. Every write empties
 * the journal after its commit (and closing never checkpoints), so that no
 * idle store's journal can be replayed onto a file put in its place.
 *
 * Following the file: sessions and notification handles look at each call
 * which file is at the store's path. When the store file was replaced (say by
 * rename), deleted or created anew, or its folder was, they move to the file
 * there now, and the library writes one line to standard error, once per
 * process and change: "vm_kex_settings32: the settings store PATH was replaced
 * by another file, which is read from now on", "... was deleted", "... was
 * created anew, and is read from now on". While no file is there, tables are
 * not found and names are none; a write creates a new store. Watchers then
 * report every registered name once. A watcher that the system cannot give a
 * watch (inotify instances used up) looks every 250 ms instead, after the line
 * "vm_kex_settings32: warning: the settings store's directory DIR cannot be
 * watched (REASON); looking for changes every 250 ms instead".
 *
 * Location: the environment variable KEX_SETTINGS_STORE names the file;
 * otherwise $XDG_DATA_HOME/kex/settings.db (an unset or relative XDG_DATA_HOME
 * means ~/.local/share), %LOCALAPPDATA%\kex\settings.db on Windows; the
 * default directory and the file are created on first use. A process with
 * sessions open must not open and close the store file itself: on POSIX,
 * closing any descriptor of a file drops all of the process's locks on it.
 * On POSIX a symbolic link at the path, as a folder of it, or at a file
 * beside the store ("-wal", "-shm", "-journal", "-notify") is followed only
 * when it belongs to the process's account or to root; another account's
 * makes every call that would open or use the store fail with
 * KEX_ERROR_UNSAFE_FILE before any file is created, written or deleted:
 * "the settings store PATH is not opened: LINK is a symbolic link that
 * belongs to another account (user N) and points to TARGET". An empty file
 * becomes a store only for its owner ("... is an empty file of another
 * account (user N), which is not made a settings store"). Windows links are
 * not looked at (making one needs a privilege; the system's access rights
 * guard the folders).
 *
 * Rights: every session reads everything. A user session writes only its own
 * per-user settings, those whose name ends in "." followed by the session
 * user's SID text ("S-1-" and dash-separated decimal numbers); administrator
 * and elevated sessions write everything; a read-only store changes nothing.
 * Refusals are KEX_ERROR_ACCESS_DENIED. Administrator and elevated sessions of
 * a store that the process may write are given only to the file's owner and
 * to root (on Windows to every account, whose own rights guard a shared
 * store): another account gets KEX_ERROR_ACCESS_DENIED for an administrator
 * session and KEX_ERROR_ELEVATION_DENIED for an elevated one.
 *
 * Elevation: KEXSettingsInitializeElevatedAdminSettings returns
 * KEX_ERROR_ELEVATION_DENIED when the store is read-only (not writable, or
 * KEX_SETTINGS_READ_ONLY=1), when KEX_SETTINGS_DENY_ELEVATION=1 is set in the
 * process, or when the store's policy KEX_POLICY_DENY_ELEVATION is 1.
 *
 * Locks: opening user and administrator sessions and notification handles
 * takes no lock (an elevated session reads the store's policy); reads and
 * writes wait for another process's lock up to the busy timeout
 * (KEX_SETTINGS_BUSY_TIMEOUT_MS, 5000 ms unless set), then fail with
 * KEX_ERROR_BUSY.
 *
 * Every write is one transaction; its change notification follows the
 * commit. Each notification handle has a thread and a connection of its own
 * that sleeps until the store's files change, then calls the callbacks of the
 * names committed since it last looked (bursts fold, the last change is never
 * missed); writes seen without a writer's signal are looked at again 100 ms
 * later.
 *
 * Handles are numbers from one counter, never given out twice; every call
 * checks its handle against the live ones of its kind, so a stale or foreign
 * handle gets KEX_ERROR_INVALID_ARGUMENT (0 or null where the function returns
 * a handle or a name), and no exception leaves a C function. */

#include "kexsettingsapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Further result codes of this library (KEX_ERROR_BUSY, KEX_ERROR_UNSAFE_FILE),
 * from their list (kexsettingsresults.h). */
#define KEX_SETTINGS_STORE_RESULT_ENUM(value, name, scope, client, clientName, file, text) \
    KEX_RESULT_UNLESS_##scope(name = value,)
enum { KEX_SETTINGS_RESULTS(KEX_SETTINGS_STORE_RESULT_ENUM) };
#undef KEX_SETTINGS_STORE_RESULT_ENUM

/* KEXSettingsGetErrorDescription of the code that the last call on the same
 * thread returned says what went wrong and names the file, for the failures
 * of the store's files (NamesFile in kexsettingsresults.h); so does the
 * description of KEX_ERROR_GENERAL, into which clients fold codes they do
 * not know. That text stays valid until the thread's next call of the
 * library. Any other code, or the same code later, gets the code's fixed
 * text. */

/* What a setting is (KEXSettingsGetSettingKind). */
enum {
    KEX_KIND_TABLE = 0, /* typed columns, rows of cells */
    KEX_KIND_VALUE = 1  /* one value; reads as a table of one row and one column */
};

/* Store policies (KEXSettingsSetPolicy). */
#define KEX_POLICY_DENY_ELEVATION "deny-elevation" /* 1: elevated sessions are refused */

/* One cell or value to write. type is a type code of kexsettingsapi.h and must
 * be the column's type. data holds size bytes: 4 for KEX_TYPE_INT32 and
 * KEX_TYPE_UINT32, 8 for KEX_TYPE_INT64 and KEX_TYPE_DOUBLE, UTF-16 code units
 * in host order without a terminating NUL for KEX_TYPE_TEXT (size even), any
 * bytes for KEX_TYPE_BINARY. data may be null when size is 0. */
typedef struct KEXSettingsCell {
    int32_t type;
    uint32_t size;
    const void *data;
} KEXSettingsCell;

/* Creates an empty table with columns columns of the given types.
 * KEX_ERROR_ALREADY_EXISTS when a setting of that name exists. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsCreateTable(
    KEXHandle session, const char *name, uint32_t columns, const int32_t *types);

/* Appends rows rows of columns cells each (cells holds rows * columns cells,
 * row by row) in one transaction. columns must be the table's column count. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableAppendRows(
    KEXHandle session, const char *name, uint32_t rows, uint32_t columns, const KEXSettingsCell *cells);

/* Rows for one table, for KEXSettingsWriteTableRows. types holds the columns'
 * types; cells holds rows * columns cells, row by row. */
typedef struct KEXSettingsTableRows {
    const char *name;
    uint32_t columns;
    const int32_t *types;
    uint32_t rows;
    const KEXSettingsCell *cells;
} KEXSettingsTableRows;

/* Appends the rows of count tables, creating each table that does not exist
 * yet with the given column types, all in one transaction: either every
 * table has its rows afterwards or nothing changed, also when the process
 * dies in between. An existing table must have exactly these column types
 * (KEX_ERROR_INVALID_ARGUMENT otherwise); a name may appear once. The session
 * needs the right to write every name. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsWriteTableRows(
    KEXHandle session, uint32_t count, const KEXSettingsTableRows *tables);

/* Replaces one cell of an existing row. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableSetValue(
    KEXHandle session, const char *name, uint32_t row, uint32_t column, const KEXSettingsCell *cell);

/* Creates or replaces a single-value setting. KEX_ERROR_ALREADY_EXISTS when
 * the name is a table. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsWriteValue(
    KEXHandle session, const char *name, const KEXSettingsCell *value);

/* KEX_KIND_TABLE or KEX_KIND_VALUE; KEX_ERROR_NOT_FOUND when absent. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetSettingKind(
    KEXHandle session, const char *name, int32_t *kind);

/* Store policies live in the store file; only administrator and elevated
 * sessions change them. A policy never set reads as 0. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsSetPolicy(
    KEXHandle session, const char *policy, int32_t value);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetPolicy(
    KEXHandle session, const char *policy, int32_t *value);

/* What a session is. The texts stay the library's until the session is closed. */
typedef struct KEXSettingsSessionInfo {
    int32_t kind;          /* 0 user, 1 administrator, 2 elevated administrator */
    uint32_t operatorId;   /* from the init record */
    int32_t readOnly;      /* 1 when the store was opened read-only */
    const char *userSid;   /* the session user's SID text; empty when unknown */
    const char *storePath; /* the store file, UTF-8 */
} KEXSettingsSessionInfo;

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetSessionInfo(KEXHandle session, KEXSettingsSessionInfo *info);

#ifdef __cplusplus
}
#endif
