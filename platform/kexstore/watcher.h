// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingsapi.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KexStore {

// One notification handle: a thread of its own that sleeps until the store's
// files change (no polling), reads which names were committed since it last
// looked, and calls the callbacks registered for them. Changes that land
// between two looks are folded into one call per name; the latest is never
// missed, because every look covers all commits up to it.
//
// Thread contract: registerCallback, unregisterCallback and the destructor may
// be called from any thread, also from inside a callback. Once
// unregisterCallback returns, no call for that name starts; a call running on
// the watcher thread is waited for, unless unregisterCallback is called from
// that thread (from inside a callback), which would otherwise wait for itself.
class Watcher
{
public:
    // Null, with failure naming the file and the cause, when the store cannot
    // be opened or its directory cannot be watched. Needs no lock: on a store
    // that another process holds locked it starts, looks again every 250 ms,
    // and at its first look reports every name registered by then once.
    static std::unique_ptr<Watcher> start(const std::string &storePath, bool readOnly, std::string &failure);
    // Stops and joins the thread; from inside a callback the thread is left to
    // end by itself once that callback returns, and calls nothing more.
    ~Watcher();
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // KEX_ERROR_ALREADY_EXISTS when the name is registered on this handle.
    int32_t registerCallback(const std::string &name, KEXSettingsChangeCallback callback, void *context);
    // KEX_ERROR_NOT_FOUND when the name is not registered.
    int32_t unregisterCallback(const std::string &name);

private:
    struct State;
    explicit Watcher(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace KexStore
