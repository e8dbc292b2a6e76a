// SPDX-License-Identifier: MIT
#include "historyharness.h"
#include "logcapture.h"

#include <QTemporaryFile>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace History;

namespace {
const QString PluginFile = QStringLiteral(NH_HISTORY_PLUGIN_FILE);

// The search's line: the program's directory (the registry names nothing),
// then the system directory.
QString notFoundLine()
{
#ifdef Q_OS_WIN
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const QStringList directories { QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
                                    QString::fromWCharArray(system, int(length)) };
    const QString fileName = QStringLiteral("vm_kex_settings32.dll");
#else
    const QStringList directories { QCoreApplication::applicationDirPath(), QStringLiteral(NH_SYSTEM_LIBRARY_DIR) };
    const QString fileName = QStringLiteral("libvm_kex_settings32.so");
#endif
    // As the log writes texts: quoted, backslashes escaped.
    QStringList quoted;
    for (QString directory : directories)
        quoted.append('"' + directory.replace('\\', QLatin1String("\\\\")) + '"');
    return QStringLiteral("debug: KEXSettings library \"%1\" not found in (%2)").arg(fileName, quoted.join(", "));
}
}

// The plugin where no settings library can be found: this test lives in a
// directory of its own, the registry stand-in names nothing, and the system
// directory holds none.
class TestHistoryNoLibrary : public QObject
{
    Q_OBJECT

private:
    QPluginLoader loader { PluginFile };
    QTemporaryFile emptyRegistry;
#ifdef Q_OS_WIN
    RegistryUacPolicy registryUac;
#endif

private Q_SLOTS:
    void initTestCase()
    {
#ifdef NH_SYSTEM_LIBRARY_FILE
        if (QFile::exists(QStringLiteral(NH_SYSTEM_LIBRARY_FILE)))
            QSKIP("a settings library is installed in the system directory");
#endif
        QVERIFY(emptyRegistry.open());
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(emptyRegistry.fileName()));
#ifdef Q_OS_WIN
        // As the empty stand-in means elsewhere: User Account Control off.
        QVERIFY(registryUac.set(false));
#endif
    }

    // Initialize fails after the two lines and declares nothing; later the
    // dialog's requests are answered without a settings client, and nothing
    // crashes.
    void runsWithoutTheLibrary()
    {
        PluginRun run;
        LogCapture log;
        QVERIFY(!run.start(loader, 42));
        QCOMPARE(log.lines(),
                 (QStringList { "debug: BasePlugin::Initialize started", "debug: Operator ID is:  42",
                                notFoundLine(), "critical: Failed to delay load KEXSettings",
                                "critical: BasePlugin::Initialize() - Components initialization failed!" }));
        QVERIFY(run.host.declaredVariables().isEmpty());

        // The configuration registration stays, and brings the subscriptions.
        run.host.setConfiguration(QString(), {});
        DELIVER_ALL(run.host);

        // Shown, the dialog gets an empty list rather than nothing.
        log.clear();
        run.setVisible(true);
        DELIVER_ALL(run.host);
        QCOMPARE(run.flyers().userType(), int(QMetaType::QVariantList));
        QVERIFY(run.flyers().toList().isEmpty());
        run.setVisible(false);
        DELIVER_ALL(run.host);
        QCOMPARE(log.lines(), (QStringList { debugLine("dialog is visible"), debugLine("dialog is hidden") }));

        // Clearing tries the elevated client, which cannot open either; the
        // empty registry means User Account Control is off, so the dialog hears.
        log.clear();
        run.fire(Clear);
        run.fire(Yes);
        run.fire(No);
        DELIVER_ALL(run.host);
        QCOMPARE(log.lines(),
                 (QStringList { debugLine("Requested to remove all notifications"),
                                "critical: KEXSettings failed to initialize, error code  1000000 , text:  ",
                                debugLine("Clear failed because ElevatedAdmin couldn't be created, error:  "),
                                criticalLine("missing writeSettings object..."),
                                criticalLine("missing writeSettings object...") }));
        QCOMPARE(run.triggers.fired, QStringList { UacFailed.toString() });
    }
};

QTEST_GUILESS_MAIN(TestHistoryNoLibrary)
#include "tst_historynolibrary.moc"
