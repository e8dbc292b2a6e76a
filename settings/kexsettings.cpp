// SPDX-License-Identifier: MIT
#include "kexsettings.h"
#include "kexsettings_p.h"
#include "kexsettingstable.h"

#include "kexsettingsapi.h"

#include <QByteArray>
#include <QDebug>
#include <QMessageLogger>
#include <QMetaObject>
#include <QThread>

namespace {

// The codes handed on under their own value, from the list; a code outside
// it is a general failure.
#define KEX_SETTINGS_KEPT_Named(value) value,
#define KEX_SETTINGS_KEPT_Kept(value) value,
#define KEX_SETTINGS_KEPT_Folded(value)
#define KEX_SETTINGS_KEPT(value, name, scope, client, clientName, file, text) KEX_SETTINGS_KEPT_##client(value)
constexpr int keptCodes[] = {KEX_SETTINGS_RESULTS(KEX_SETTINGS_KEPT)};
#undef KEX_SETTINGS_KEPT
#undef KEX_SETTINGS_KEPT_Named
#undef KEX_SETTINGS_KEPT_Kept
#undef KEX_SETTINGS_KEPT_Folded

// Codes mean the same to the library and to the client.
bool isKept(int code)
{
    for (const int kept : keptCodes) {
        if (kept == code)
            return true;
    }
    return false;
}

// Names are bytes to the library. They leave and come back as Latin-1, one
// character per byte, so that every name the library lists or reports can be
// handed back to it as it was. The bytes live as long as the returned array.
inline QByteArray libraryName(const QString &name)
{
    return name.toLatin1();
}

// A name that no setting can have: a character beyond Latin-1 (toLatin1 would
// turn it into "?", naming another setting) or a NUL (the library would see
// only the text before it).
bool namesNoSetting(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() > 0xff || c.unicode() == 0)
            return true;
    }
    return false;
}

inline QString clientName(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

KEXSettingsBase::~KEXSettingsBase() = default;

const char *KEXSettingsBase::lastErrorDescription() const
{
    return KEXSettings::errorDescription(m_lastError);
}

int KEXSettings::mapLibraryCode(int code)
{
    return isKept(code) ? code : int(KEXSettingsResult::GeneralFailure);
}

int KEXSettings::mapToLibraryCode(int code)
{
    return isKept(code) ? code : int(KEX_ERROR_GENERAL);
}

const char *KEXSettings::errorDescription(int code)
{
    return KEXSettingsGetErrorDescription(mapToLibraryCode(code));
}

KEXSettings::KEXSettings(int kind, unsigned operatorId)
    : QObject(nullptr)
    , d(new KEXSettingsPrivate)
{
    static_assert(sizeof(KEXSettingsInitRecord) == 8, "the library expects an 8-byte init record");
    const KEXSettingsInitRecord init = {sizeof(KEXSettingsInitRecord), operatorId};

    int code = KEXSettingsResult::GeneralFailure;
    switch (kind) {
    case UserSettings:
        code = mapLibraryCode(KEXSettingsInitialize(&init, &d->session));
        break;
    case AdminSettings:
        code = mapLibraryCode(KEXSettingsInitializeAdminSettings(&init, &d->session));
        break;
    case ElevatedAdminSettings:
        code = mapLibraryCode(KEXSettingsInitializeElevatedAdminSettings(&init, &d->session));
        // Notifications of an elevated client run on a plain user session beside it.
        if (code == KEXSettingsResult::Success)
            code = mapLibraryCode(KEXSettingsInitialize(&init, &d->userSession));
        break;
    default:
        break;
    }
    setLastError(code);
    if (code != KEXSettingsResult::Success) {
        QMessageLogger().critical() << "KEXSettings failed to initialize, error code " << code
                                    << ", text: " << errorDescription(code);
        return;
    }

    d->notifications = KEXSettingsInitNotifications(d->userSession ? d->userSession : d->session);
    if (!d->notifications) {
        setLastError(KEXSettingsResult::GeneralFailure);
        QMessageLogger().critical() << "KEXSettings failed to initialize notification subsystem, error code "
                                    << int(KEXSettingsResult::GeneralFailure)
                                    << ", text: " << errorDescription(KEXSettingsResult::GeneralFailure);
    }
}

KEXSettings::~KEXSettings()
{
    // Once unregistering returns the library makes no further callback, so no
    // callback can reach this object after the loop; posted calls die with it.
    if (d->notifications) {
        for (auto it = d->observers.cbegin(); it != d->observers.cend(); ++it)
            KEXSettingsUnRegisterChangeNotificationCallback(d->notifications, libraryName(it.key()).constData());
        KEXSettingsUninitNotifications(d->notifications);
        d->notifications = 0;
    }
    if (d->userSession) {
        KEXSettingsUninitialize(d->userSession);
        d->userSession = 0;
    }
    if (d->session) {
        KEXSettingsUninitialize(d->session);
        d->session = 0;
    }
}

int KEXSettings::getTable(const QString &name, std::unique_ptr<KEXSettingsTable> &table)
{
    if (namesNoSetting(name)) {
        table.reset();
        return setLastError(KEXSettingsResult::NotFound);
    }
    KEXHandle handle = 0;
    const int code = setLastError(mapLibraryCode(KEXSettingsGetTable(d->session, libraryName(name).constData(), &handle)));
    if (code != KEXSettingsResult::Success) {
        table.reset();
        return code;
    }
    // The new table exists before the old one goes, so its handle is released after.
    table.reset(new KEXSettingsTable(handle));
    return KEXSettingsResult::Success;
}

int KEXSettings::deleteSetting(const QString &name)
{
    if (namesNoSetting(name))
        return setLastError(KEXSettingsResult::NotFound);
    return setLastError(mapLibraryCode(KEXSettingsDelete(d->session, libraryName(name).constData())));
}

int KEXSettings::enumerateSettings(const QString &prefix, QStringList &names)
{
    names.clear();
    if (namesNoSetting(prefix))
        return setLastError(KEXSettingsResult::Success);
    KEXHandle enumeration = 0;
    const int code = setLastError(mapLibraryCode(
        KEXSettingsEnumerateSettings(d->session, libraryName(prefix).constData(), &enumeration)));
    if (code != KEXSettingsResult::Success)
        return code;
    while (const char *name = KEXSettingsGetNextSettingName(enumeration))
        names.append(clientName(name));
    KEXSettingsCloseEnumeration(enumeration);
    return KEXSettingsResult::Success;
}

int KEXSettings::registerObserver(const QString &name, QObject *receiver, const char *slot)
{
    // The slot macro's text starts with a type digit that is not part of the signature.
    const QByteArray signature = QMetaObject::normalizedSignature(slot).mid(1);
    const int index = receiver ? receiver->metaObject()->indexOfSlot(signature.constData()) : -1;
    if (index < 0) {
        QMessageLogger().critical() << "KEXSettings::registerObserver the method '" << signature
                                    << "' does not exist or is not a slot!";
        return setLastError(KEXSettingsResult::GeneralFailure);
    }

    auto receivers = d->observers.find(name);
    if (receivers == d->observers.end()) {
        const int code = namesNoSetting(name)
            ? int(KEXSettingsResult::NotFound)
            : mapLibraryCode(KEXSettingsRegisterChangeNotificationCallbackExt(
                  d->notifications, libraryName(name).constData(), settingChangeCallback, this));
        if (code != KEXSettingsResult::Success) {
            QMessageLogger().critical() << "KEXSettings::registerObserver failed to register notification for setting "
                                        << name << ", error code " << code << ", text: " << errorDescription(code);
            return setLastError(code);
        }
        receivers = d->observers.insert(name, KEXSettingsReceivers());
    } else {
        const auto entry = receivers->constFind(quintptr(receiver));
        // An entry left by a destroyed receiver at the same address is stale: reuse it.
        if (entry != receivers->constEnd() && entry->receiver)
            return setLastError(KEXSettingsResult::AlreadyObserved);
    }
    receivers->insert(quintptr(receiver), KEXSettingsObserver{receiver, receiver->metaObject()->method(index)});
    return setLastError(KEXSettingsResult::Success);
}

int KEXSettings::unregisterObserver(const QString &name)
{
    const auto receivers = d->observers.find(name);
    if (receivers == d->observers.end()) {
        QMessageLogger().debug() << "KEXSettings::unregisterObserver observed setting not found";
        return setLastError(KEXSettingsResult::NotFound);
    }
    const int code = mapLibraryCode(
        KEXSettingsUnRegisterChangeNotificationCallback(d->notifications, libraryName(name).constData()));
    if (code == KEXSettingsResult::Success)
        d->observers.erase(receivers);
    return setLastError(code);
}

void KEXSettings::onSettingChanged(QString a_name)
{
    auto current = d->observers.constFind(a_name);
    if (current == d->observers.constEnd()) {
        QMessageLogger().debug() << "KEXSettings got notification for settings that doesn't observe";
        return;
    }

    // A slot may register, unregister or even destroy this client: walk a
    // snapshot of the receivers and call only those still registered.
    const KEXSettingsReceivers snapshot = *current;
    const QPointer<KEXSettings> self(this);
    bool first = true;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        if (!first) {
            if (!self)
                return;
            current = d->observers.constFind(a_name);
            if (current == d->observers.constEnd())
                return;
        }
        first = false;
        const auto entry = current->constFind(it.key());
        if (entry == current->constEnd())
            continue;
        const QPointer<QObject> receiver = entry->receiver;
        if (!receiver)
            continue;
        const QMetaMethod method = entry->method;
        if (!method.invoke(receiver.data(), Qt::AutoConnection, Q_ARG(QString, a_name))) {
            QMessageLogger().critical() << "KEXSettings FAILED to invoked method " << method.methodSignature()
                                        << " in thread " << QThread::currentThreadId();
        }
    }
}

void settingChangeCallback(const char *name, void *context)
{
    if (!context)
        return;
    // Runs on a library thread: only post the name to the client's own thread.
    QMetaObject::invokeMethod(static_cast<KEXSettings *>(context), "onSettingChanged", Qt::QueuedConnection,
                              Q_ARG(QString, clientName(name)));
}
