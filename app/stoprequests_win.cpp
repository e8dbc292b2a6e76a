#include "stoprequests.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <windows.h>

// The console control handler runs on a thread of its own; it hands the
// request to the context's thread with a queued call.
namespace {

QPointer<QObject> s_context;
std::function<void()> s_onStop;

BOOL WINAPI onConsoleControl(DWORD)
{
    QObject *context = s_context.data();
    if (!context)
        return FALSE;
    QMetaObject::invokeMethod(context, s_onStop, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

void watchStopRequests(QObject *context, std::function<void()> onStop)
{
    s_context = context;
    s_onStop = std::move(onStop);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}
