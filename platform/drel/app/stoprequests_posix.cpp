// SPDX-License-Identifier: MIT
#include "stoprequests.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// The signal handler only writes a byte into a socket pair; the event loop
// reads it and calls onStop, outside of any signal handler.
namespace {

int s_signalPipe[2] = { -1, -1 };

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    const ssize_t written = ::write(s_signalPipe[0], &byte, 1);
    (void)written;
}

} // namespace

void watchStopRequests(QObject *context, std::function<void()> onStop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_signalPipe) != 0)
        return;
    ::fcntl(s_signalPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(s_signalPipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(s_signalPipe[0], F_SETFL, O_NONBLOCK);

    auto *notifier = new QSocketNotifier(s_signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onStop]() {
        char bytes[16];
        while (::read(s_signalPipe[1], bytes, sizeof bytes) > 0) {
        }
        onStop();
    });
    ::fcntl(s_signalPipe[1], F_SETFL, O_NONBLOCK);

    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        ::sigaction(signalNumber, &action, nullptr);
}
