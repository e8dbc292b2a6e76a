// SPDX-License-Identifier: MIT
#include "stopwait.h"

#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t stopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

void blockStopRequests()
{
    // Threads started later inherit the mask, so the signal reaches sigwait().
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void waitForStopRequest()
{
    const sigset_t signals = stopSignals();
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
}

void requestStop()
{
    // To the process, so that the thread in sigwait() takes it.
    kill(getpid(), SIGTERM);
}
