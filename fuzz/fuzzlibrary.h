// SPDX-License-Identifier: MIT
#pragma once

// The frame of an in-process settings library for the targets whose library
// is the program itself: the calls that concern no table (a session, change
// notifications, an enumeration that fails), the table of exports the loader
// binds, and the loader's view of a system on which the library is found
// beside the program. Each target writes its own table calls in a namespace
// `standin`, which takes these calls with `using namespace
// FuzzLibrary::session`, and lists its exports with FUZZ_LIBRARY_EXPORT.

#include "fuzzinput.h"

#include "delayloadsystem.h"
#include "delayloadtesting.h"
#include "kexsettingsapi.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace FuzzLibrary {

const KEXHandle SessionHandle = 11;
const KEXHandle NotificationHandle = 12;

namespace session {

inline int32_t KEX_SETTINGS_CALL DelayLoadInitialize() { return KEX_OK; }
inline int32_t KEX_SETTINGS_CALL Initialize(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    FUZZ_CHECK(init && init->size == 8 && session);
    *session = SessionHandle;
    return KEX_OK;
}
inline int32_t KEX_SETTINGS_CALL InitializeAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    return Initialize(init, session);
}
inline int32_t KEX_SETTINGS_CALL InitializeElevatedAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    return Initialize(init, session);
}
inline int32_t KEX_SETTINGS_CALL Uninitialize(KEXHandle session)
{
    FUZZ_CHECK(session == SessionHandle);
    return KEX_OK;
}
inline KEXHandle KEX_SETTINGS_CALL InitNotifications(KEXHandle) { return NotificationHandle; }
inline int32_t KEX_SETTINGS_CALL UninitNotifications(KEXHandle) { return KEX_OK; }
inline int32_t KEX_SETTINGS_CALL RegisterChangeNotificationCallbackExt(KEXHandle, const char *, KEXSettingsChangeCallback, void *)
{
    return KEX_OK;
}
inline int32_t KEX_SETTINGS_CALL UnRegisterChangeNotificationCallback(KEXHandle, const char *) { return KEX_OK; }
inline int32_t KEX_SETTINGS_CALL EnumerateSettings(KEXHandle, const char *, KEXHandle *enumeration)
{
    *enumeration = 0;
    return KEX_ERROR_GENERAL;
}
inline const char *KEX_SETTINGS_CALL GetNextSettingName(KEXHandle) { return nullptr; }
inline int32_t KEX_SETTINGS_CALL CloseEnumeration(KEXHandle) { return KEX_OK; }
inline const char *KEX_SETTINGS_CALL GetErrorDescription(int32_t) { return "fuzzed library failure"; }

} // namespace session

struct Export
{
    const char *name;
    void *address;
};

// One function of KEX_SETTINGS_FUNCTIONS, from the namespace `standin` where
// it is expanded; a stand-in of another signature fails to compile.
#define FUZZ_LIBRARY_EXPORT(result, name, parameters, arguments) \
    {"KEXSettings" #name, reinterpret_cast<void *>(static_cast<result(KEX_SETTINGS_CALL *) parameters>(&standin::name))},

// The loader's view of a system on which the library is this program itself.
class InProcessSystem : public DelayLoadSystem
{
public:
    InProcessSystem(const Export *exports, std::size_t count)
        : m_exports(exports)
        , m_count(count)
    {
    }

    long openKey(DelayLoadKey, const wchar_t *, std::uint32_t, std::uint32_t, DelayLoadKey *result) override
    {
        *result = nullptr;
        return 2; // ERROR_FILE_NOT_FOUND
    }
    long queryValue(DelayLoadKey, const wchar_t *, std::uint32_t *, std::uint8_t *, std::uint32_t *) override { return 2; }
    long closeKey(DelayLoadKey) override { return 0; }
    std::uint32_t moduleFileName(DelayLoadModule, wchar_t *buffer, std::uint32_t size) override
    {
        const std::wstring path = L"/fuzz/fuzz-target";
        if (size <= path.size())
            return 0;
        std::wcscpy(buffer, path.c_str());
        return std::uint32_t(path.size());
    }
    DelayLoadModule loadLibrary(const wchar_t *) override { return this; }
    std::uint32_t systemDirectory(wchar_t *, std::uint32_t) override { return 0; }
    void *procAddress(DelayLoadModule, const char *name) override
    {
        for (std::size_t i = 0; i < m_count; ++i) {
            if (std::strcmp(m_exports[i].name, name) == 0)
                return m_exports[i].address;
        }
        return nullptr;
    }
    bool freeLibrary(DelayLoadModule) override { return true; }

private:
    const Export *m_exports;
    std::size_t m_count;
};

// Makes the library of exports the one the settings client binds.
template<std::size_t Count>
void bindLibrary(const Export (&exports)[Count])
{
    resetDelayLoadingForTesting(std::make_unique<InProcessSystem>(exports, Count));
}

} // namespace FuzzLibrary
