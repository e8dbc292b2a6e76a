// SPDX-License-Identifier: MIT
/* The settings library's result codes, the one list of them. Each entry is
 *
 *     X(value, name, scope, client, client name, file, text)
 *
 * scope:   Interface, a code of the reading interface (kexsettingsapi.h), or
 *          Store, a further code of the store library (kexsettingswriter.h);
 * client:  how the client (settings/kexsettings.cpp) hands the code on:
 *          Named, under its value and the client name (KEXSettingsResult in
 *          settings/kexsettings.h), Kept, under its value without a name, or
 *          Folded, as the general failure (client name: _ for both);
 * file:    NamesFile, a failure of the store's files, whose description
 *          after the failing call says what went wrong and names the file
 *          (KEXSettingsGetErrorDescription), or Fixed, described by its text;
 * text:    the store library's fixed text for the code
 *          (KEXSettingsGetErrorDescription, platform/kexstore/kexstore.cpp).
 *
 * From this list come the enums of both headers, the client's code table and
 * names, the store's texts and which codes name the file. To add a code: one
 * entry here (and its value, name and text in the tests of the list).
 * Dispatch on a column by pasting, e.g. KEX_RESULT_ENUM_##scope. Needs only
 * the preprocessor: no includes. */

#define KEX_SETTINGS_RESULTS(X) \
    X(0, KEX_OK, Interface, Named, Success, Fixed, "success") \
    /* storage failure inside the library */ \
    X(1, KEX_ERROR_INTERNAL, Interface, Folded, _, NamesFile, "internal failure of the settings store") \
    /* value type that the column cannot give */ \
    X(2, KEX_ERROR_UNSUPPORTED_TYPE, Interface, Named, UnsupportedValueType, Fixed, \
      "the value type is not the type of that column or value") \
    /* no table or setting of that name */ \
    X(3, KEX_ERROR_NOT_FOUND, Interface, Named, NotFound, Fixed, "no table or setting of that name") \
    /* the session has no right to do this */ \
    X(4, KEX_ERROR_ACCESS_DENIED, Interface, Kept, _, Fixed, \
      "access denied: this session may not change that setting (machine-wide settings need an administrator " \
      "session, per-user settings their own user, and a read-only store allows no change)") \
    /* the caller's buffer cannot hold the value */ \
    X(5, KEX_ERROR_BUFFER_TOO_SMALL, Interface, Kept, _, Fixed, "the buffer is too small for the value") \
    /* bad handle, pointer, index or init record */ \
    X(6, KEX_ERROR_INVALID_ARGUMENT, Interface, Kept, _, Fixed, \
      "invalid argument: a bad handle, pointer, name, index, value or init record") \
    /* a table or registration of that name exists */ \
    X(7, KEX_ERROR_ALREADY_EXISTS, Interface, Named, AlreadyObserved, Fixed, \
      "a table, setting or registration of that name already exists") \
    /* the store refused an elevated session */ \
    X(8, KEX_ERROR_ELEVATION_DENIED, Interface, Kept, _, Fixed, \
      "elevation denied: the store is opened read-only or its policy denies elevated sessions") \
    /* the store file cannot be opened or is not a store */ \
    X(9, KEX_ERROR_STORE_UNAVAILABLE, Interface, Folded, _, NamesFile, \
      "the settings store is unavailable: its file cannot be opened, is damaged or is not a settings store") \
    /* another process held the store longer than the busy timeout */ \
    X(10, KEX_ERROR_BUSY, Store, Folded, _, NamesFile, \
      "the settings store is busy: another process held it longer than the busy timeout") \
    /* a file beside the store is a link, not a regular file, or another account's */ \
    X(11, KEX_ERROR_UNSAFE_FILE, Store, Folded, _, NamesFile, \
      "a file beside the settings store is unsafe: a link, not a regular file, or another account's") \
    /* any other failure; clients fold codes they do not know into it */ \
    X(1000000, KEX_ERROR_GENERAL, Interface, Named, GeneralFailure, Fixed, "general failure of the settings store")

/* Helpers for the enums: one entry of the given scope, nothing for the other. */
#define KEX_RESULT_IF_Interface(...) __VA_ARGS__
#define KEX_RESULT_IF_Store(...)
#define KEX_RESULT_UNLESS_Interface(...)
#define KEX_RESULT_UNLESS_Store(...) __VA_ARGS__

/* Whether an entry's description names the file, as a truth value. */
#define KEX_RESULT_NAMES_FILE_NamesFile 1
#define KEX_RESULT_NAMES_FILE_Fixed 0
