// SPDX-License-Identifier: MIT
#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop until dialog got a list of `entries` elements; false
// after timeoutMs. Dialog has `entries` (the size of the last list it got),
// `wanted` and `loop`, and quits `loop` when a list of `wanted` arrives.
template<typename Dialog>
bool waitForList(Dialog &dialog, int entries, int timeoutMs)
{
    if (dialog.entries == entries)
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeoutMs);
    dialog.wanted = entries;
    dialog.loop = &loop;
    loop.exec();
    dialog.loop = nullptr;
    return dialog.entries == entries;
}

// Lets queued work run for a while.
inline void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
