// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingsapi.h"

#include <QMap>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>
#include <QString>

// One receiver of a setting's changes. The guard turns null when the receiver
// is destroyed; the entry then stays and is skipped.
struct KEXSettingsObserver
{
    QPointer<QObject> receiver;
    QMetaMethod method;
};

// Receivers of one setting, in ascending order of their addresses. The key is
// the address taken at registration: it never changes while the entry lives,
// so the order stays sound when a receiver dies and its guard turns null.
using KEXSettingsReceivers = QMap<quintptr, KEXSettingsObserver>;

class KEXSettingsPrivate
{
public:
    KEXHandle session = 0;
    KEXHandle notifications = 0;
    KEXHandle userSession = 0;   // elevated kind only: the plain user session
    QMap<QString, KEXSettingsReceivers> observers;
};
