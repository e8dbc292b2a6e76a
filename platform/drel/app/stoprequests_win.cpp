// SPDX-License-Identifier: MIT
#include "stoprequests.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <windows.h>

// Two ways of asking a console program to stop: a console control event,
// whose handler runs on a thread of its own and hands the request to the
// context's thread with a queued call, and a WM_CLOSE message posted to the
// main thread (QProcess::terminate), seen by the event loop.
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

class CloseMessageFilter : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *) override
    {
        const MSG *msg = static_cast<const MSG *>(message);
        if (eventType != "windows_generic_MSG" || msg->hwnd || msg->message != WM_CLOSE)
            return false;
        if (QObject *context = s_context.data())
            QMetaObject::invokeMethod(context, s_onStop, Qt::QueuedConnection);
        return true;
    }
};

} // namespace

void watchStopRequests(QObject *context, std::function<void()> onStop)
{
    s_context = context;
    s_onStop = std::move(onStop);
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    static CloseMessageFilter closeMessages;
    QCoreApplication::instance()->installNativeEventFilter(&closeMessages);
}
