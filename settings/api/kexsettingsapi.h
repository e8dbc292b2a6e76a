// SPDX-License-Identifier: MIT
#pragma once

/* The settings store library's C interface, as the client calls it.
 * Handles are opaque, pointer-sized, 0 for none. Names are NUL-terminated
 * 8-bit texts. Texts the library returns stay its own: use or copy them at once.
 * The functions are listed in kexsettingsfunctions.h: every function but the
 * notification handle and the two name getters returns a result code, 0 on success. */

#include <stddef.h>
#include <stdint.h>

#include "kexsettingsfunctions.h"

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

/* The functions, declared from their list. */
#define KEX_SETTINGS_DECLARE(result, name, parameters, arguments) \
    KEX_SETTINGS_API result KEX_SETTINGS_CALL KEXSettings##name parameters;
KEX_SETTINGS_FUNCTIONS(KEX_SETTINGS_DECLARE)
#undef KEX_SETTINGS_DECLARE

#ifdef __cplusplus
}
#endif
