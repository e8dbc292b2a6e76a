// SPDX-License-Identifier: MIT
#include "watcher.h"

#include "store.h"
#include "storeplatform.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace KexStore {

namespace {

using Clock = std::chrono::steady_clock;

// A write to the database files without a writer's signal (a writer that died
// between its commit and the signal) is looked at again after this delay.
constexpr auto RecheckDelay = std::chrono::milliseconds(100);
// After a failed look, or when the directory cannot be watched any more.
constexpr auto RetryDelay = std::chrono::milliseconds(250);
// The latest change at the start is not known yet.
constexpr int64_t UnknownStart = -1;

struct Registration
{
    KEXSettingsChangeCallback callback;
    void *context;
};

} // namespace

struct Watcher::State
{
    std::unique_ptr<Store> store;     // used by the watcher thread only
    std::string storePath;
    std::thread thread;
    std::thread::id threadId;

    std::mutex mutex;                 // guards everything below
    std::condition_variable callbackDone;
    std::condition_variable stopRequested;
    std::unique_ptr<KexStorePlatform::ChangeWaiter> waiter;
    std::map<std::string, Registration> registrations;
    bool stopping = false;
    bool running = false;             // a callback runs for runningName
    std::string runningName;

    void run(int64_t lastSeen);
    // Looks at the store once and calls back; false when the look failed.
    bool dispatch(int64_t &lastSeen);
    // Without a waiter: sleeps on the condition variable, woken by stop.
    void sleepWithoutWaiter(Clock::duration duration);
};

std::unique_ptr<Watcher> Watcher::start(const std::string &storePath, bool readOnly, std::string &failure)
{
    auto state = std::make_shared<State>();
    state->storePath = storePath;
    // The watcher thread never waits for a lock: a busy look is retried.
    if (Store::open(storePath, readOnly, false, state->store, failure) != KEX_OK)
        return nullptr;
    bool refused = false;
    // The store's own folder and files, not a link's.
    state->waiter = KexStorePlatform::ChangeWaiter::create(state->store->file(), failure, refused);
    if (!state->waiter) {
        if (refused)
            return nullptr;
        // The system gives no watch (all inotify instances in use, say): the
        // thread looks every RetryDelay instead, and tries to watch again.
        logLine("warning: " + failure + "; looking for changes every "
                + std::to_string(std::chrono::milliseconds(RetryDelay).count()) + " ms instead");
        failure.clear();
    }
    // Changes before the start are not reported. A store locked by another
    // process leaves the start unknown (UnknownStart) until the first look.
    int64_t lastSeen = UnknownStart;
    const int32_t latest = state->store->latestChange(lastSeen);
    if (latest == KEX_ERROR_BUSY) {
        lastSeen = UnknownStart;
    } else if (latest != KEX_OK) {
        failure = state->store->failure();
        return nullptr;
    }

    // The thread holds the state too, so that it can outlive a watcher deleted
    // from inside a callback.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->thread = std::thread([state, lastSeen] { state->run(lastSeen); });
    state->threadId = state->thread.get_id();
    return std::unique_ptr<Watcher>(new Watcher(state));
}

Watcher::Watcher(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

Watcher::~Watcher()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        if (m_state->waiter)
            m_state->waiter->wake();
        m_state->stopRequested.notify_all();
    }
    if (std::this_thread::get_id() == m_state->threadId)
        m_state->thread.detach();
    else
        m_state->thread.join();
}

int32_t Watcher::registerCallback(const std::string &name, KEXSettingsChangeCallback callback, void *context)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->registrations.emplace(name, Registration {callback, context}).second)
        return KEX_ERROR_ALREADY_EXISTS;
    return KEX_OK;
}

int32_t Watcher::unregisterCallback(const std::string &name)
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (m_state->registrations.erase(name) == 0)
        return KEX_ERROR_NOT_FOUND;
    if (std::this_thread::get_id() != m_state->threadId) {
        m_state->callbackDone.wait(lock, [this, &name] {
            return !m_state->running || m_state->runningName != name;
        });
    }
    return KEX_OK;
}

void Watcher::State::run(int64_t lastSeen)
{
    bool recheckArmed = lastSeen == UnknownStart;
    Clock::time_point recheckAt = Clock::now() + RetryDelay;
    for (;;) {
        unsigned events = KexStorePlatform::ChangeWaiter::Nothing;
        bool haveWaiter;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            haveWaiter = waiter != nullptr;
        }
        if (haveWaiter) {
            int timeoutMs = -1;
            if (recheckArmed) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(recheckAt - Clock::now()).count();
                timeoutMs = left > 0 ? static_cast<int>(left) : 0;
            }
            // Only this thread replaces the waiter, so it stays valid while waiting.
            events = waiter->wait(timeoutMs);
        } else {
            sleepWithoutWaiter(RetryDelay);
            events = KexStorePlatform::ChangeWaiter::Signalled | KexStorePlatform::ChangeWaiter::Failed;
        }

        if (events & KexStorePlatform::ChangeWaiter::Failed) {
            // The directory went away or the queue broke: start watching anew,
            // or look every RetryDelay until that works.
            std::string failure;
            bool refused = false;
            std::string file;
            std::unique_ptr<KexStorePlatform::ChangeWaiter> replacement;
            if (KexStorePlatform::locateStore(storePath, file, failure))
                replacement = KexStorePlatform::ChangeWaiter::create(file, failure, refused);
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            waiter = std::move(replacement);
            events |= KexStorePlatform::ChangeWaiter::Signalled;
        }
        if (events == KexStorePlatform::ChangeWaiter::Woken)
            continue;

        const bool timedOut = events == KexStorePlatform::ChangeWaiter::Nothing;
        if (timedOut && !(recheckArmed && Clock::now() >= recheckAt))
            continue;
        if (timedOut)
            recheckArmed = false;
        if ((events & KexStorePlatform::ChangeWaiter::StoreWritten) && !recheckArmed) {
            recheckArmed = true;
            recheckAt = Clock::now() + RecheckDelay;
        }
        bool looked = false;
        try {
            looked = dispatch(lastSeen);
        } catch (...) {
            // Out of memory while reading the changes: look again later.
        }
        if (!looked && !recheckArmed) {
            recheckArmed = true;
            recheckAt = Clock::now() + RetryDelay;
        }
    }
}

bool Watcher::State::dispatch(int64_t &lastSeen)
{
    std::vector<std::string> names;
    int64_t latest = lastSeen;
    std::unique_lock<std::mutex> lock(mutex, std::defer_lock);
    const uint64_t switches = store->switches();
    bool everyName = lastSeen == UnknownStart;
    if (!everyName) {
        if (store->changesSince(lastSeen, names, latest) != KEX_OK)
            return false;
        everyName = store->switches() != switches;
    }
    if (everyName) {
        // Started while the store was locked, or the file at the path is
        // another one now (or none), whose sequence is its own: which names
        // changed is not known, so every registered one is reported once.
        names.clear();
        if (store->latestChange(latest) != KEX_OK) {
            lastSeen = UnknownStart;
            return false;
        }
        lock.lock();
        for (const auto &registration : registrations)
            names.push_back(registration.first);
    } else {
        lock.lock();
    }
    lastSeen = latest;

    for (const std::string &name : names) {
        if (stopping)
            return true;
        const auto found = registrations.find(name);
        if (found == registrations.end())
            continue;
        const Registration registration = found->second;
        running = true;
        runningName = name;
        lock.unlock();
        registration.callback(name.c_str(), registration.context);
        lock.lock();
        running = false;
        callbackDone.notify_all();
    }
    return true;
}

void Watcher::State::sleepWithoutWaiter(Clock::duration duration)
{
    std::unique_lock<std::mutex> lock(mutex);
    stopRequested.wait_for(lock, duration, [this] { return stopping; });
}

} // namespace KexStore
