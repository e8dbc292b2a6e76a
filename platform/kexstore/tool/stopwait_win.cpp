// SPDX-License-Identifier: MIT
#include "stopwait.h"

#include <windows.h>

namespace {

HANDLE stopEvent()
{
    // Manual-reset and created unsignalled: once set it stays set, so a stop request that comes
    // before waitForStopRequest() still ends that wait at once.
    static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

BOOL WINAPI onConsoleControl(DWORD)
{
    SetEvent(stopEvent());
    return TRUE;
}

} // namespace

void blockStopRequests()
{
    stopEvent();
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void waitForStopRequest()
{
    WaitForSingleObject(stopEvent(), INFINITE);
}

void requestStop()
{
    SetEvent(stopEvent());
}
