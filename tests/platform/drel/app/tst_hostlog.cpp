// SPDX-License-Identifier: MIT
// The host's log against Qt's own handler, through the probe program that
// logs the same lines either way (fixtures/logprobe.cpp).
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString Probe = QStringLiteral(NH_LOG_PROBE);
const QString DrelHost = QStringLiteral(NH_DREL_HOST);
const QString EchoPlugin = QStringLiteral(NH_ECHO_PLUGIN);

struct Run
{
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out; // standard output, or both streams merged
    QByteArray err;
};

Run runProbe(const QStringList &arguments, const QProcessEnvironment &environment, bool merged)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (merged)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Probe, arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestHostLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both streams into one pipe: the bytes and their order as Qt's handler
    // writes them, for every level, pattern and rule.
    void sameBytesAsQt_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("rules");
        const QString typed = QStringLiteral(
            "%{type}|%{category}|%{if-debug}D%{endif}%{if-info}I%{endif}%{if-warning}W%{endif}"
            "%{if-critical}C%{endif}%{if-fatal}F%{endif}%{if-category} [%{category}]%{endif}: %{message}");
        for (const QString &mode : { QStringLiteral("levels"), QStringLiteral("fatal") }) {
            const QByteArray m = mode.toLatin1();
            QTest::newRow(m + ", Qt's pattern") << mode << QString() << QString();
            QTest::newRow(m + ", every level's condition") << mode << typed << QString();
            QTest::newRow(m + ", an empty pattern") << mode << QStringLiteral("%{if-debug}%{endif}") << QString();
            QTest::newRow(m + ", debug lines off") << mode << QString() << QStringLiteral("*.debug=false");
            QTest::newRow(m + ", a category off") << mode << typed << QStringLiteral("probe.category=false");
            QTest::newRow(m + ", info lines off") << mode << QString() << QStringLiteral("*.info=false");
        }
    }
    void sameBytesAsQt()
    {
        QFETCH(QString, mode);
        QFETCH(QString, pattern);
        QFETCH(QString, rules);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!pattern.isNull())
            environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), pattern);
        if (!rules.isNull())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        const Run qt = runProbe({ QStringLiteral("qt"), mode }, environment, true);
        const Run sink = runProbe({ QStringLiteral("sink"), mode }, environment, true);
        const bool fatal = mode == QLatin1String("fatal");
        QCOMPARE(qt.exitStatus, fatal ? QProcess::CrashExit : QProcess::NormalExit);
        QCOMPARE(sink.exitStatus, qt.exitStatus);
        QCOMPARE(sink.exitCode, qt.exitCode);
        QVERIFY(fatal || !qt.out.isEmpty());
        QCOMPARE(sink.out, qt.out);
        // Everything before the fatal line, and the line itself, is written;
        // at a normal end the line logged last. (Windows ends lines in CR LF.)
        QByteArray lines = sink.out;
        lines.replace("\r\n", "\n");
        if (fatal && pattern.isNull() && rules.isNull())
            QVERIFY(lines.contains("line 99\nfatal line 1\n"));
        if (!fatal && rules.isNull() && pattern.isNull())
            QVERIFY(lines.endsWith("after the event loop\n"));
    }

    // The host itself: its debug lines, the printed variable between them, and
    // the plugin's line at the end of the run, in one stream in that order.
    void hostKeepsTheOrderToTheEnd()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(DrelHost, { QStringLiteral("--plugin"), EchoPlugin, QStringLiteral("--set"), QStringLiteral("@Echo:in=2"),
                                  QStringLiteral("--print"), QStringLiteral("@Echo:out") });
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 0);
        QByteArray merged = process.readAll();
        merged.replace("\r\n", "\n");
        QCOMPARE(merged, QByteArray("BasePlugin::Initialize started\n"
                                    "BasePlugin::onEventLoopReady started\n"
                                    "BasePlugin::onEventLoopReady done with result  true\n"
                                    "{\"@Echo:out\":2}\n"
                                    "EchoPlugin destroyed\n"));
    }

    // Nobody reads standard error for two seconds: the host's thread answers
    // every event meanwhile; lines beyond the bound are dropped, counted once
    // there is room again, and the rest arrive in order.
    void stalledReaderBlocksNothing()
    {
#ifdef Q_OS_WIN
        QSKIP("the probe stalls a pipe of its own on POSIX systems only");
#endif
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        const Run run = runProbe({ QStringLiteral("sink"), QStringLiteral("stalled"), QString::number(256 * 1024) },
                                 environment, false);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);

        const QList<QByteArray> out = run.out.split('\n');
        int answered = 0;
        int logged = -1;
        for (const QByteArray &line : out) {
            if (line.startsWith("answered ")) {
                ++answered;
                const int ms = line.mid(9).toInt();
                QVERIFY2(ms < 50, line.constData());
            } else if (line.startsWith("logged ")) {
                logged = line.mid(7).toInt();
            }
        }
        QVERIFY2(answered >= 10, run.out.constData());
        QVERIFY(logged > 0);

        // "line K" in order; each note stands where the lines it counts were.
        static const QRegularExpression note(
            QStringLiteral("^drel-host: (\\d+) log lines dropped: standard error was not read in time$"));
        int next = 0;
        int notes = 0;
        const QList<QByteArray> err = run.err.split('\n');
        QVERIFY(err.last().isEmpty());
        for (int i = 0; i + 1 < err.size(); ++i) {
            const QString line = QString::fromLatin1(err.at(i));
            const QRegularExpressionMatch match = note.match(line);
            if (match.hasMatch()) {
                next += match.captured(1).toInt();
                ++notes;
                continue;
            }
            QCOMPARE(line, QStringLiteral("line %1").arg(next));
            ++next;
        }
        QVERIFY(notes >= 1);
        QCOMPARE(next, logged);
    }
};

QTEST_GUILESS_MAIN(TestHostLog)
#include "tst_hostlog.moc"
