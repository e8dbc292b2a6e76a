#pragma once

/* The settings store library's writing side: what the command-line tool and
 * tests use to fill the store, beside the reading interface in
 * kexsettingsapi.h. Same conventions: result codes, 0 on success; names are
 * NUL-terminated 8-bit texts compared byte for byte.
 *
 * Rights: a user session writes only its own per-user settings, those whose
 * name ends in "." followed by the session user's SID text; administrator and
 * elevated sessions write everything. Every write is one transaction; its
 * change notification follows the commit. */

#include "kexsettingsapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Further result codes of this library. */
enum {
    KEX_ERROR_BUSY = 10,       /* another process held the store longer than the busy timeout */
    KEX_ERROR_UNSAFE_FILE = 11 /* a file beside the store is a link, not a regular file, or another account's */
};

/* KEXSettingsGetErrorDescription of the code that the last call on the same
 * thread returned says what went wrong and names the file, for the failures
 * of the store's files (KEX_ERROR_INTERNAL, KEX_ERROR_STORE_UNAVAILABLE,
 * KEX_ERROR_BUSY, KEX_ERROR_UNSAFE_FILE); so does the description of
 * KEX_ERROR_GENERAL, into which clients fold codes they do not know. That
 * text stays valid until the thread's next call of the library. Any other
 * code, or the same code later, gets the code's fixed text. */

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
