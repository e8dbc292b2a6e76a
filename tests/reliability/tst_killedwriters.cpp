// SPDX-License-Identifier: MIT
// Writers killed with SIGKILL at random moments: every writing command of
// kex-settings and the plugin's clear (drel-host). After each kill the store
// passes SQLite's integrity check and every table reads whole (its row count
// and its rows agree); an import is there completely or not at all, in every
// table at once; an interrupted clear, which deletes one table after another,
// is completed by the next one. NH_KILL_ROUNDS sets the number of imports
// killed (200 by default; a tenth of it for each other operation), and
// NH_KILL_SEED the random moments' seed (printed).

#include "reliabsupport.h"
#include "storetables.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <signal.h>

namespace {

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);
using Reliab::CommonTable;
using Reliab::importFile;
using Reliab::ownTable;
using Reliab::UserPrefix;
constexpr int FlyersPerTable = 200;

int roundsFromEnvironment()
{
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("NH_KILL_ROUNDS", &ok);
    return ok && rounds > 0 ? rounds : 200;
}

bool deleteTables(const QList<QByteArray> &tables)
{
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
    KEXHandle session = 0;
    if (KEXSettingsInitializeAdminSettings(&init, &session) != KEX_OK)
        return false;
    bool deleted = true;
    for (const QByteArray &table : tables)
        deleted = deleted && KEXSettingsDelete(session, table.constData()) == KEX_OK;
    KEXSettingsUninitialize(session);
    return deleted;
}

} // namespace

class TestKilledWriters : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_store;
    QRandomGenerator m_random;
    int m_rounds = 200;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), m_store);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        return environment;
    }

    // Runs the command to its end; its exit code.
    int run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForFinished(60000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // How long the command takes from its start to its end, in microseconds.
    qint64 duration(const QString &program, const QStringList &arguments)
    {
        QElapsedTimer timer;
        timer.start();
        run(program, arguments);
        return timer.nsecsElapsed() / 1000;
    }

    // Starts the command and kills it at a random moment up to window
    // microseconds after its start (perhaps after its end); true when it was
    // killed before it ended.
    bool runKilled(const QString &program, const QStringList &arguments, qint64 window)
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        if (!process.waitForStarted())
            return false;
        QThread::usleep(static_cast<unsigned long>(m_random.bounded(int(std::clamp<qint64>(window, 1, 60000000)))));
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished(60000);
        return process.exitStatus() == QProcess::CrashExit;
    }

    // The store is sound: SQLite's check passes and every table reads whole.
    bool checkSound(QMap<QByteArray, uint32_t> &tables, QByteArray &error)
    {
        const QString integrity = Reliab::integrityCheck(m_store);
        if (integrity != QLatin1String("ok")) {
            error = "integrity check: " + integrity.toUtf8();
            return false;
        }
        return Reliab::readTables(tables, error);
    }

    void resetStore(const QString &name)
    {
        m_store = m_dir.filePath(name);
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-notify")})
            QFile::remove(m_store + suffix);
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_store));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_rounds = roundsFromEnvironment();
        bool seeded = false;
        const quint32 seed = quint32(qEnvironmentVariableIntValue("NH_KILL_SEED", &seeded));
        const quint32 used = seeded ? seed : QRandomGenerator::global()->generate();
        m_random.seed(used);
        qInfo("NH_KILL_SEED=%u NH_KILL_ROUNDS=%d", used, m_rounds);
    }

    // One import of three tables, killed m_rounds times: after each kill the
    // three tables hold the same number of whole imports.
    void importAllOrNothing()
    {
        resetStore(QStringLiteral("import.db"));
        const QList<QByteArray> tables {CommonTable, ownTable(), UserPrefix + "S-1-22-1-4242"};
        const QString file = m_dir.filePath(QStringLiteral("import.json"));
        QFile json(file);
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(importFile(tables, FlyersPerTable));
        json.close();
        const QStringList import {QStringLiteral("import"), file};
        // The moments span the whole run, from the start to a little after its end.
        const qint64 window = duration(Tool, import) * 5 / 4;
        int imports = 1; // the run that measured the window
        int killedBefore = 0;
        int killedDuring = 0;
        for (int round = 0; round < m_rounds; ++round) {
            const bool killed = runKilled(Tool, import, window);
            QMap<QByteArray, uint32_t> found;
            QByteArray error;
            QVERIFY2(checkSound(found, error), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(error))));
            const uint32_t rows = found.value(CommonTable);
            for (const QByteArray &table : tables) {
                QVERIFY2(found.value(table) == rows && rows % FlyersPerTable == 0,
                         qPrintable(QStringLiteral("round %1: %2 has %3 rows, %4 %5").arg(round).arg(QString::fromLatin1(table))
                                        .arg(found.value(table)).arg(QString::fromLatin1(CommonTable)).arg(rows)));
            }
            const int now = int(rows / FlyersPerTable);
            QVERIFY(now == imports || now == imports + 1);
            if (killed && now == imports)
                ++killedBefore;
            else if (killed)
                ++killedDuring;
            imports = now;
            // A small store keeps every round's check quick.
            if (imports > 0) {
                QVERIFY(deleteTables(tables));
                imports = 0;
            }
        }
        qInfo("%d kills: %d left the store as before, %d after the import (the commit had landed); %d imports ran to the end",
              m_rounds, killedBefore, killedDuring, m_rounds - killedBefore - killedDuring);
    }

    // Every other writing command, and the plugin's clear: the store stays
    // sound, and a clear run to its end after an interrupted one removes every
    // history table.
    void everyWriteOperation_data()
    {
        QTest::addColumn<QStringList>("program");
        const QStringList tool {Tool};
        QTest::newRow("add-flyer") << tool + QStringList {"add-flyer", "--title", "t", "--message", QString(500, 'm')};
        QTest::newRow("add-flyer --user") << tool + QStringList {"add-flyer", "--user", "--title", "t"};
        QTest::newRow("delete") << tool + QStringList {"delete", QString::fromLatin1(CommonTable)};
        QTest::newRow("policy deny-elevation on") << tool + QStringList {"policy", "deny-elevation", "on"};
        QTest::newRow("policy deny-elevation off") << tool + QStringList {"policy", "deny-elevation", "off"};
        QTest::newRow("the plugin's clear")
            << QStringList {Host, "--set", "@NotificationsHistory:visible=true", "--fire", "@NotificationsHistory:clear",
                            "--fire", "@NotificationsHistory\\ClearConfirmation:onYes", "--print", "@NotificationsHistory:flyers"};
    }
    void everyWriteOperation()
    {
        QFETCH(QStringList, program);
        const QString executable = program.takeFirst();
        const bool clear = executable == Host;
        resetStore(QStringLiteral("write-%1.db").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        const QList<QByteArray> tables {CommonTable, ownTable(), UserPrefix + "S-1-22-1-4242", UserPrefix + "S-1-22-1-4243",
                                        UserPrefix + "S-1-22-1-4244"};
        const QString file = m_dir.filePath(QStringLiteral("fill.json"));
        QFile json(file);
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(importFile(tables, FlyersPerTable));
        json.close();
        auto fill = [&] { return run(Tool, {QStringLiteral("import"), file}); };

        QCOMPARE(fill(), 0);
        const qint64 window = duration(executable, program) * 5 / 4;
        const int rounds = std::max(1, m_rounds / 10);
        for (int round = 0; round < rounds; ++round) {
            QMap<QByteArray, uint32_t> before;
            QByteArray error;
            QVERIFY2(Reliab::readTables(before, error), error.constData());
            if (clear ? before.isEmpty() : !before.contains(CommonTable)) {
                QCOMPARE(fill(), 0);
                QVERIFY2(Reliab::readTables(before, error), error.constData());
            }
            runKilled(executable, program, window);
            QMap<QByteArray, uint32_t> after;
            QVERIFY2(checkSound(after, error), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(error))));
            // A table is there as before, or gone, or (adding) grown by the row added.
            for (auto table = after.cbegin(); table != after.cend(); ++table) {
                const bool grown = !clear && table.value() == before.value(table.key()) + 1;
                QVERIFY2(table.value() == before.value(table.key()) || grown || !before.contains(table.key()),
                         qPrintable(QStringLiteral("round %1: %2 has %3 rows, before %4").arg(round)
                                        .arg(QString::fromLatin1(table.key())).arg(table.value()).arg(before.value(table.key()))));
            }
            if (clear) {
                for (auto table = after.cbegin(); table != after.cend(); ++table)
                    QVERIFY(before.contains(table.key()));
                // The next clear completes what the interrupted one left.
                QCOMPARE(run(executable, program), 0);
                QVERIFY2(Reliab::readTables(after, error), error.constData());
                QCOMPARE(after.keys(), QList<QByteArray>());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestKilledWriters)
#include "tst_killedwriters.moc"
