// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

// The behaviour of change observers that is the same whatever library stands
// behind the client. A derived test supplies the library: it prepares a fresh
// one before each test and makes changes from outside the client's thread.
class ObserverBehaviour : public QObject
{
    Q_OBJECT
protected:
    // Before each test, with no client alive.
    virtual void prepare() = 0;
    // Changes the setting name from another thread or process.
    virtual void change(const QString &name) = 0;
    // A setting name that exists and can be changed.
    virtual QString settingName() const = 0;

private Q_SLOTS:
    void init();

    void changeReachesSlotOnClientThread();
    void twoReceiversInAddressOrder();
    void sameReceiverTwiceIsSevenAndCalledOnce();
    void destroyedReceiverSkippedSilently();
    void queuedChangeAfterUnregisterOnlyLogs();
};
