#include "delayloadcontext.h"
#include "delayloadtesting.h"
#include "kexsettingsapi.h"

#include <atomic>
#include <cstddef>

// The settings library's functions as this program sees them: each binds the
// library's function of its name on its first call, keeps the address and
// forwards to it. A function that cannot be bound abandons a guarded call with
// the binding's code; outside one it reports the general failure (a null name,
// handle 0) and the next call tries again.

namespace {

enum Import : std::size_t {
    DelayLoadInitialize,
    Initialize,
    InitializeAdminSettings,
    InitializeElevatedAdminSettings,
    Uninitialize,
    InitNotifications,
    UninitNotifications,
    RegisterChangeNotificationCallbackExt,
    UnRegisterChangeNotificationCallback,
    GetTable,
    TableDelete,
    TableGetDimensions,
    TableGetColumnType,
    TableGetValue,
    Delete,
    EnumerateSettings,
    GetNextSettingName,
    CloseEnumeration,
    GetErrorDescription,
    ImportCount
};

const char *const ImportNames[ImportCount] = {
    "KEXSettingsDelayLoadInitialize",
    "KEXSettingsInitialize",
    "KEXSettingsInitializeAdminSettings",
    "KEXSettingsInitializeElevatedAdminSettings",
    "KEXSettingsUninitialize",
    "KEXSettingsInitNotifications",
    "KEXSettingsUninitNotifications",
    "KEXSettingsRegisterChangeNotificationCallbackExt",
    "KEXSettingsUnRegisterChangeNotificationCallback",
    "KEXSettingsGetTable",
    "KEXSettingsTableDelete",
    "KEXSettingsTableGetDimensions",
    "KEXSettingsTableGetColumnType",
    "KEXSettingsTableGetValue",
    "KEXSettingsDelete",
    "KEXSettingsEnumerateSettings",
    "KEXSettingsGetNextSettingName",
    "KEXSettingsCloseEnumeration",
    "KEXSettingsGetErrorDescription",
};

std::atomic<void *> g_addresses[ImportCount];

// The library's function of import, bound now if not yet; null when it cannot be bound.
template <typename Function>
Function bound(Import import)
{
    void *address = g_addresses[import].load(std::memory_order_acquire);
    if (!address) {
        const int result = bindSettingsFunction(ImportNames[import], &address);
        if (result != DelayLoadCalled) {
            abandonGuardedCall(result);
            return nullptr;
        }
        g_addresses[import].store(address, std::memory_order_release);
    }
    return reinterpret_cast<Function>(address);
}

} // namespace

void resetDelayLoadingForTesting(std::unique_ptr<DelayLoadSystem> system)
{
    for (auto &address : g_addresses)
        address.store(nullptr);
    resetDelayLoadContextForTesting(std::move(system));
}

extern "C" {

int32_t KEXSettingsDelayLoadInitialize(void)
{
    const auto function = bound<decltype(&KEXSettingsDelayLoadInitialize)>(DelayLoadInitialize);
    return function ? function() : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsInitialize(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    const auto function = bound<decltype(&KEXSettingsInitialize)>(Initialize);
    return function ? function(init, session) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsInitializeAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    const auto function = bound<decltype(&KEXSettingsInitializeAdminSettings)>(InitializeAdminSettings);
    return function ? function(init, session) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsInitializeElevatedAdminSettings(const KEXSettingsInitRecord *init, KEXHandle *session)
{
    const auto function =
        bound<decltype(&KEXSettingsInitializeElevatedAdminSettings)>(InitializeElevatedAdminSettings);
    return function ? function(init, session) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsUninitialize(KEXHandle session)
{
    const auto function = bound<decltype(&KEXSettingsUninitialize)>(Uninitialize);
    return function ? function(session) : KEX_ERROR_GENERAL;
}

KEXHandle KEXSettingsInitNotifications(KEXHandle session)
{
    const auto function = bound<decltype(&KEXSettingsInitNotifications)>(InitNotifications);
    return function ? function(session) : 0;
}

int32_t KEXSettingsUninitNotifications(KEXHandle notifications)
{
    const auto function = bound<decltype(&KEXSettingsUninitNotifications)>(UninitNotifications);
    return function ? function(notifications) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsRegisterChangeNotificationCallbackExt(KEXHandle notifications, const char *name,
                                                          KEXSettingsChangeCallback callback, void *context)
{
    const auto function =
        bound<decltype(&KEXSettingsRegisterChangeNotificationCallbackExt)>(RegisterChangeNotificationCallbackExt);
    return function ? function(notifications, name, callback, context) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsUnRegisterChangeNotificationCallback(KEXHandle notifications, const char *name)
{
    const auto function =
        bound<decltype(&KEXSettingsUnRegisterChangeNotificationCallback)>(UnRegisterChangeNotificationCallback);
    return function ? function(notifications, name) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsGetTable(KEXHandle session, const char *name, KEXHandle *table)
{
    const auto function = bound<decltype(&KEXSettingsGetTable)>(GetTable);
    return function ? function(session, name, table) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsTableDelete(KEXHandle table)
{
    const auto function = bound<decltype(&KEXSettingsTableDelete)>(TableDelete);
    return function ? function(table) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsTableGetDimensions(KEXHandle table, uint32_t *rows, uint32_t *columns)
{
    const auto function = bound<decltype(&KEXSettingsTableGetDimensions)>(TableGetDimensions);
    return function ? function(table, rows, columns) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsTableGetColumnType(KEXHandle table, uint32_t column, int32_t *type)
{
    const auto function = bound<decltype(&KEXSettingsTableGetColumnType)>(TableGetColumnType);
    return function ? function(table, column, type) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsTableGetValue(KEXHandle table, uint32_t row, uint32_t column, int32_t valueType, void *buffer,
                                 uint32_t *size)
{
    const auto function = bound<decltype(&KEXSettingsTableGetValue)>(TableGetValue);
    return function ? function(table, row, column, valueType, buffer, size) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsDelete(KEXHandle session, const char *name)
{
    const auto function = bound<decltype(&KEXSettingsDelete)>(Delete);
    return function ? function(session, name) : KEX_ERROR_GENERAL;
}

int32_t KEXSettingsEnumerateSettings(KEXHandle session, const char *prefix, KEXHandle *enumeration)
{
    const auto function = bound<decltype(&KEXSettingsEnumerateSettings)>(EnumerateSettings);
    return function ? function(session, prefix, enumeration) : KEX_ERROR_GENERAL;
}

const char *KEXSettingsGetNextSettingName(KEXHandle enumeration)
{
    const auto function = bound<decltype(&KEXSettingsGetNextSettingName)>(GetNextSettingName);
    return function ? function(enumeration) : nullptr;
}

int32_t KEXSettingsCloseEnumeration(KEXHandle enumeration)
{
    const auto function = bound<decltype(&KEXSettingsCloseEnumeration)>(CloseEnumeration);
    return function ? function(enumeration) : KEX_ERROR_GENERAL;
}

const char *KEXSettingsGetErrorDescription(int32_t code)
{
    const auto function = bound<decltype(&KEXSettingsGetErrorDescription)>(GetErrorDescription);
    return function ? function(code) : nullptr;
}

} // extern "C"
