#pragma once

#include <functional>

class QObject;

// Calls onStop on context's thread, from its event loop, when the process is
// asked to stop: SIGINT, SIGTERM or SIGHUP on POSIX systems, a console
// control event (Ctrl+C, Ctrl+Break, closing the console) on Windows.
// Install once; context must outlive the event loop.
void watchStopRequests(QObject *context, std::function<void()> onStop);
