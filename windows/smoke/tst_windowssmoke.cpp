// SPDX-License-Identifier: MIT
#include <QtTest>

#include <QCoreApplication>
#include <QObject>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

namespace {

const char logLineOption[] = "--log-line";
const char logLine[] = "windows smoke: a log line";

// Receives queued calls; records the thread that ran each one.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Counts the sum of the values passed, not the number of calls: with 7 sent, one delivery
    // gives 7 and a duplicate would give 14.
    std::atomic<int> calls{0};
    std::atomic<Qt::HANDLE> callThread{nullptr};

public slots:
    void onPing(int value)
    {
        callThread = QThread::currentThreadId();
        calls += value;
    }
};

} // namespace

class WindowsSmokeTest : public QObject
{
    Q_OBJECT

private slots:
    void queuedCallFromSecondThread_data();
    void queuedCallFromSecondThread();
    void logLinesReachStandardError();
};

void WindowsSmokeTest::queuedCallFromSecondThread_data()
{
    QTest::addColumn<bool>("useStdThread");
    QTest::newRow("std::thread") << true;
    QTest::newRow("QThread") << false;
}

// Runs once per data row, so both kinds of thread post to a receiver that lives on the test
// thread.
void WindowsSmokeTest::queuedCallFromSecondThread()
{
    QFETCH(bool, useStdThread);
    Receiver receiver;
    std::atomic<bool> posted{false};
    const std::function<void()> post = [&] {
        // The slot is looked up by name at run time. If onPing is renamed or is no longer a slot,
        // this still compiles but returns false, leaving posted false.
        posted = QMetaObject::invokeMethod(&receiver, "onPing", Qt::QueuedConnection, Q_ARG(int, 7));
    };

    if (useStdThread) {
        std::thread thread(post);
        thread.join();
    } else {
        QScopedPointer<QThread> thread(QThread::create(post));
        thread->start();
        QVERIFY(thread->wait(10000));
    }

    QVERIFY(posted);
    // Queued: nothing runs until this thread's event loop does.
    QCOMPARE(receiver.calls.load(), 0);
    // Spins the event loop until the queued call arrives, taking calls from 0 to 7, or a timeout
    // fails the test.
    QTRY_COMPARE(receiver.calls.load(), 7);
    // A direct call would have stored the second thread's id here.
    QCOMPARE(receiver.callThread.load(), QThread::currentThreadId());
}

void WindowsSmokeTest::logLinesReachStandardError()
{
    // The child must set the switch itself, not inherit it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_FORCE_STDERR_LOGGING"));
    QProcess child;
    child.setProcessEnvironment(environment);
    // Starts this same executable again; the option makes main log one line and exit instead of
    // running the tests, which would start further children.
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(logLineOption)});
    QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Trimming drops the line ending; any other extra output on standard error fails the
    // comparison.
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardError()).trimmed(), QString::fromLatin1(logLine));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Must come before qExec, which would parse the option as one of its own arguments.
    if (argc > 1 && qstrcmp(argv[1], logLineOption) == 0) {
        // The child of logLinesReachStandardError: one line through the Qt log.
        qSetMessagePattern(QStringLiteral("%{message}"));
        qDebug("%s", logLine);
        return 0;
    }
    WindowsSmokeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowssmoke.moc"
