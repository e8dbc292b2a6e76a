// SPDX-License-Identifier: MIT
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
#define KEX_IMPORT_ENUM(result, name, parameters, arguments) name,
    KEX_SETTINGS_FUNCTIONS(KEX_IMPORT_ENUM)
#undef KEX_IMPORT_ENUM
    ImportCount
};

const char *const ImportNames[ImportCount] = {
#define KEX_IMPORT_NAME(result, name, parameters, arguments) "KEXSettings" #name,
    KEX_SETTINGS_FUNCTIONS(KEX_IMPORT_NAME)
#undef KEX_IMPORT_NAME
};

std::atomic<void *> g_addresses[ImportCount];

// What a function that cannot be bound reports: the general failure, a null name or handle 0.
template <typename Result>
Result unboundResult()
{
    return Result{};
}

template <>
int32_t unboundResult<int32_t>()
{
    return KEX_ERROR_GENERAL;
}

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

#define KEX_IMPORT_STUB(result, name, parameters, arguments) \
    result KEXSettings##name parameters \
    { \
        const auto function = bound<decltype(&KEXSettings##name)>(name); \
        return function ? function arguments : unboundResult<result>(); \
    }
KEX_SETTINGS_FUNCTIONS(KEX_IMPORT_STUB)
#undef KEX_IMPORT_STUB

} // extern "C"
