#pragma once

/* The settings store library's C interface, as the client calls it.
 * Handles are opaque, pointer-sized, 0 for none. Names are NUL-terminated
 * 8-bit texts. Texts the library returns stay its own: use or copy them at once.
 * Every function but the two name getters returns a result code, 0 on success. */

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define KEX_SETTINGS_CALL __cdecl
#  if defined(KEX_SETTINGS_LIBRARY)
#    define KEX_SETTINGS_API __declspec(dllexport)
#  else
#    define KEX_SETTINGS_API
#  endif
#else
#  define KEX_SETTINGS_CALL
#  if defined(KEX_SETTINGS_LIBRARY)
#    define KEX_SETTINGS_API __attribute__((visibility("default")))
#  else
#    define KEX_SETTINGS_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t KEXHandle;

typedef struct KEXSettingsInitRecord {
    uint32_t size;       /* always sizeof(KEXSettingsInitRecord), 8 */
    uint32_t operatorId;
} KEXSettingsInitRecord;

typedef void (KEX_SETTINGS_CALL *KEXSettingsChangeCallback)(const char *name, void *context);

/* Result codes of the library. */
enum {
    KEX_OK = 0,
    KEX_ERROR_INTERNAL = 1,             /* storage failure inside the library */
    KEX_ERROR_UNSUPPORTED_TYPE = 2,     /* value type that the column cannot give */
    KEX_ERROR_NOT_FOUND = 3,            /* no table or setting of that name */
    KEX_ERROR_ACCESS_DENIED = 4,        /* the session has no right to do this */
    KEX_ERROR_BUFFER_TOO_SMALL = 5,     /* the caller's buffer cannot hold the value */
    KEX_ERROR_INVALID_ARGUMENT = 6,     /* bad handle, pointer, index or init record */
    KEX_ERROR_ALREADY_EXISTS = 7,       /* a table or registration of that name exists */
    KEX_ERROR_ELEVATION_DENIED = 8,     /* the store refused an elevated session */
    KEX_ERROR_STORE_UNAVAILABLE = 9,    /* the store file cannot be opened or is not a store */
    KEX_ERROR_GENERAL = 1000000
};

/* Column and value type codes. */
enum {
    KEX_TYPE_INT32 = 0,
    KEX_TYPE_UINT32 = 1,
    KEX_TYPE_INT64 = 2,                 /* not readable by the client */
    KEX_TYPE_TEXT = 3,                  /* UTF-16 text */
    KEX_TYPE_BINARY = 4,
    KEX_TYPE_DOUBLE = 5                 /* not readable by the client */
};

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsDelayLoadInitialize(void);

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsInitialize(const KEXSettingsInitRecord *init, KEXHandle *session);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsInitializeAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsInitializeElevatedAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsUninitialize(KEXHandle session);

/* Returns the notification handle, 0 on failure. */
KEX_SETTINGS_API KEXHandle KEX_SETTINGS_CALL KEXSettingsInitNotifications(KEXHandle session);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsUninitNotifications(KEXHandle notifications);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsRegisterChangeNotificationCallbackExt(
    KEXHandle notifications, const char *name, KEXSettingsChangeCallback callback, void *context);
/* Once this returns, no callback for the name runs or starts (unless called from inside that callback). */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsUnRegisterChangeNotificationCallback(
    KEXHandle notifications, const char *name);

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsGetTable(KEXHandle session, const char *name, KEXHandle *table);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableDelete(KEXHandle table);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableGetDimensions(KEXHandle table, uint32_t *rows, uint32_t *columns);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableGetColumnType(KEXHandle table, uint32_t column, int32_t *type);
/* size: in, the buffer's size in bytes; out, the value's size in bytes (text: with one NUL unit).
 * A null buffer asks for the size only. */
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsTableGetValue(
    KEXHandle table, uint32_t row, uint32_t column, int32_t valueType, void *buffer, uint32_t *size);

KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsDelete(KEXHandle session, const char *name);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsEnumerateSettings(KEXHandle session, const char *prefix, KEXHandle *enumeration);
/* Returns the next name, or null at the end. */
KEX_SETTINGS_API const char *KEX_SETTINGS_CALL KEXSettingsGetNextSettingName(KEXHandle enumeration);
KEX_SETTINGS_API int32_t KEX_SETTINGS_CALL KEXSettingsCloseEnumeration(KEXHandle enumeration);
/* A text for any code, also for codes the library does not know. */
KEX_SETTINGS_API const char *KEX_SETTINGS_CALL KEXSettingsGetErrorDescription(int32_t code);

#ifdef __cplusplus
}
#endif
