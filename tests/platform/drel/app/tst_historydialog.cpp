#include "historydialog.h"
#include "linklauncher.h"
#include "logcapture.h"

#include "datapeer.h"
#include "pluginhost.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <algorithm>
#include <ctime>

namespace {

const VariableIdentifier Flyers("@NotificationsHistory:flyers");
const VariableIdentifier Visible("@NotificationsHistory:visible");
const VariableIdentifier Clear("@NotificationsHistory:clear");
const VariableIdentifier ShowConfirmation("@NotificationsHistory\\ClearConfirmation:show");
const VariableIdentifier Yes("@NotificationsHistory\\ClearConfirmation:onYes");
const VariableIdentifier No("@NotificationsHistory\\ClearConfirmation:onNo");
const VariableIdentifier ElevationFailed("@NotificationsHistory\\Triggers:uac_elevation_failed");

const QDateTime MayThird = QDateTime(QDate(2024, 5, 3), QTime(11, 40), Qt::UTC);
const QString MayThirdShown = QStringLiteral("2024-05-03 13:40"); // in the test's zone, UTC+2

// One history entry in the form the plugin publishes it.
QVariantList entry(const QVariant &time, const QString &id, const QString &title, const QString &icon,
                   const QVariantList &links = {}, const QString &subItem = QString())
{
    QVariantHash main { { "value", title }, { "id", id }, { "icon", icon } };
    if (!subItem.isNull())
        main.insert("subitems", QVariantList { QVariantHash { { "column2", subItem } } });
    return QVariantList { time, main } + links;
}

QVariant webLink(const QString &text, const QString &url)
{
    return QVariantHash { { "infolink", QVariantHash { { "localizedInfoLinkText", text }, { "linkURL", url } } } };
}

QVariant programLink(const QString &text, const QString &path)
{
    return QVariantHash { { "infolink", QVariantHash { { "localizedInfoLinkText", text }, { "appPath", path } } } };
}

// The plugin's side of the conversation: publishes and fires through a peer
// of its own, and records what the dialog set and fired.
class PluginSide : public QObject
{
    Q_OBJECT
public:
    explicit PluginSide(PlugInHost &host)
        : m_host(host)
        , m_peer(host.createDataPeer())
    {
        for (const VariableIdentifier &identifier : { Clear, Yes, No, Visible })
            m_peer->subscribe(identifier, this, "1onDelivery(VariableIdentifier, QVariant)");
    }
    ~PluginSide() override { m_host.releaseDataPeer(m_peer); }

    void publish(const QVariant &flyers) { m_peer->setValue(Flyers, flyers, 0); }
    void fire(const VariableIdentifier &identifier) { m_peer->trigger(identifier, 0); }

    QStringList received; // trigger names, and "name=value" for the visible flag

public Q_SLOTS:
    void onDelivery(VariableIdentifier identifier, QVariant value)
    {
        if (identifier == Visible)
            received.append(identifier.toString() + (value.toBool() ? "=true" : "=false"));
        else
            received.append(identifier.toString());
    }

private:
    PlugInHost &m_host;
    DataPeer *m_peer;
};

class RecordingLauncher : public LinkLauncher
{
public:
    bool openUrl(const QUrl &url) override
    {
        calls.append("openUrl " + url.toString());
        return succeed;
    }
    bool startProgram(const QString &path) override
    {
        calls.append("startProgram " + path);
        return succeed;
    }
    QStringList calls;
    bool succeed = true;
};

// The dialog's own log lines, ignoring what the platform writes.
QStringList dialogLines(const LogCapture &capture)
{
    QStringList lines = capture.lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) { return !line.contains("HistoryDialog:"); }),
                lines.end());
    return lines;
}

QTreeWidget *listOf(HistoryDialog &dialog)
{
    return dialog.findChild<QTreeWidget *>("historyList");
}

QList<QToolButton *> linkButtons(QTreeWidget *list, QTreeWidgetItem *item)
{
    QWidget *box = list->itemWidget(item, 3);
    return box ? box->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly) : QList<QToolButton *>();
}

// Counts the size hints the list asks for: each is one row's text laid out.
class CountingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        ++hints;
        return QStyledItemDelegate::sizeHint(option, index);
    }
    mutable int hints = 0;
};

QStringList rowTitles(QTreeWidget *list)
{
    QStringList titles;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        titles.append(list->topLevelItem(i)->text(0));
    return titles;
}

} // namespace

class TestHistoryDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed zone two hours east of UTC, without daylight saving.
        qputenv("TZ", "XST-2");
        tzset();
        QCOMPARE(MayThird.toLocalTime().toString("HH:mm"), QStringLiteral("13:40"));
    }

    void showsEachKindOfEntry_data()
    {
        QTest::addColumn<QVariantList>("published");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QList<int>>("iconSizes");
        QTest::addColumn<QStringList>("links"); // object name, text, tool tip
        QTest::addColumn<QStringList>("lines");
        const QList<int> statusSizes { 8, 16, 32, 48 };

        QTest::newRow("status icon, nothing else")
            << entry(MayThird, "common:0", "Up to date", ":/status/status-ok-8.png") << "Up to date" << ""
            << MayThirdShown << statusSizes << QStringList() << QStringList();
        QTest::newRow("sub-item and web link")
            << entry(MayThird, "user:0", "Threat blocked", ":/status/status-error-8.png",
                     { webLink("Learn more", "https://example.com/t") }, "C:\\Downloads\\setup.exe")
            << "Threat blocked" << "C:\\Downloads\\setup.exe" << MayThirdShown << statusSizes
            << QStringList { "webLink|Learn more|https://example.com/t" } << QStringList();
        QTest::newRow("program link without its text")
            << entry(MayThird, "user:1", "Scan skipped", ":/status/status-warning-8.png",
                     { programLink(QString(), "/opt/kex/bin/scan") })
            << "Scan skipped" << "" << MayThirdShown << statusSizes
            << QStringList { "programLink|scan|Starts /opt/kex/bin/scan" } << QStringList();
        QTest::newRow("marketing image, both links")
            << entry(MayThird, "common:1", "New offer", ":/flyer/images/marketing-message-10.png",
                     { webLink("Details", "https://example.com/o"), programLink("Open", "/opt/kex/bin/offer") })
            << "New offer" << "" << MayThirdShown << QList<int> { 10, 20, 40 }
            << QStringList { "webLink|Details|https://example.com/o", "programLink|Open|Starts /opt/kex/bin/offer" }
            << QStringList();
        QTest::newRow("time as ISO text")
            << entry("2024-05-03T11:40:00Z", "common:2", "Report", ":/status/status-info-8.png") << "Report" << ""
            << MayThirdShown << statusSizes << QStringList() << QStringList();
        QTest::newRow("time missing")
            << entry(QVariant(), "common:3", "Report", ":/status/status-info-8.png") << "Report" << "" << ""
            << statusSizes << QStringList() << QStringList();
        QTest::newRow("icon size left open")
            << entry(MayThird, "common:4", "Unknown", ":/status/status-unknown-%1.png") << "Unknown" << ""
            << MayThirdShown << statusSizes << QStringList() << QStringList();
        QTest::newRow("no such image")
            << entry(MayThird, "common:5", "Odd", ":/status/status-none-8.png") << "Odd" << "" << MayThirdShown
            << statusSizes << QStringList()
            << QStringList { "warning: HistoryDialog: no image at \":/status/status-none-8.png\"" };
    }
    void showsEachKindOfEntry()
    {
        QFETCH(QVariantList, published);
        QFETCH(QString, title);
        QFETCH(QString, details);
        QFETCH(QString, time);
        QFETCH(QList<int>, iconSizes);
        QFETCH(QStringList, links);
        QFETCH(QStringList, lines);
        LogCapture capture;
        PlugInHost host;
        PluginSide plugin(host);
        RecordingLauncher launcher;
        HistoryDialog dialog(&host, &launcher);
        QTreeWidget *list = listOf(dialog);

        plugin.publish(QVariantList { published });
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        QTreeWidgetItem *item = list->topLevelItem(0);
        QCOMPARE(item->text(0), title);
        QCOMPARE(item->text(1), details);
        QCOMPARE(item->text(2), time);
        QList<int> sizes;
        for (const QSize &size : item->icon(0).availableSizes())
            sizes.append(size.width());
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, iconSizes);
        QStringList shownLinks;
        for (QToolButton *button : linkButtons(list, item))
            shownLinks.append(button->objectName() + '|' + button->text() + '|' + button->toolTip());
        QCOMPARE(shownLinks, links);
        QCOMPARE(dialogLines(capture), lines);
        QCOMPARE(launcher.calls, QStringList()); // nothing opened without a click
    }

    void showsTheListPublishedBeforeItAndEveryNewOne()
    {
        LogCapture capture;
        PlugInHost host;
        PluginSide plugin(host);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "First", ":/status/status-ok-8.png"),
                                      entry(MayThird, "common:1", "Second", ":/status/status-ok-8.png") });
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        HistoryDialog dialog(&host);
        QTreeWidget *list = listOf(dialog);
        QCOMPARE(rowTitles(list), (QStringList { "First", "Second" }));

        // The whole list comes again with a new entry; the selection stays on its entry.
        list->setCurrentItem(list->topLevelItem(1));
        plugin.publish(QVariantList { entry(MayThird, "user:0", "New", ":/status/status-info-8.png"),
                                      entry(MayThird, "common:0", "First", ":/status/status-ok-8.png"),
                                      entry(MayThird, "common:1", "Second", ":/status/status-ok-8.png") });
        QTRY_COMPARE(rowTitles(list), (QStringList { "New", "First", "Second" }));
        QCOMPARE(list->currentItem()->text(0), QStringLiteral("Second"));

        plugin.publish(QVariantList());
        QTRY_COMPARE(list->topLevelItemCount(), 0);
        QCOMPARE(dialogLines(capture), QStringList());
    }

    void skipsWhatIsNoEntry_data()
    {
        QTest::addColumn<QVariant>("published");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("lines");
        const QVariantList good = entry(MayThird, "common:0", "Good", ":/status/status-ok-8.png");
        QTest::newRow("not a list") << QVariant("text") << QStringList()
                                    << QStringList { "warning: HistoryDialog: the published history is no list: QString" };
        QTest::newRow("unset") << QVariant() << QStringList() << QStringList();
        QTest::newRow("malformed entries among good ones")
            << QVariant(QVariantList { good, "text", QVariantList { MayThird }, QVariantList { MayThird, "no hash" }, good })
            << QStringList { "Good", "Good" }
            << QStringList { "warning: HistoryDialog: entry 1 of the published history is no history entry",
                             "warning: HistoryDialog: entry 2 of the published history is no history entry",
                             "warning: HistoryDialog: entry 3 of the published history is no history entry" };
    }
    void skipsWhatIsNoEntry()
    {
        QFETCH(QVariant, published);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, lines);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        QTreeWidget *list = listOf(dialog);
        plugin.publish(QVariantList { entry(MayThird, "common:9", "Before", ":/status/status-ok-8.png") });
        QTRY_COMPARE(list->topLevelItemCount(), 1);

        LogCapture capture;
        plugin.publish(published);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QCOMPARE(rowTitles(list), titles);
        QCOMPARE(dialogLines(capture), lines);
    }

    void reportsVisibility()
    {
        PlugInHost host;
        PluginSide plugin(host);
        auto dialog = std::make_unique<HistoryDialog>(&host);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QCOMPARE(plugin.received, QStringList());

        dialog->show();
        QTRY_COMPARE(plugin.received, QStringList { "@NotificationsHistory:visible=true" });
        dialog->hide();
        QTRY_COMPARE(plugin.received.size(), 2);
        dialog->show();
        QTRY_COMPARE(plugin.received.size(), 3);
        dialog->close();
        QTRY_COMPARE(plugin.received.size(), 4);
        dialog->show();
        QTRY_COMPARE(plugin.received.size(), 5);
        dialog.reset(); // destroyed while shown
        QTRY_COMPARE(plugin.received.size(), 6);
        QCOMPARE(plugin.received,
                 (QStringList { "@NotificationsHistory:visible=true", "@NotificationsHistory:visible=false",
                                "@NotificationsHistory:visible=true", "@NotificationsHistory:visible=false",
                                "@NotificationsHistory:visible=true", "@NotificationsHistory:visible=false" }));
    }

    void clearButtonFiresTheRequest()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_COMPARE(plugin.received, QStringList { "@NotificationsHistory:visible=true" });

        QTest::mouseClick(dialog.findChild<QPushButton *>("clearButton"), Qt::LeftButton);
        QTRY_COMPARE(plugin.received.size(), 2);
        QCOMPARE(plugin.received.last(), QStringLiteral("@NotificationsHistory:clear"));
        QVERIFY(!dialog.findChild<QMessageBox *>("clearConfirmation")); // only the plugin opens it
    }

    void confirmationAnswersOnce_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("received");
        const QString shown = QStringLiteral("@NotificationsHistory:visible=true");
        QTest::newRow("yes") << "yes" << QStringList { shown, "@NotificationsHistory\\ClearConfirmation:onYes" };
        QTest::newRow("no") << "no" << QStringList { shown, "@NotificationsHistory\\ClearConfirmation:onNo" };
        QTest::newRow("escape") << "escape" << QStringList { shown, "@NotificationsHistory\\ClearConfirmation:onNo" };
        QTest::newRow("window hidden meanwhile")
            << "hide"
            << QStringList { shown, "@NotificationsHistory\\ClearConfirmation:onNo", "@NotificationsHistory:visible=false" };
    }
    void confirmationAnswersOnce()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, received);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QTRY_COMPARE(plugin.received.size(), 1);

        // Asked twice (two Clear requests before an answer): one question.
        plugin.fire(ShowConfirmation);
        plugin.fire(ShowConfirmation);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QMessageBox *box = dialog.findChild<QMessageBox *>("clearConfirmation");
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(dialog.findChildren<QMessageBox *>().size(), 1);
        QCOMPARE(plugin.received.size(), 1); // nothing answered yet

        if (answer == "yes")
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        else if (answer == "no")
            QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            dialog.hide();
        QTRY_COMPARE(plugin.received, received);
        QTRY_VERIFY(!dialog.findChild<QMessageBox *>("clearConfirmation"));
    }

    void elevationFailureIsShown()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        plugin.fire(ElevationFailed);
        plugin.fire(ElevationFailed);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        const QList<QMessageBox *> boxes = dialog.findChildren<QMessageBox *>("elevationFailedMessage");
        QCOMPARE(boxes.size(), 1);
        QTRY_VERIFY(boxes.first()->isVisible());
        QCOMPARE(boxes.first()->text(),
                 QStringLiteral("The history was not cleared: administrator rights could not be obtained."));
        QCOMPARE(plugin.received, QStringList { "@NotificationsHistory:visible=true" }); // nothing fired back

        QTest::mouseClick(boxes.first()->button(QMessageBox::Ok), Qt::LeftButton);
        QTRY_VERIFY(!dialog.findChild<QMessageBox *>("elevationFailedMessage"));
    }

    // A long list is laid out a bounded number of times per row, not once per
    // row added: the size hints asked for grow with the rows, not with their
    // square (hundreds of entries with links used to freeze the window for
    // seconds).
    void longListIsLaidOutOnce()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget *list = listOf(dialog);
        auto *counting = new CountingDelegate(list);
        list->setItemDelegate(counting);

        const int rows = 200;
        QVariantList published;
        for (int i = 0; i < rows; ++i)
            published.append(QVariant(entry(MayThird, QStringLiteral("common:%1").arg(i), QStringLiteral("Flyer %1").arg(i),
                                            ":/status/status-ok-8.png", { webLink("More", "https://example.com/m") },
                                            QStringLiteral("item %1").arg(i))));
        plugin.publish(published);
        QTRY_COMPARE(list->topLevelItemCount(), rows);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(linkButtons(list, list->topLevelItem(rows - 1)).size(), 1);
        QVERIFY2(counting->hints < 50 * rows, qPrintable(QStringLiteral("%1 size hints for %2 rows").arg(counting->hints).arg(rows)));
    }

    void clickedLinkGoesToTheLauncher_data()
    {
        QTest::addColumn<QVariant>("link");
        QTest::addColumn<bool>("launcherSucceeds");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("web address") << webLink("Read", "https://example.com/a?b=1") << true
                                     << QStringList { "openUrl https://example.com/a?b=1" } << QStringList();
        QTest::newRow("program") << programLink("Run", "/opt/kex/bin/scan") << true
                                 << QStringList { "startProgram /opt/kex/bin/scan" } << QStringList();
        QTest::newRow("file address")
            << webLink("Read", "file:///etc/passwd") << true << QStringList()
            << QStringList { "critical: HistoryDialog: not opening the info link, no web address: \"file:///etc/passwd\"" };
        QTest::newRow("address without host")
            << webLink("Read", "https:relative") << true << QStringList()
            << QStringList { "critical: HistoryDialog: not opening the info link, no web address: \"https:relative\"" };
        QTest::newRow("program by relative path")
            << programLink("Run", "bin/scan") << true << QStringList()
            << QStringList { "critical: HistoryDialog: not starting the info link's program, no absolute path: \"bin/scan\"" };
        QTest::newRow("desktop refuses") << webLink("Read", "https://example.com/a") << false
                                         << QStringList { "openUrl https://example.com/a" }
                                         << QStringList { "critical: HistoryDialog: the desktop cannot open \"https://example.com/a\"" };
        QTest::newRow("program does not start") << programLink("Run", "/opt/kex/bin/scan") << false
                                                << QStringList { "startProgram /opt/kex/bin/scan" }
                                                << QStringList { "critical: HistoryDialog: cannot start \"/opt/kex/bin/scan\"" };
    }
    void clickedLinkGoesToTheLauncher()
    {
        QFETCH(QVariant, link);
        QFETCH(bool, launcherSucceeds);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        PlugInHost host;
        PluginSide plugin(host);
        RecordingLauncher launcher;
        launcher.succeed = launcherSucceeds;
        HistoryDialog dialog(&host, &launcher);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeWidget *list = listOf(dialog);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "Linked", ":/status/status-ok-8.png", { link }) });
        QTRY_COMPARE(list->topLevelItemCount(), 1);
        const QList<QToolButton *> buttons = linkButtons(list, list->topLevelItem(0));
        QCOMPARE(buttons.size(), 1);
        QTRY_VERIFY(buttons.first()->isVisible());

        LogCapture capture;
        QTest::mouseClick(buttons.first(), Qt::LeftButton);
        QCOMPARE(launcher.calls, calls);
        QCOMPARE(dialogLines(capture), lines);
    }
};

QTEST_MAIN(TestHistoryDialog)
#include "tst_historydialog.moc"
