// SPDX-License-Identifier: MIT
#include "baseplugin.h"
#include "historyharness.h"
#include "iplugin.h"
#include "logcapture.h"
#include "recordinghost.h"

#include <QCborMap>
#include <QCborValue>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QtTest>

namespace {

// Checks the built plugin library from the outside in: its metadata, its single instance, its
// casts and slots, and then its start-up and configuration against a recording host. The loader
// and the plain library handle name the same file, so Qt's view and the raw exports can be
// compared. Qt Test runs the slots in the order they are declared, and the metadata tests need
// that, since the first of them requires that nothing is loaded yet. Tests that take an object
// from newInstance() delete it at their end, so that the next one starts with a fresh plugin.
const QString PluginFile = QStringLiteral(NH_HISTORY_PLUGIN_FILE);
// Packs the version as the metadata stores it, major from bit 16 and minor from bit 8, with the
// patch byte left 0: major 1 and minor 2 would give 0x010200, or 66048.
constexpr int QtVersionAsWritten = (QT_VERSION_MAJOR << 16) | (QT_VERSION_MINOR << 8);
#ifdef QT_NO_DEBUG
// This is the test's own build mode, compared below with the flag in the plugin, so both must be
// built the same way.
constexpr bool DebugBuild = false;
#else
constexpr bool DebugBuild = true;
#endif

} // namespace

class TestHistoryPlugin : public QObject
{
    Q_OBJECT

private:
    // Every client of the test opens this store.
    TemporaryStore store;
    QPluginLoader loader { PluginFile };
    // Resolves the exported C functions directly, which QPluginLoader does not offer.
    QLibrary library { PluginFile };

    // Loads the library if needed. It creates an object only when none is alive; otherwise the
    // existing one comes back. On failure the loader's error is logged and null returned, which
    // callers have to check.
    QObject *newInstance()
    {
        QObject *instance = loader.instance();
        if (!instance)
            qWarning() << loader.errorString();
        return instance;
    }

private Q_SLOTS:
    // These two come first: no instance exists yet.
    void metaDataThroughTheLoader()
    {
        const QJsonObject metaData = loader.metaData();
        QVERIFY(!loader.isLoaded()); // read from the file, nothing created
        QCOMPARE(metaData.value("IID").toString(), QStringLiteral("com.velmora.kex.flyer.NotificationsHistoryPlugin"));
        QCOMPARE(metaData.value("className").toString(), QStringLiteral("NotificationsHistoryPlugin"));
        QCOMPARE(metaData.value("version").toInt(), QtVersionAsWritten);
        QCOMPARE(metaData.value("debug").toBool(), DebugBuild);
        // Only the kind of value is checked, not the number itself.
        QVERIFY(metaData.value("archreq").isDouble());
        // No metadata file: no "MetaData" key, which reads as an empty object.
        QVERIFY(!metaData.contains("MetaData"));
        QVERIFY(metaData.value("MetaData").toObject().isEmpty());
    }

    // The block starts with 12 bytes of marker text, then 4 header bytes, then the CBOR map from
    // byte 16 on. The export gives no length, so the test has to find the end of the map itself.
    void metaDataThroughTheExport()
    {
        using Query = const char *(*)();
        const auto query = reinterpret_cast<Query>(library.resolve("qt_plugin_query_metadata"));
        QVERIFY2(query, qPrintable(library.errorString()));
        const char *block = query();
        QCOMPARE(QByteArray(block, 12), QByteArray("QTMETADATA !"));
        // Unsigned bytes, so that the comparisons with int cannot see a negative value.
        const auto *header = reinterpret_cast<const uchar *>(block + 12);
        QCOMPARE(int(header[0]), 0);
        QCOMPARE(int(header[1]), QT_VERSION_MAJOR);
        QCOMPARE(int(header[2]), QT_VERSION_MINOR);
        // Bit 0 of the last header byte is the debug flag, the same fact as the "debug" key seen
        // through the loader; the other bits are not checked.
        QCOMPARE(bool(header[3] & 1), DebugBuild);

        // The CBOR map follows; grow the view until it parses, so that
        // nothing past its end is read.
        QCborValue map;
        // A map that is cut short gives a parse error, so the first size without an error is
        // exactly its length. The bound of 4096 ends the search if nothing parses.
        for (int size = 1; size < 4096; ++size) {
            QCborParserError error;
            // fromRawData() does not copy, so each attempt looks at the library's own bytes and
            // only the size grows.
            map = QCborValue::fromCbor(QByteArray::fromRawData(block + 16, size), &error);
            if (error.error == QCborError::NoError)
                break;
        }
        QVERIFY(map.isMap());
        // The binary form uses integer keys: 2 for the IID, 3 for the class name and 4 for the
        // metadata file's content.
        QCOMPARE(map.toMap().value(2).toString(), QStringLiteral("com.velmora.kex.flyer.NotificationsHistoryPlugin"));
        QCOMPARE(map.toMap().value(3).toString(), QStringLiteral("NotificationsHistoryPlugin"));
        QVERIFY(!map.toMap().contains(4)); // no "MetaData"
    }

    void oneInstanceUntilDeleted()
    {
        using Instance = QObject *(*)();
        const auto instance = reinterpret_cast<Instance>(library.resolve("qt_plugin_instance"));
        QVERIFY(instance);
        // A QPointer turns null when its object is deleted, so neither variable is left dangling.
        QPointer<QObject> first = instance();
        QVERIFY(first);
        QCOMPARE(instance(), first.data());
        // The loader and the raw export must hand out the same object.
        QCOMPARE(newInstance(), first.data());
        // With no parent, nothing else deletes the instance; that is left to whoever took it.
        QVERIFY(!first->parent());
        // A mark to tell the two instances apart. The second may be allocated at the address of
        // the first, so comparing pointers would prove nothing.
        first->setProperty("generation", 1);

        delete first.data();
        QPointer<QObject> second = instance();
        QVERIFY(second);
        QVERIFY(!second->property("generation").isValid());
        QCOMPARE(instance(), second.data());
        delete second.data();
    }

    // "object" stands for the address of the QObject itself and "interface" for that of its
    // IPlugIn part, which lies elsewhere in the same object.
    void castChain_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("answer");
        QTest::newRow("null") << QByteArray() << "null";
        QTest::newRow("class") << QByteArray("NotificationsHistoryPlugin") << "object";
        QTest::newRow("BasePlugin") << QByteArray("BasePlugin") << "object";
        QTest::newRow("IPlugIn") << QByteArray("IPlugIn") << "interface";
        QTest::newRow("interface identifier") << QByteArray(IPlugIn_iid) << "interface";
        QTest::newRow("QObject") << QByteArray("QObject") << "object";
        QTest::newRow("unknown") << QByteArray("SomethingElse") << "null";
    }
    void castChain()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, answer);
        QObject *object = newInstance();
        QVERIFY(object);
        IPlugIn *plugin = qobject_cast<IPlugIn *>(object);
        QVERIFY(plugin);
        // If the two addresses were equal, the rows could not tell an "object" answer from an
        // "interface" one.
        QVERIFY(static_cast<void *>(plugin) != static_cast<void *>(object));
        void *expected = answer == "object" ? static_cast<void *>(object)
                       : answer == "interface" ? static_cast<void *>(plugin)
                                               : nullptr;
        // constData() of a null QByteArray points to an empty string, not to null, so the null row
        // needs its own branch to pass a real null pointer.
        QCOMPARE(object->qt_metacast(name.isNull() ? nullptr : name.constData()), expected);
        delete object;
    }

    void slotTable()
    {
        QObject *object = newInstance();
        QVERIFY(object);
        // Starts at methodOffset(), so inherited methods are left out and each class is checked on
        // its own. Any access other than public is written as private.
        const auto slotsOf = [](const QMetaObject *meta) {
            QStringList list;
            for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
                const QMetaMethod method = meta->method(i);
                if (method.methodType() == QMetaMethod::Slot)
                    list.append(QString::fromLatin1(method.methodSignature())
                                + (method.access() == QMetaMethod::Public ? " public" : " private"));
            }
            return list;
        };
        const QMetaObject *meta = object->metaObject();
        QCOMPARE(QString::fromLatin1(meta->className()), QStringLiteral("NotificationsHistoryPlugin"));
        // The order counts as well as the names. Signatures come normalized, so there is no space
        // after the comma here, unlike in the subscription text further down.
        QCOMPARE(slotsOf(meta), (QStringList { "onFlyersHistoryChanged() public", "onClearRequest() public",
                                             "onClearConfirmationYes() public", "onClearConfirmationNo() public",
                                             "onVisibilityChange(VariableIdentifier,QVariant) public" }));
        QCOMPARE(QString::fromLatin1(meta->superClass()->className()), QStringLiteral("BasePlugin"));
        QCOMPARE(slotsOf(meta->superClass()),
                 (QStringList { "onSharedVariableChanged() private", "onUpdateTimerTick() private",
                                "onConfigUpdated() private", "onEventLoopReady() private" }));
        delete object;
    }

    // A null host makes Initialize fail after its first line, before the operator number is
    // logged. The log is read after the deletion, so the destructor must stay silent too.
    void initializeWithoutHost()
    {
        QObject *object = newInstance();
        LogCapture log;
        QVERIFY(!qobject_cast<IPlugIn *>(object)->Initialize(nullptr));
        delete object;
        QCOMPARE(log.lines(), QStringList { "debug: BasePlugin::Initialize started" });
    }

    // The operator number is read and logged, the read client opens on the
    // temporary store and the seven variables are declared in order; the
    // elevation-failure trigger is the plugin's own and is not declared.
    void startUp_data()
    {
        QTest::addColumn<QVariant>("operatorId");
        QTest::addColumn<QString>("logged");
        QTest::newRow("unset") << QVariant() << "0";
        QTest::newRow("number") << QVariant(42) << "42";
        QTest::newRow("numeric text") << QVariant(QStringLiteral("7")) << "7";
        // Text that is no number counts as 0, just like an unset value, and does not stop the
        // start-up.
        QTest::newRow("other text") << QVariant(QStringLiteral("seven")) << "0";
    }
    void startUp()
    {
        QFETCH(QVariant, operatorId);
        QFETCH(QString, logged);
        PluginRun run;
        LogCapture log;
        QVERIFY(run.start(loader, operatorId));
        // The doubled space belongs to the expected text: one is in the message, the other is put
        // by QDebug between streamed items.
        QCOMPARE(log.lines(), (QStringList { "debug: BasePlugin::Initialize started", "debug: Operator ID is:  " + logged,
                                             "debug: BasePlugin::onEventLoopReady started",
                                             "debug: BasePlugin::onEventLoopReady done with result  true" }));
        QCOMPARE(run.host.declaredVariables(),
                 (QList<VariableIdentifier> { History::Flyers, History::Clear, History::Show, History::Yes, History::No,
                                              History::SelectedFlyer, History::Visible }));
    }

    // A store file that is no store makes the read client fail: nothing is
    // declared and Initialize fails; the log line names the file and the cause.
    void readClientFails()
    {
        const QString notAStore = store.filePath(QStringLiteral("not-a-store.db"));
        QFile file(notAStore);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text, not a settings store\n");
        file.close();
        // Kept so that the later tests find the shared store again.
        const QByteArray previous = qgetenv("KEX_SETTINGS_STORE");
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(notAStore));
        PluginRun run;
        LogCapture log;
        const bool started = run.start(loader);
        // Restored before the first check, because a failing QVERIFY leaves the function at once
        // and the later tests would then open the wrong file.
        qputenv("KEX_SETTINGS_STORE", previous);
        QVERIFY(!started);
        QCOMPARE(log.lines(),
                 (QStringList { "debug: BasePlugin::Initialize started", "debug: Operator ID is:  0",
                                "critical: KEXSettings failed to initialize, error code  1000000 , text:  "
                                "the settings store " + notAStore + " is not a settings store (file is not a database)",
                                History::criticalLine("Failed to load KEX settings client"),
                                "critical: BasePlugin::Initialize() - Components initialization failed!" }));
        QVERIFY(run.host.declaredVariables().isEmpty());
        QVERIFY(QFile::exists(notAStore)); // left as it was
    }

    void applyConfigurationObservesFourVariables()
    {
        RecordingHost host;
        QObject *object = newInstance();
        qobject_cast<IPlugIn *>(object)->Initialize(&host);
        // Drops what Initialize recorded, so that only the calls of the configuration update are
        // compared.
        host.calls.clear();
        LogCapture log;
        // The slot is private, but a call by name through the meta-object does not look at access.
        QVERIFY(QMetaObject::invokeMethod(object, "onConfigUpdated"));
        const QString me = QStringLiteral("NotificationsHistoryPlugin");
        // Old subscriptions go before new ones are made, and the current visibility is read only
        // after subscribing to it. The leading 1 is what Qt's SLOT() macro puts before a slot's
        // signature.
        QCOMPARE(host.calls,
                 (QStringList { "unsubscribe " + me, "configuration ",
                                "subscribe " + QString(HistoryDialogVariables::Clear) + " " + me + " 1onClearRequest()",
                                "subscribe " + QString(HistoryDialogVariables::ClearConfirmationYes) + " " + me
                                    + " 1onClearConfirmationYes()",
                                "subscribe " + QString(HistoryDialogVariables::ClearConfirmationNo) + " " + me
                                    + " 1onClearConfirmationNo()",
                                "subscribe " + QString(HistoryDialogVariables::Visible) + " " + me
                                    + " 1onVisibilityChange(VariableIdentifier, QVariant)",
                                "value " + QString(HistoryDialogVariables::Visible) }));
        QCOMPARE(log.lines(), (QStringList { "debug: BasePlugin::onConfigUpdated() started",
                                             "debug: BasePlugin::onConfigUpdated() done" }));

        // True whatever it is given, also when every subscription is refused.
        host.peer.refuseAllSubscriptions = true;
        // The cast from void* is valid because qt_metacast() has already returned the address of
        // the BasePlugin part.
        BasePlugin *base = static_cast<BasePlugin *>(object->qt_metacast("BasePlugin"));
        QVERIFY(base->applyConfiguration({ QVariantHash { { "ignored", 1 } } }));
        // Deleted by hand while the host, a local of this function, still exists.
        delete object;
    }
};

// Runs on a QCoreApplication: there is an event loop for queued calls, but no display is needed.
QTEST_GUILESS_MAIN(TestHistoryPlugin)
#include "tst_historyplugin.moc"
