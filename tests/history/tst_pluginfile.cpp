#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString PluginFile = QFileInfo(QStringLiteral(NH_HISTORY_PLUGIN_FILE)).absoluteFilePath();

QString findTool(const QString &name, const QStringList &extraPaths = {})
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, extraPaths);
    return path;
}

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

} // namespace

// The built file as other tools see it.
class TestPluginFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exportsBothEntries()
    {
        const QString nm = findTool(QStringLiteral("nm"));
        if (nm.isEmpty())
            QSKIP("nm is not installed");
        const QByteArray symbols = run(nm, { QStringLiteral("-D"), QStringLiteral("--defined-only"), PluginFile });
        QStringList entries;
        for (const QByteArray &line : symbols.split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() == 3 && fields.at(1) == "T" && fields.at(2).startsWith("qt_plugin_"))
                entries.append(QString::fromLatin1(fields.at(2)));
        }
        entries.sort();
        QCOMPARE(entries, (QStringList { "qt_plugin_instance", "qt_plugin_query_metadata" }));
    }

    // Qt 5.15 writes its own "archreq" and its own version, and no
    // "MetaData" without a metadata file.
    void qtPluginInfoReadsTheMetaData()
    {
        const QString tool = findTool(QStringLiteral("qtplugininfo"), { QStringLiteral("/usr/lib/qt5/bin") });
        if (tool.isEmpty())
            QSKIP("qtplugininfo is not installed (Debian: qttools5-dev-tools)");
        const QJsonObject metaData = QJsonDocument::fromJson(run(tool, { QStringLiteral("--full-json"), PluginFile })).object();
        QStringList keys = metaData.keys();
        QCOMPARE(keys, (QStringList { "IID", "archreq", "className", "debug", "version" }));
        QCOMPARE(metaData.value("IID").toString(), QStringLiteral("com.velmora.kex.flyer.NotificationsHistoryPlugin"));
        QCOMPARE(metaData.value("className").toString(), QStringLiteral("NotificationsHistoryPlugin"));
        QCOMPARE(metaData.value("version").toInt(), (QT_VERSION_MAJOR << 16) | (QT_VERSION_MINOR << 8));
#ifdef QT_NO_DEBUG
        QCOMPARE(metaData.value("debug").toBool(), false);
#else
        QCOMPARE(metaData.value("debug").toBool(), true);
#endif
        QVERIFY(metaData.value("archreq").isDouble());
    }
};

QTEST_GUILESS_MAIN(TestPluginFile)
#include "tst_pluginfile.moc"
