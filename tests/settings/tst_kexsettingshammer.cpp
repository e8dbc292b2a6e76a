// SPDX-License-Identifier: MIT
// Library threads firing change callbacks without pause while the client
// registers and unregisters over and over and is finally destroyed.
// KEX_HAMMER_THREADS and KEX_HAMMER_CYCLES set the size (default 2 x 2000).

#include "kexfixture.h"
#include "librarysetup.h"

#include "kexsettings.h"

#include <QtTest>

#include <memory>

namespace {

int sizeFromEnvironment(const char *variable, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok && value > 0 ? value : fallback;
}

// Counts the expected debug line of late notifications and keeps every other line.
struct LogCounter
{
    static LogCounter *&current()
    {
        static LogCounter *counter = nullptr;
        return counter;
    }
    static void handler(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        LogCounter *counter = current();
        if (text == QLatin1String("KEXSettings got notification for settings that doesn't observe"))
            ++counter->lateNotifications;
        else
            counter->others.append(text);
    }
    LogCounter()
    {
        current() = this;
        previous = qInstallMessageHandler(&LogCounter::handler);
    }
    ~LogCounter()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    int lateNotifications = 0;
    QStringList others;
    QtMessageHandler previous = nullptr;
};

} // namespace

// Checks on every call that its name is registered at that moment, on the client's thread.
class HammerReceiver : public QObject
{
    Q_OBJECT
public:
    explicit HammerReceiver(const QSet<QString> &registered)
        : m_registered(registered)
    {
    }
    int calls = 0;
    int violations = 0;

public Q_SLOTS:
    void onChanged(const QString &name)
    {
        ++calls;
        if (!m_registered.contains(name) || QThread::currentThread() != thread())
            ++violations;
    }

private:
    const QSet<QString> &m_registered;
};

class TestKexSettingsHammer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void registerUnregisterUnderFire();
};

void TestKexSettingsHammer::initTestCase()
{
    QVERIFY(KexFixture::load());
    QVERIFY(prepareSettingsLibrary());
    KexFixture::reset();
    KexFixture::setCallLogEnabled(false);
}

void TestKexSettingsHammer::registerUnregisterUnderFire()
{
    const int threads = sizeFromEnvironment("KEX_HAMMER_THREADS", 2);
    const int cycles = sizeFromEnvironment("KEX_HAMMER_CYCLES", 2000);
    const char *const slot = "1onChanged(QString)";
    const QStringList names{QStringLiteral("hammer.a"), QStringLiteral("hammer.b"), QStringLiteral("hammer.c")};

    QSet<QString> registered;
    HammerReceiver first(registered);
    HammerReceiver second(registered);
    auto log = std::make_unique<LogCounter>();
    auto client = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 42);
    QCOMPARE(client->lastError(), 0);

    KexFixture::startFiring(threads, 0);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const QString &name = names.at(cycle % names.size());
        QCOMPARE(client->registerObserver(name, &first, slot), 0);
        registered.insert(name);
        QCOMPARE(client->registerObserver(name, &second, slot), 0);
        if (cycle % 5 == 0)
            QCOMPARE(client->registerObserver(name, &first, slot), 7);
        QCoreApplication::processEvents();
        QCOMPARE(client->unregisterObserver(name), 0);
        registered.remove(name);
        // Every other cycle the notifications queued meanwhile arrive late.
        if (cycle % 2)
            QCoreApplication::processEvents();
    }

    // Destroyed while observing, under fire: both receivers have been called
    // by then, whatever share of the cycles the firing threads got.
    for (const QString &name : names) {
        QCOMPARE(client->registerObserver(name, &first, slot), 0);
        QCOMPARE(client->registerObserver(name, &second, slot), 0);
        registered.insert(name);
    }
    const int callsBefore = first.calls;
    const int secondCallsBefore = second.calls;
    QTRY_VERIFY(first.calls > callsBefore);
    QTRY_VERIFY(second.calls > secondCallsBefore);
    client.reset();
    registered.clear();
    QCOMPARE(KexFixture::registrationCount(), 0);
    const int callsAtDestruction = first.calls + second.calls;
    const uint64_t fired = KexFixture::stopFiring();
    QCoreApplication::processEvents();

    QCOMPARE(first.calls + second.calls, callsAtDestruction);
    QCOMPARE(first.violations, 0);
    QCOMPARE(second.violations, 0);
    QCOMPARE(log->others, QStringList());
    const int lateNotifications = log->lateNotifications;
    log.reset();
    qInfo("%d threads x %d cycles: %llu callbacks, %d + %d slot calls, %d late notifications", threads, cycles,
          static_cast<unsigned long long>(fired), first.calls, second.calls, lateNotifications);
}

QTEST_GUILESS_MAIN(TestKexSettingsHammer)
#include "tst_kexsettingshammer.moc"
