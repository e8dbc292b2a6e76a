// SPDX-License-Identifier: MIT
// Load: a writer commits flyers as fast as it can for a minute while the
// history window shows the list (reliab-loadhost: the plugin in a host of
// its own that measures). The host must stay responsive (its event loop never
// blocked for longer than one rebuild takes), its memory flat while the list
// stays bounded (the writer restarts a table after NH_LOAD_ROWS rows), every
// published list sorted and complete, and the last one the writer's final
// state.
//
// Runs on demand: NH_RUN_ONDEMAND=1; NH_LOAD_SECONDS (60) and NH_LOAD_ROWS (300).

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "accounthelpers.h"

#include <string>

namespace {

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// key=value words of a summary line.
QHash<QString, QString> summaryOf(const QByteArray &output)
{
    QHash<QString, QString> values;
    for (const QByteArray &line : output.split('\n')) {
        if (!line.startsWith("summary "))
            continue;
        for (const QByteArray &word : line.mid(8).split(' ')) {
            const int equals = word.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(word.left(equals)), QString::fromUtf8(word.mid(equals + 1)));
        }
    }
    return values;
}

} // namespace

class TestStoreLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostStaysResponsive();
};

void TestStoreLoad::hostStaysResponsive()
{
    if (qgetenv("NH_RUN_ONDEMAND") != "1")
        QSKIP("runs on demand: NH_RUN_ONDEMAND=1 (scripts/reliability.sh)");
    const int seconds = environmentNumber("NH_LOAD_SECONDS", 60);
    const int rows = environmentNumber("NH_LOAD_ROWS", 300);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    std::string sid;
    QVERIFY(CurrentUserSid().toString(sid));
    const QString userTable = QStringLiteral("NQ_HistoricalUserFlyers.") + QString::fromLatin1(sid.c_str());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), directory.filePath(QStringLiteral("settings.db")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    // Qt's own dispatcher runs the timers after every pass over the posted
    // events; the GLib one only after every second pass, which would double
    // every gap measured.
    environment.insert(QStringLiteral("QT_NO_GLIB"), QStringLiteral("1"));
    // Under LeakSanitizer: Qt's offscreen platform keeps its screen until the process ends.
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=" NH_LSAN_SUPPRESSIONS ":print_suppressions=0"));

    // The host runs through the writer's minute and some seconds after it.
    const int settle = 5;
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setStandardErrorFile(directory.filePath(QStringLiteral("host.log")));
    host.start(QStringLiteral(NH_LOAD_HOST), {QStringLiteral(NH_HISTORY_PLUGIN), QString::number(seconds + settle + 2)});
    QVERIFY(host.waitForStarted());
    QVERIFY2(host.waitForReadyRead(20000), "the host did not show a list");
    QCOMPARE(host.readLine().trimmed(), QByteArray("ready"));

    QProcess writer;
    writer.setProcessEnvironment(environment);
    writer.start(QStringLiteral(NH_RELIAB_WRITER), {QStringLiteral("load"), QString::number(seconds), QString::number(rows), userTable});
    QVERIFY(writer.waitForStarted());
    QVERIFY(writer.waitForFinished((seconds + 30) * 1000));
    QCOMPARE(writer.exitCode(), 0);
    const QList<QByteArray> written = writer.readAllStandardOutput().trimmed().split('\n');
    QVERIFY(written.last().startsWith("done "));
    // The last state of each table: its last "L TABLE GENERATION ROWS" line.
    QHash<QByteArray, QByteArray> finalState;
    for (const QByteArray &line : written) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 4 && words.at(0) == "L")
            finalState.insert(words.at(1), words.at(2) + '/' + words.at(3));
    }

    QVERIFY(host.waitForFinished((settle + 30) * 1000));
    QCOMPARE(host.exitCode(), 0);
    const QByteArray output = host.readAll();
    const QHash<QString, QString> summary = summaryOf(output);
    qInfo("writer: %s commits; host: %s", written.last().mid(5).constData(), output.mid(output.indexOf("summary ")).trimmed().constData());

    QCOMPARE(summary.value(QStringLiteral("violations")), QStringLiteral("0"));
    // The last list is the writer's final state (an empty table shows as -1/0).
    const auto shown = [&](const char *tag, const QByteArray &letter) {
        const QString state = summary.value(QString::fromLatin1(tag));
        const QByteArray expected = finalState.value(letter);
        return state == QString::fromLatin1(expected) || (expected.endsWith("/0") && state.endsWith(QLatin1String("/0")));
    };
    QVERIFY2(shown("common", "c"), qPrintable(summary.value(QStringLiteral("common")) + QLatin1String(" vs ") + QString::fromLatin1(finalState.value("c"))));
    QVERIFY2(shown("user", "u"), qPrintable(summary.value(QStringLiteral("user")) + QLatin1String(" vs ") + QString::fromLatin1(finalState.value("u"))));

    // Responsive: the loop never stood still longer than one publishing takes
    // (the plugin's rebuild and the window's showing, laying out and painting
    // of the list, each at its longest), with a margin for the timer's own
    // lateness on a busy machine; a backlog of rebuilds would hold it for as
    // long as the backlog lasts.
    const double maxGap = summary.value(QStringLiteral("maxGapMs")).toDouble();
    const double cycle = summary.value(QStringLiteral("cycleMs")).toDouble();
    QVERIFY2(maxGap <= cycle + 20.0, qPrintable(QStringLiteral("gap %1 ms, one publishing %2 ms").arg(maxGap).arg(cycle)));

    // Flat memory: after the first ten seconds it grows by no more than a
    // tenth (the list's size is bounded by the writer).
    const double warm = summary.value(QStringLiteral("rssAfterWarmUpKb")).toDouble();
    const double peak = summary.value(QStringLiteral("rssMaxKb")).toDouble();
    QVERIFY2(warm > 0 && peak <= warm * 1.1 + 2048, qPrintable(QStringLiteral("%1 kB after warm-up, %2 kB at most").arg(warm).arg(peak)));
}

QTEST_GUILESS_MAIN(TestStoreLoad)
#include "tst_storeload.moc"
