// SPDX-License-Identifier: MIT
// Writers stopped at every one of their writes: kex-settings import and
// add-flyer, and the plugin's clear (drel-host), each run once with the
// crash-point library preloaded to count the calls that write or sync a file
// (its total is taken at run time), then once per point k = 1 .. total,
// killed with SIGKILL right after its k-th such call. After each stop the
// store passes SQLite's integrity check, every table reads whole through the
// library, and the store holds exactly the data it held before the operation
// or exactly the data it holds after it. The clear deletes one table per
// transaction, the common table first and then the per-user tables in listing
// order; a stopped clear leaves the store at one of the states between them.
// NH_SWEEP_FLYERS sets the flyers per table (4 by default), NH_SWEEP_POINTS
// the most points swept per operation (0: all of them; 400 by default), taken
// evenly when an operation has more. NH_SWEEP_EXHAUSTIVE=1 (the on-demand
// run) takes 200 flyers per table and every point.

#include "storetables.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

namespace {

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);
const QString Shim = QStringLiteral(NH_CRASH_POINTS_LIBRARY);
using Reliab::CommonTable;
using Reliab::importFile;
using Reliab::ownTable;
using Reliab::UserPrefix;
// The files of a store: the database, its journals and the signal file.
const QStringList StoreSuffixes {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal"),
                                 QStringLiteral("-notify")};

bool exhaustive()
{
    return qgetenv("NH_SWEEP_EXHAUSTIVE") == "1";
}

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

// The data of the store as SQLite reads it after its own recovery (opened for
// writing, as the next writer opens it): every row of every table, as
// "table: type:hex ...", sorted. A store that does not exist holds none, and
// neither does one whose tables are still empty. integrity is SQLite's check.
bool storeData(const QString &path, QStringList &rows, QString &integrity)
{
    rows.clear();
    integrity = QStringLiteral("ok");
    if (!QFileInfo::exists(path))
        return true;
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db, 5000);
    auto query = [&](const QByteArray &sql, const std::function<void(sqlite3_stmt *)> &row) {
        sqlite3_stmt *statement = nullptr;
        if (ok && sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr) == SQLITE_OK) {
            int step;
            while ((step = sqlite3_step(statement)) == SQLITE_ROW)
                row(statement);
            ok = step == SQLITE_DONE;
        } else {
            ok = false;
        }
        sqlite3_finalize(statement);
    };
    QString check;
    query("PRAGMA integrity_check", [&](sqlite3_stmt *statement) {
        check += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    });
    QList<QByteArray> tables;
    query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", [&](sqlite3_stmt *statement) {
        tables.append(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    });
    for (const QByteArray &table : qAsConst(tables)) {
        query("SELECT * FROM \"" + table + "\"", [&](sqlite3_stmt *statement) {
            QByteArray row = table + ':';
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const int type = sqlite3_column_type(statement, column);
                const void *bytes = sqlite3_column_blob(statement, column);
                row += ' ' + QByteArray::number(type) + ':'
                       + QByteArray(static_cast<const char *>(bytes), sqlite3_column_bytes(statement, column)).toHex();
            }
            rows.append(QString::fromLatin1(row));
        });
    }
    integrity = ok ? check : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_close(db);
    std::sort(rows.begin(), rows.end());
    return ok;
}

} // namespace

// The stores live in memory where the system has it: a killed process loses
// nothing the kernel holds, so the disk adds only the time of its syncs.
QString scratchTemplate()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    const QString base = memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
    return QDir(base).filePath(QStringLiteral("nh-crashpoints-XXXXXX"));
}

class TestCrashPoints : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir {scratchTemplate()};
    int m_flyers = 4;
    int m_maxPoints = 400;

    QString store() const { return m_dir.filePath(QStringLiteral("settings.db")); }
    QString copyOf(const QString &name) const { return m_dir.filePath(QStringLiteral("template/") + name); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), store());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        environment.remove(QStringLiteral("NH_CRASH_AT"));
        environment.remove(QStringLiteral("NH_CRASH_COUNT_FILE"));
        return environment;
    }

    // Runs the command to its end or to its stop: true when it ended by
    // itself with status 0, false when it was killed (crashed is then true)
    // or failed.
    bool run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
             bool *crashed = nullptr)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        const bool finished = process.waitForFinished(60000);
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        if (crashed)
            *crashed = finished && process.exitStatus() == QProcess::CrashExit;
        return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // The environment of a run with the crash-point library preloaded.
    QProcessEnvironment preloaded(const QString &variable, const QString &value) const
    {
        QProcessEnvironment environment = this->environment();
        const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
        environment.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? Shim : Shim + QLatin1Char(':') + preload);
        // Under AddressSanitizer its runtime need not come first.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(" verify_asan_link_order=0"));
        environment.insert(variable, value);
        return environment;
    }

    void removeStore(const QString &path)
    {
        for (const QString &suffix : StoreSuffixes)
            QFile::remove(path + suffix);
    }

    // Puts the store back as it was before the operation.
    void restoreStore()
    {
        removeStore(store());
        for (const QString &suffix : StoreSuffixes) {
            if (QFileInfo::exists(copyOf(QStringLiteral("settings.db")) + suffix))
                QVERIFY(QFile::copy(copyOf(QStringLiteral("settings.db")) + suffix, store() + suffix));
        }
    }

    void keepStoreAsTemplate()
    {
        QVERIFY(QDir().mkpath(copyOf(QString())));
        removeStore(copyOf(QStringLiteral("settings.db")));
        for (const QString &suffix : StoreSuffixes) {
            if (QFileInfo::exists(store() + suffix))
                QVERIFY(QFile::copy(store() + suffix, copyOf(QStringLiteral("settings.db")) + suffix));
        }
    }

    // The states a clear passes through, from the store as it is now: after
    // the common table's deletion, then after each per-user table's, in
    // listing order; each a separate transaction of the library.
    void clearStates(QList<QStringList> &states)
    {
        const QString scratch = m_dir.filePath(QStringLiteral("states.db"));
        removeStore(scratch);
        for (const QString &suffix : StoreSuffixes) {
            if (QFileInfo::exists(store() + suffix))
                QVERIFY(QFile::copy(store() + suffix, scratch + suffix));
        }
        const QByteArray previous = qgetenv("KEX_SETTINGS_STORE");
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(scratch));
        const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
        KEXHandle session = 0;
        QCOMPARE(KEXSettingsInitializeAdminSettings(&init, &session), int32_t(KEX_OK));
        QList<QByteArray> names {CommonTable};
        KEXHandle enumeration = 0;
        QCOMPARE(KEXSettingsEnumerateSettings(session, UserPrefix.constData(), &enumeration), int32_t(KEX_OK));
        while (const char *name = KEXSettingsGetNextSettingName(enumeration))
            names.append(name);
        KEXSettingsCloseEnumeration(enumeration);
        for (const QByteArray &name : qAsConst(names)) {
            QCOMPARE(KEXSettingsDelete(session, name.constData()), int32_t(KEX_OK));
            QStringList rows;
            QString integrity;
            QVERIFY(storeData(scratch, rows, integrity));
            states.append(rows);
        }
        KEXSettingsUninitialize(session);
        qputenv("KEX_SETTINGS_STORE", previous);
        removeStore(scratch);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (exhaustive() && qgetenv("NH_RUN_ONDEMAND") != "1")
            QSKIP("runs on demand: NH_RUN_ONDEMAND=1 (scripts/reliability.sh)");
        QVERIFY(m_dir.isValid());
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(store()));
        QVERIFY2(QFileInfo::exists(Shim), qPrintable(Shim));
        m_flyers = environmentNumber("NH_SWEEP_FLYERS", exhaustive() ? 200 : 4);
        m_maxPoints = environmentNumber("NH_SWEEP_POINTS", exhaustive() ? 0 : 400);
        qInfo("NH_SWEEP_FLYERS=%d NH_SWEEP_POINTS=%d", m_flyers, m_maxPoints);
    }

    void everyPoint_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("filled"); // the store holds flyers before the operation
        const QString file = m_dir.filePath(QStringLiteral("flyers.json"));
        const QStringList tool {Tool};
        QTest::newRow("import") << tool + QStringList {"import", file} << true;
        QTest::newRow("import into a new store") << tool + QStringList {"import", file} << false;
        QTest::newRow("add-flyer")
            << tool + QStringList {"add-flyer", "--title", "t", "--message", QString(300, 'm'), "--time", "2024-01-02T03:04:05"}
            << true;
        QTest::newRow("the plugin's clear")
            << QStringList {Host, "--set", "@NotificationsHistory:visible=true", "--fire", "@NotificationsHistory:clear",
                            "--fire", "@NotificationsHistory\\ClearConfirmation:onYes", "--print", "@NotificationsHistory:flyers"}
            << true;
    }

    void everyPoint()
    {
        QFETCH(QStringList, command);
        QFETCH(bool, filled);
        const QString program = command.takeFirst();
        const bool clear = program == Host;
        const QString tag = QString::fromLatin1(QTest::currentDataTag());

        const QList<QByteArray> tables {CommonTable, ownTable(), UserPrefix + "S-1-22-1-4242", UserPrefix + "S-1-22-1-4243"};
        QFile json(m_dir.filePath(QStringLiteral("flyers.json")));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(importFile(tables, m_flyers));
        json.close();
        removeStore(store());
        if (filled)
            QVERIFY(run(Tool, {QStringLiteral("import"), json.fileName()}, environment()));
        keepStoreAsTemplate();
        if (QTest::currentTestFailed())
            return;

        QStringList before;
        QString integrity;
        QVERIFY(storeData(store(), before, integrity));
        QCOMPARE(integrity, QStringLiteral("ok"));
        QList<QStringList> states;
        if (clear) {
            clearStates(states);
            if (QTest::currentTestFailed())
                return;
        }

        // The run that counts the operation's writes and syncs.
        const QString countFile = m_dir.filePath(QStringLiteral("count"));
        QFile::remove(countFile);
        QVERIFY(run(program, command, preloaded(QStringLiteral("NH_CRASH_COUNT_FILE"), countFile)));
        QFile counts(countFile);
        QVERIFY(counts.open(QIODevice::ReadOnly));
        const QList<QByteArray> numbers = counts.readAll().trimmed().split(' ');
        QCOMPARE(numbers.size(), 3);
        const int total = numbers.at(0).toInt();
        QVERIFY(total > 0);
        QStringList after;
        QVERIFY(storeData(store(), after, integrity));
        QCOMPARE(integrity, QStringLiteral("ok"));
        QVERIFY(after != before);
        if (clear) {
            QVERIFY(!states.isEmpty());
            QCOMPARE(after, states.constLast());
        } else {
            states.append(after);
        }
        states.prepend(before);

        // The points, every one or an even selection of them.
        const int swept = m_maxPoints == 0 ? total : std::min(total, m_maxPoints);
        QMap<int, int> reached; // state index -> stops that left the store there
        int ranToEnd = 0;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < swept; ++i) {
            const int point = swept == total ? i + 1 : int(1 + qint64(i) * (total - 1) / std::max(1, swept - 1));
            restoreStore();
            if (QTest::currentTestFailed())
                return;
            bool crashed = false;
            if (run(program, command, preloaded(QStringLiteral("NH_CRASH_AT"), QString::number(point)), &crashed))
                ++ranToEnd;
            else
                QVERIFY2(crashed, qPrintable(QStringLiteral("point %1: the writer failed by itself").arg(point)));

            QStringList data;
            const bool read = storeData(store(), data, integrity);
            QVERIFY2(read && integrity == QLatin1String("ok"),
                     qPrintable(QStringLiteral("point %1 of %2: integrity check: %3").arg(point).arg(total).arg(integrity)));
            const int state = states.indexOf(data);
            QVERIFY2(state >= 0, qPrintable(QStringLiteral("point %1 of %2: the store holds neither the data before nor after")
                                                .arg(point).arg(total)));
            ++reached[state];
            QMap<QByteArray, uint32_t> found;
            QByteArray error;
            QVERIFY2(Reliab::readTables(found, error),
                     qPrintable(QStringLiteral("point %1 of %2: %3").arg(point).arg(total).arg(QString::fromUtf8(error))));
        }
        QStringList spread;
        for (auto it = reached.cbegin(); it != reached.cend(); ++it) {
            const QString name = it.key() == 0 ? QStringLiteral("before")
                : it.key() == states.size() - 1 ? QStringLiteral("after")
                : QStringLiteral("after deletion %1").arg(it.key());
            spread.append(QStringLiteral("%1 %2").arg(it.value()).arg(name));
        }
        qInfo("%s: %d writes and syncs (%s writes, %s syncs); %d points swept%s in %lld ms: %s%s", qPrintable(tag), total,
              numbers.at(1).constData(), numbers.at(2).constData(), swept, swept == total ? "" : " (evenly chosen)",
              timer.elapsed(), qPrintable(spread.join(QStringLiteral(", "))),
              ranToEnd ? qPrintable(QStringLiteral("; %1 ran to their end").arg(ranToEnd)) : "");
        removeStore(store());
    }
};

QTEST_GUILESS_MAIN(TestCrashPoints)
#include "tst_crashpoints.moc"
