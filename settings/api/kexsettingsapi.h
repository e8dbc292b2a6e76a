// SPDX-License-Identifier: MIT
#pragma once

/* The settings store library's C interface, as the client calls it.
 * Handles are opaque, pointer-sized, 0 for none. Names are NUL-terminated
 * 8-bit texts. Texts the library returns stay its own: use or copy them at once.
 * The functions are listed in kexsettingsfunctions.h: every function but the
 * notification handle and the two name getters returns a result code, 0 on
 * success; the codes are listed in kexsettingsresults.h. */

#include <stddef.h>
#include <stdint.h>

#include "kexsettingsfunctions.h"
#include "kexsettingsresults.h"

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

/* The change callback. Thread: never the caller's. Each notification handle
 * (KEXSettingsInitNotifications) has a thread of the library's own, which
 * calls that handle's callbacks, one at a time, after the change's commit;
 * no lock of the library is held meanwhile, so a callback may call the
 * library, also to unregister its own name. name is valid during the call. */
typedef void (KEX_SETTINGS_CALL *KEXSettingsChangeCallback)(const char *name, void *context);

/* Result codes of the library, from their list (kexsettingsresults.h). */
#define KEX_SETTINGS_RESULT_ENUM(value, name, scope, client, clientName, file, text) KEX_RESULT_IF_##scope(name = value,)
enum { KEX_SETTINGS_RESULTS(KEX_SETTINGS_RESULT_ENUM) };
#undef KEX_SETTINGS_RESULT_ENUM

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
