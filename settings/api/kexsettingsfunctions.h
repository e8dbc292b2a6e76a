// SPDX-License-Identifier: MIT
/* The settings library's functions, the one list of them. Each entry is
 *
 *     X(result type, name, (parameters), (arguments))
 *
 * and the function's C name is KEXSettings followed by the entry's name
 * (TableDelete declares KEXSettingsTableDelete). From
 * this list come the declarations (kexsettingsapi.h), the Linux binding stubs
 * (settings/loader/delayimports_posix.cpp), the module-definition file of the
 * Windows delay-import library and the fixture libraries' exports, and the
 * store library's exported-symbols check (settings/api/CMakeLists.txt reads
 * the names through the preprocessor). To add a function: one entry here,
 * its definition in platform/kexstore/kexstore.cpp, a behaviour in each
 * fixture library (they fail to compile without one).
 *
 * Result types are int32_t (a result code, 0 on success; unbound: the general
 * failure), KEXHandle (0 on failure) or const char * (null on failure).
 * Needs only the preprocessor: no includes, so that the build can expand it. */

#define KEX_SETTINGS_FUNCTIONS(X) \
    X(int32_t, DelayLoadInitialize, (void), ()) \
    X(int32_t, Initialize, (const KEXSettingsInitRecord *init, KEXHandle *session), (init, session)) \
    X(int32_t, InitializeAdminSettings, (const KEXSettingsInitRecord *init, KEXHandle *session), (init, session)) \
    X(int32_t, InitializeElevatedAdminSettings, (const KEXSettingsInitRecord *init, KEXHandle *session), \
      (init, session)) \
    X(int32_t, Uninitialize, (KEXHandle session), (session)) \
    /* Returns the notification handle, 0 on failure. */ \
    X(KEXHandle, InitNotifications, (KEXHandle session), (session)) \
    X(int32_t, UninitNotifications, (KEXHandle notifications), (notifications)) \
    X(int32_t, RegisterChangeNotificationCallbackExt, \
      (KEXHandle notifications, const char *name, KEXSettingsChangeCallback callback, void *context), \
      (notifications, name, callback, context)) \
    /* Once this returns, no callback for the name runs or starts (unless called from inside that callback). */ \
    X(int32_t, UnRegisterChangeNotificationCallback, (KEXHandle notifications, const char *name), \
      (notifications, name)) \
    X(int32_t, GetTable, (KEXHandle session, const char *name, KEXHandle *table), (session, name, table)) \
    X(int32_t, TableDelete, (KEXHandle table), (table)) \
    X(int32_t, TableGetDimensions, (KEXHandle table, uint32_t *rows, uint32_t *columns), (table, rows, columns)) \
    X(int32_t, TableGetColumnType, (KEXHandle table, uint32_t column, int32_t *type), (table, column, type)) \
    /* size: in, the buffer's size in bytes; out, the value's size in bytes (text: with one NUL unit). \
     * A null buffer asks for the size only. */ \
    X(int32_t, TableGetValue, \
      (KEXHandle table, uint32_t row, uint32_t column, int32_t valueType, void *buffer, uint32_t *size), \
      (table, row, column, valueType, buffer, size)) \
    X(int32_t, Delete, (KEXHandle session, const char *name), (session, name)) \
    X(int32_t, EnumerateSettings, (KEXHandle session, const char *prefix, KEXHandle *enumeration), \
      (session, prefix, enumeration)) \
    /* Returns the next name, or null at the end. */ \
    X(const char *, GetNextSettingName, (KEXHandle enumeration), (enumeration)) \
    X(int32_t, CloseEnumeration, (KEXHandle enumeration), (enumeration)) \
    /* A text for any code, also for codes the library does not know. */ \
    X(const char *, GetErrorDescription, (int32_t code), (code))
