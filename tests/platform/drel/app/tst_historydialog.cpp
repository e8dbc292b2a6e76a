// SPDX-License-Identifier: MIT
#include "historydialog.h"
#include "historymodel.h"
#include "historyview.h"
#include "linklauncher.h"
#include "logcapture.h"

#include "datapeer.h"
#include "frameworkconstants.h"
#include "pluginhost.h"

#include <QAccessible>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <functional>

namespace {

// Exercises a HistoryDialog from outside with Qt Test: a test publishes a history list or fires a
// trigger as the plugin would, then reads back what the window shows, logs, launches and reports.
// Data runs from PluginSide through the PlugInHost to the dialog and its list, and the dialog's
// own triggers and visibility flag come back the same way into PluginSide::received. Deliveries
// arrive later than the call that causes them, so tests wait with the QTRY macros or for
// pendingDeliveries() to reach 0 before comparing. The host is declared before the plugin side and
// the dialog, so it is destroyed after both. The expected time texts depend on the zone and locale
// that initTestCase sets for the whole process.
const VariableIdentifier Flyers(HistoryDialogVariables::Flyers);
const VariableIdentifier Visible(HistoryDialogVariables::Visible);
const VariableIdentifier Clear(HistoryDialogVariables::Clear);
const VariableIdentifier ShowConfirmation(HistoryDialogVariables::ClearConfirmationShow);
const VariableIdentifier Yes(HistoryDialogVariables::ClearConfirmationYes);
const VariableIdentifier No(HistoryDialogVariables::ClearConfirmationNo);
const VariableIdentifier ElevationFailed(HistoryDialogVariables::ElevationFailed);
// What the plugin receives from the window: a trigger's name, a value as name=value.
const QString ClearFired(HistoryDialogVariables::Clear);
const QString YesFired(HistoryDialogVariables::ClearConfirmationYes);
const QString NoFired(HistoryDialogVariables::ClearConfirmationNo);
// Put together in the same form as PluginSide::onDelivery builds its text, name, equals sign, then
// true or false. The two must change together, or the comparisons with received fail.
const QString VisibleTrue = QString(HistoryDialogVariables::Visible) + QStringLiteral("=true");
const QString VisibleFalse = QString(HistoryDialogVariables::Visible) + QStringLiteral("=false");

// Base time of the entries here; later ones are made from it with addSecs. It is given in UTC on
// purpose, so that a window that forgot to convert would show 11:40 and not the expected 13:40.
const QDateTime MayThird = QDateTime(QDate(2024, 5, 3), QTime(11, 40), Qt::UTC);
// In the test's zone, UTC+2, and locale, English (United Kingdom).
const QString MayThirdShown = QStringLiteral("03/05/2024 13:40");
// The tool tip carries the offset from UTC, so this text holds only while the process runs in the
// zone set by initTestCase.
const QString MayThirdIso = QStringLiteral("2024-05-03T13:40:00+02:00");

// One history entry in the form the plugin publishes it.
QVariantList entry(const QVariant &time, const QString &id, const QString &title, const QString &icon,
                   const QVariantList &links = {}, const QString &subItem = QString())
{
    // The title goes under "value", beside the entry's id and the path of its icon. The time is
    // not in the hash: it stands before it in the list.
    QVariantHash main { { "value", title }, { "id", id }, { "icon", icon } };
    // Tests for null, not for empty: the default argument leaves "subitems" out altogether, while
    // an empty but non-null string would still publish a sub-item with empty text.
    if (!subItem.isNull())
        main.insert("subitems", QVariantList { QVariantHash { { "column2", subItem } } });
    // The links are joined on flat, not nested: an entry with two links is a list of four
    // elements, the time at 0, the hash at 1 and the links at 2 and 3.
    return QVariantList { time, main } + links;
}

// A link is a hash within a hash, and the inner key tells the two kinds apart: "linkURL" here for
// an address, "appPath" in programLink for a program.
QVariant webLink(const QString &text, const QString &url)
{
    return QVariantHash { { "infolink", QVariantHash { { "localizedInfoLinkText", text }, { "linkURL", url } } } };
}

// The text may be null, as in the row "program link without its text": the window is then expected
// to show the last part of the path, "scan" for /opt/kex/bin/scan.
QVariant programLink(const QString &text, const QString &path)
{
    return QVariantHash { { "infolink", QVariantHash { { "localizedInfoLinkText", text }, { "appPath", path } } } };
}

// One entry of showsEachKindOfEntry as published and as the window shows it;
// each row changes what differs from this one.
struct ShownEntry
{
    // A QVariant rather than a QDateTime, because rows also publish the time as ISO text or as an
    // invalid variant.
    QVariant time = MayThird;
    QString title = QStringLiteral("Up to date");
    QString icon = QStringLiteral(":/status/status-ok-8.png");
    QVariantList links;
    QString subItem; // null: none
    // What the window shows of it.
    QString details = QStringLiteral("");
    // This and the tool tip below belong to the default time. A row that publishes another moment,
    // or none, has to change both with it.
    QString shownTime = MayThirdShown;
    QString timeToolTip = MayThirdIso;
    // Pixel widths of the images the icon offers, in ascending order, because the test sorts what
    // it reads before comparing. One image is named in the entry, but the whole family of sizes is
    // expected.
    QList<int> iconSizes { 8, 16, 24, 32, 36, 48 };
    QStringList shownLinks; // text|tool tip
    QStringList lines;      // the dialog's log lines
};

// The plugin's side of the conversation: publishes and fires through a peer
// of its own, and records what the dialog set and fired.
class PluginSide : public QObject
{
    Q_OBJECT
public:
    // The peer is created by the host and handed back to it in the destructor, so the host passed
    // in has to outlive this object.
    explicit PluginSide(PlugInHost &host)
        : m_host(host)
        , m_peer(host.createDataPeer())
    {
        // Subscribes to what the dialog sends. Flyers, ShowConfirmation and ElevationFailed are
        // left out, so what a test publishes or fires itself does not show up in received. The
        // text is a slot signature with the leading 1 that Qt's SLOT macro puts before it; the
        // compiler does not check it, so renaming onDelivery or changing its parameters means
        // changing this string too.
        for (const VariableIdentifier &identifier : { Clear, Yes, No, Visible })
            m_peer->subscribe(identifier, this, "1onDelivery(VariableIdentifier, QVariant)");
    }
    ~PluginSide() override { m_host.releaseDataPeer(m_peer); }

    // Sets the complete list as one value, so a test that adds an entry publishes the older ones
    // again with it. The call returns before the dialog has necessarily seen the list.
    void publish(const QVariant &flyers) { m_peer->setValue(Flyers, flyers, 0); }
    void fire(const VariableIdentifier &identifier) { m_peer->trigger(identifier, 0); }

    // Grows in order of arrival and is not emptied between steps, so tests count on from earlier
    // entries: after show() has been reported, the next event makes the size 2.
    QStringList received; // trigger names, and "name=value" for the visible flag

public Q_SLOTS:
    void onDelivery(VariableIdentifier identifier, QVariant value)
    {
        // Only the visible flag carries a value worth recording; for the triggers the fact that
        // they fired is all there is, so their value is dropped.
        if (identifier == Visible)
            received.append(identifier.toString() + (value.toBool() ? "=true" : "=false"));
        else
            received.append(identifier.toString());
    }

private:
    PlugInHost &m_host;
    DataPeer *m_peer;
};

// Notes what the dialog asks to have opened instead of opening it, so no browser or program starts
// during a test. An empty return value stands for success; any other text is the reason, which the
// window is expected to repeat at the end of its message.
class RecordingLauncher : public LinkLauncher
{
public:
    QString openUrl(const QUrl &url) override
    {
        calls.append("openUrl " + url.toString());
        return succeed ? QString() : QStringLiteral("the desktop said no");
    }
    QString startProgram(const QString &path) override
    {
        calls.append("startProgram " + path);
        return succeed ? QString() : QStringLiteral("the system said no");
    }
    // Both kinds of call go into one list, told apart by their first word, so a test can compare
    // the kind, the target and the order in a single step.
    QStringList calls;
    // Set to false before the click to make both methods refuse. The call is recorded either way.
    bool succeed = true;
};

// The dialog's own log lines, ignoring what the platform writes.
QStringList dialogLines(const LogCapture &capture)
{
    QStringList lines = capture.lines();
    // remove_if only moves the kept lines to the front and returns where they end; erase then cuts
    // off the rest. The order of the kept lines stays as logged, which the comparisons rely on.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) { return !line.contains("HistoryDialog:"); }),
                lines.end());
    return lines;
}

// The tests reach the window's widgets by object name, so names such as "historyList",
// "clearButton" and "filterField" are fixed between the dialog and this code. Renaming one gives a
// null pointer here, not a compile error.
HistoryView *listOf(HistoryDialog &dialog)
{
    return dialog.findChild<HistoryView *>("historyList");
}

// The row counts in the list's own model, which is a proxy: row 0 is the topmost row after
// filtering and sorting, not the first entry published. A role without data reads as an empty
// string.
QString cell(HistoryView *list, int row, int column, int role = Qt::DisplayRole)
{
    return list->model()->index(row, column).data(role).toString();
}

// A tool tip as plain text.
QString plainText(const QString &toolTip)
{
    // The title's tool tip may be marked up as HTML. Passing it through a document resolves tags
    // and entities, so it can be compared with the title as published.
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// What the window shows instead of the list, or "" while it shows the list.
QString stateShown(HistoryDialog &dialog)
{
    auto *pages = dialog.findChild<QStackedWidget *>();
    auto *label = dialog.findChild<QLabel *>("stateLabel");
    // The label keeps its text while the list is in front, so the page on top decides, not the
    // label. Comparing the result with an empty string therefore checks that the list page is
    // showing.
    return pages->currentWidget() == dialog.findChild<QWidget *>("statePage") ? label->text() : QString();
}

// The text the window's accessibility interface reads out for a cell.
QString accessibleCellName(HistoryView *list, int row, int column)
{
    QAccessibleInterface *view = QAccessible::queryAccessibleInterface(list);
    // Each step may yield null: the view without an interface, or one that offers no table. The
    // text "(no cell)" then makes the caller's comparison fail with a readable value instead of
    // crashing. The interfaces belong to Qt and are not deleted here.
    QAccessibleInterface *cell = view && view->tableInterface() ? view->tableInterface()->cellAt(row, column) : nullptr;
    return cell ? cell->text(QAccessible::Name) : QStringLiteral("(no cell)");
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
    // Mutable because sizeHint is const in the base class and still has to count.
    mutable int hints = 0;
};

// Titles from top to bottom as shown, with filter and order applied, so one comparison checks
// which rows are there and how they are sorted.
QStringList rowTitles(HistoryView *list)
{
    QStringList titles;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        titles.append(cell(list, i, HistoryModel::TitleColumn));
    return titles;
}

// Gives each title a time one minute after the one before it, so the window's newest-first order
// is the reverse of the argument. "beta", "Charlie", "alpha" get 11:40, 11:41 and 11:42 UTC and
// are shown as alpha, Charlie, beta.
QVariantList titledEntries(const QStringList &titles)
{
    QVariantList entries;
    // The QVariant around the entry matters: an entry is itself a QVariantList, and appending a
    // list to a list would add its elements one by one instead of nesting it as one entry.
    for (int i = 0; i < titles.size(); ++i)
        entries.append(QVariant(entry(MayThird.addSecs(60 * i), QStringLiteral("common:%1").arg(i), titles.at(i),
                                      ":/status/status-ok-8.png")));
    return entries;
}

// The filter field's clear button fades out by an animation that Qt leaves
// unparented: it ends, and is deleted, before the window goes.
void letClearButtonFade(QLineEdit *field)
{
    for (QObject *child : field->children()) {
        // The clear button is recognised by its "opacity" property, not by type, since its class
        // is private to Qt. Children without that property are passed over.
        if (child->property("opacity").isValid()) {
            // On a timeout the macro returns from this helper only, not from the test that called
            // it; the test is marked as failed but runs on.
            QTRY_COMPARE(child->property("opacity").toReal(), 0.0);
            // The finished animation is deleted through a posted event. Sending the deferred
            // deletions here makes that happen now, while the field still exists.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
}

// Clicks the middle of the section, away from its edges, where a press would start resizing a
// column instead of sorting. The position is taken in viewport coordinates, so the section has to
// be in view. A repeated click on the same section reverses the order.
void clickHeader(HistoryView *list, int section)
{
    QHeaderView *header = list->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2));
}

} // namespace

// Lets a whole ShownEntry travel in a QVariant, which QTest needs to store it in a data column and
// QFETCH to take it out again.
Q_DECLARE_METATYPE(ShownEntry)

class TestHistoryDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed zone two hours east of UTC, without daylight saving.
        qputenv("TZ", "XST-2");
        // Makes the C library read the changed TZ again. In that notation the sign is reversed: it
        // says what to add to local time to reach UTC, so -2 means two hours ahead.
        tzset();
        // Checks that the zone has taken hold before any other test runs. Without this a system
        // that ignored it would show up as wrong times in many tests instead of one failure here.
        QCOMPARE(MayThird.toLocalTime().toString("HH:mm"), QStringLiteral("13:40"));
        // The expected date is written day first, 03/05/2024 for 3 May; under a United States
        // locale the month would come first. Setting the default makes the result independent of
        // the machine's language.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    void showsEachKindOfEntry_data()
    {
        QTest::addColumn<ShownEntry>("shown");
        // Starts from a fresh default ShownEntry and lets the caller alter it, so a row states
        // only its differences and nothing leaks from one row into the next.
        const auto row = [](const char *name, const std::function<void(ShownEntry &)> &differs) {
            ShownEntry shown;
            differs(shown);
            QTest::newRow(name) << shown;
        };
        row("status icon, nothing else", [](ShownEntry &) {});
        row("sub-item and web link", [](ShownEntry &e) {
            e.icon = ":/status/status-error-8.png";
            e.links = { webLink("Learn more", "https://example.com/t") };
            e.subItem = "C:\\Downloads\\setup.exe";
            e.details = "C:\\Downloads\\setup.exe";
            e.shownLinks = QStringList { "Learn more|https://example.com/t" };
        });
        // Without a text the link is named after the program file, and its tool tip says what a
        // click would start.
        row("program link without its text", [](ShownEntry &e) {
            e.links = { programLink(QString(), "/opt/kex/bin/scan") };
            e.shownLinks = QStringList { "scan|Starts /opt/kex/bin/scan" };
        });
        // This family of images comes in other sizes than the status icons, so the expected widths
        // change too. The two links must keep the order in which they were published.
        row("marketing image, both links", [](ShownEntry &e) {
            e.icon = ":/flyer/images/marketing-message-10.png";
            e.iconSizes = { 10, 20, 24, 36, 40, 48 };
            e.links = { webLink("Details", "https://example.com/o"), programLink("Open", "/opt/kex/bin/offer") };
            e.shownLinks = QStringList { "Details|https://example.com/o", "Open|Starts /opt/kex/bin/offer" };
        });
        // Only the published form changes; shown time and tool tip stay at their defaults, so text
        // and QDateTime must lead to the same result. The Z marks UTC, and 11:40 becomes 13:40 as
        // before.
        row("time as ISO text", [](ShownEntry &e) { e.time = "2024-05-03T11:40:00Z"; });
        // An invalid variant must leave both the cell and its tool tip empty, rather than show
        // some default date.
        row("time missing", [](ShownEntry &e) {
            e.time = QVariant();
            e.shownTime = "";
            e.timeToolTip = "";
        });
        // Here the path has a placeholder where other rows name a size. The widths stay at their
        // default, so the same six sizes are expected as when one size is given.
        row("icon size left open", [](ShownEntry &e) { e.icon = ":/status/status-unknown-%1.png"; });
        // The expected widths are not changed, so a cell whose image does not exist must still
        // offer an icon in the six default sizes, and the log must hold exactly one warning that
        // names the path.
        row("no such image", [](ShownEntry &e) {
            e.icon = ":/status/status-none-8.png";
            e.lines = QStringList { "warning: HistoryDialog: no image at \":/status/status-none-8.png\"" };
        });
    }
    void showsEachKindOfEntry()
    {
        QFETCH(ShownEntry, shown);
        // Started before the dialog is built, so that lines logged by its constructor would also
        // count against the expected ones.
        LogCapture capture;
        PlugInHost host;
        PluginSide plugin(host);
        RecordingLauncher launcher;
        HistoryDialog dialog(&host, &launcher);
        HistoryView *list = listOf(dialog);

        plugin.publish(QVariantList { entry(shown.time, "common:0", shown.title, shown.icon, shown.links, shown.subItem) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(cell(list, 0, HistoryModel::TitleColumn), shown.title);
        QCOMPARE(plainText(cell(list, 0, HistoryModel::TitleColumn, Qt::ToolTipRole)), shown.title);
        QCOMPARE(cell(list, 0, HistoryModel::DetailsColumn), shown.details);
        QCOMPARE(cell(list, 0, HistoryModel::TimeColumn), shown.shownTime);
        QCOMPARE(cell(list, 0, HistoryModel::TimeColumn, Qt::ToolTipRole), shown.timeToolTip);
        QList<int> sizes;
        for (const QSize &size : list->model()->index(0, HistoryModel::TitleColumn).data(Qt::DecorationRole).value<QIcon>().availableSizes())
            sizes.append(size.width());
        // QIcon does not promise an order for its sizes, so they are sorted to match the ascending
        // list in ShownEntry.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, shown.iconSizes);
        const QModelIndex linksCell = list->model()->index(0, HistoryModel::LinksColumn);
        const QStringList texts = linksCell.data(HistoryModel::LinkTextsRole).toStringList();
        const QStringList tips = linksCell.data(HistoryModel::LinkToolTipsRole).toStringList();
        QStringList shownLinks;
        // value() returns an empty string when there are fewer tool tips than texts, so a mismatch
        // fails the comparison below instead of reading past the end of the list.
        for (int i = 0; i < texts.size(); ++i)
            shownLinks.append(texts.at(i) + '|' + tips.value(i));
        QCOMPARE(shownLinks, shown.shownLinks);
        QCOMPARE(dialogLines(capture), shown.lines);
        QCOMPARE(launcher.calls, QStringList()); // nothing opened without a click
    }

    void showsTheListPublishedBeforeItAndEveryNewOne()
    {
        LogCapture capture;
        PlugInHost host;
        PluginSide plugin(host);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "First", ":/status/status-ok-8.png"),
                                      entry(MayThird, "common:1", "Second", ":/status/status-ok-8.png") });
        // Waits until the list has gone through the host before the dialog exists. What the dialog
        // shows next is then the value already held, not one delivered to it as a change, and it
        // must be there as soon as the constructor returns.
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        HistoryDialog dialog(&host);
        HistoryView *list = listOf(dialog);
        // Equal times: the later in the list is the newer.
        QCOMPARE(rowTitles(list), (QStringList { "Second", "First" }));

        // The whole list comes again with a new entry; the selection stays on its entry.
        list->setCurrentIndex(list->model()->index(1, HistoryModel::TitleColumn));
        // The two old entries are published again unchanged, and the new one is a second later, so
        // it belongs on top. "First" moves from row 1 to row 2, and the current row has to move
        // with it.
        plugin.publish(QVariantList { entry(MayThird, "common:0", "First", ":/status/status-ok-8.png"),
                                      entry(MayThird, "common:1", "Second", ":/status/status-ok-8.png"),
                                      entry(MayThird.addSecs(1), "user:0", "New", ":/status/status-info-8.png") });
        QTRY_COMPARE(rowTitles(list), (QStringList { "New", "Second", "First" }));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), QStringLiteral("First"));

        // An empty list is a proper value that stands for a cleared history: the rows go and
        // nothing is logged.
        plugin.publish(QVariantList());
        QTRY_COMPARE(list->model()->rowCount(), 0);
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
        // An invalid variant counts as no history, not as a mistake: the list empties without a
        // warning, unlike the text in the row before.
        QTest::newRow("unset") << QVariant() << QStringList() << QStringList();
        // The numbers in the warnings count from 0 over the published list: the good entries are
        // at 0 and 4, the bad ones at 1 to 3. The bad ones are a text, a list with only a time,
        // and a time followed by something other than a hash. The same good entry twice gives two
        // rows; equal ids are not merged.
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
        HistoryView *list = listOf(dialog);
        // Something valid is shown first, so the test also proves that a malformed value replaces
        // the old list instead of leaving "Before" on screen.
        plugin.publish(QVariantList { entry(MayThird, "common:9", "Before", ":/status/status-ok-8.png") });
        QTRY_COMPARE(list->model()->rowCount(), 1);

        // Begins only now, so that just the lines caused by the value under test are compared.
        LogCapture capture;
        plugin.publish(published);
        // The row count is no use as a signal here, because the expected number differs between
        // rows of data. Waiting for the host to have nothing left to deliver works for all of
        // them.
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QCOMPARE(rowTitles(list), titles);
        QCOMPARE(dialogLines(capture), lines);
    }

    void reportsVisibility()
    {
        PlugInHost host;
        PluginSide plugin(host);
        // Held by pointer, so the test can destroy the dialog at a chosen moment while host and
        // plugin side live on to see what it reports.
        auto dialog = std::make_unique<HistoryDialog>(&host);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        // Building the dialog must not report anything: a window that was never shown has no
        // visibility to announce, not even false.
        QCOMPARE(plugin.received, QStringList());

        // Every change is waited for before the next one is made, so a report that never comes
        // fails at the step that should have caused it. The comparison at the end then checks the
        // values and their order: hiding, closing and destroying must each end in false.
        dialog->show();
        QTRY_COMPARE(plugin.received, QStringList { VisibleTrue });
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
                 (QStringList { VisibleTrue, VisibleFalse,
                                VisibleTrue, VisibleFalse,
                                VisibleTrue, VisibleFalse }));
    }

    void clearButtonFiresTheRequest()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The report of the window being shown has to arrive first; the click below is then the
        // second entry, and last() is sure to be the one it caused.
        QTRY_COMPARE(plugin.received, QStringList { VisibleTrue });
        plugin.publish(titledEntries({ "One" })); // an empty history has nothing to clear
        // The button is enabled only once the published entry has arrived, and a click on a
        // disabled button would do nothing.
        QTRY_VERIFY(dialog.findChild<QPushButton *>("clearButton")->isEnabled());

        QTest::mouseClick(dialog.findChild<QPushButton *>("clearButton"), Qt::LeftButton);
        QTRY_COMPARE(plugin.received.size(), 2);
        QCOMPARE(plugin.received.last(), ClearFired);
        QVERIFY(!dialog.findChild<QMessageBox *>("clearConfirmation")); // only the plugin opens it
    }

    // The second column is the complete expected record, starting with the report that the window
    // is shown. Of the five ways to end the question only the explicit button yields Yes; the
    // other four must yield No.
    void confirmationAnswersOnce_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("received");
        const QString shown = VisibleTrue;
        QTest::newRow("clear history") << "clear" << QStringList { shown, YesFired };
        QTest::newRow("cancel") << "cancel" << QStringList { shown, NoFired };
        QTest::newRow("enter takes the default") << "enter" << QStringList { shown, NoFired };
        QTest::newRow("escape") << "escape" << QStringList { shown, NoFired };
        // Hiding the window with the question open counts as a refusal, and the order is part of
        // the check: No first, then the report that the window is hidden.
        QTest::newRow("window hidden meanwhile")
            << "hide"
            << QStringList { shown, NoFired, VisibleFalse };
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
        // Both triggers must have been delivered before the boxes are counted. Otherwise a second
        // box could still open after the check for a single one.
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QMessageBox *box = dialog.findChild<QMessageBox *>("clearConfirmation");
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(dialog.findChildren<QMessageBox *>().size(), 1);
        QCOMPARE(plugin.received.size(), 1); // nothing answered yet

        // Verb buttons; Cancel is the default, so Enter keeps the history.
        auto *clear = box->findChild<QPushButton *>("confirmClearButton");
        auto *cancel = box->findChild<QPushButton *>("cancelClearButton");
        QVERIFY(clear && cancel);
        QCOMPARE(clear->text(), QStringLiteral("Clear history"));
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        // The default button is what Enter presses, so the safe choice has to be the default. The
        // data row "enter takes the default" checks the effect of this with a real key press.
        QCOMPARE(box->defaultButton(), cancel);
        QCOMPARE(box->buttons().size(), 2);

        // The keys go to the message box, not to its buttons, so the box itself has to map Enter
        // to the default button and Escape to Cancel.
        if (answer == "clear")
            QTest::mouseClick(clear, Qt::LeftButton);
        else if (answer == "cancel")
            QTest::mouseClick(cancel, Qt::LeftButton);
        else if (answer == "enter")
            QTest::keyClick(box, Qt::Key_Return);
        else if (answer == "escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else
            dialog.hide();
        QTRY_COMPARE(plugin.received, received);
        // The box must be gone from the dialog's children, not merely hidden: it is looked up by
        // name, so a leftover one would be found again and mistaken for the next question.
        QTRY_VERIFY(!dialog.findChild<QMessageBox *>("clearConfirmation"));
    }

    void elevationFailureIsShown()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        // Fired twice in a row to check that a message already open is not joined by a second one.
        plugin.fire(ElevationFailed);
        plugin.fire(ElevationFailed);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        const QList<QMessageBox *> boxes = dialog.findChildren<QMessageBox *>("elevationFailedMessage");
        QCOMPARE(boxes.size(), 1);
        QTRY_VERIFY(boxes.first()->isVisible());
        QCOMPARE(boxes.first()->text(),
                 QStringLiteral("The history was not cleared: administrator rights could not be obtained."));
        // Unlike the confirmation, this message has no answer for the plugin. The only thing
        // received is that the window was shown.
        QCOMPARE(plugin.received, QStringList { VisibleTrue }); // nothing fired back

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
        HistoryView *list = listOf(dialog);
        // Takes the place of the list's own delegate before anything is published, so the count
        // covers the first layout too. The view does not take ownership of a delegate; making the
        // list its parent is what frees it.
        auto *counting = new CountingDelegate(list);
        list->setItemDelegate(counting);

        const int rows = 200;
        QVariantList published;
        for (int i = 0; i < rows; ++i)
            published.append(QVariant(entry(MayThird, QStringLiteral("common:%1").arg(i), QStringLiteral("Flyer %1").arg(i),
                                            ":/status/status-ok-8.png", { webLink("More", "https://example.com/m") },
                                            QStringLiteral("item %1").arg(i))));
        plugin.publish(published);
        QTRY_COMPARE(list->model()->rowCount(), rows);
        QTRY_COMPARE(host.pendingDeliveries(), 0);
        QCoreApplication::processEvents();
        list->scrollToBottom();
        QCoreApplication::processEvents();
        // A link rectangle for the last row exists only when that row has really been laid out, so
        // this keeps the count below from passing because nothing was measured.
        QVERIFY(!list->linkRect(list->model()->index(rows - 1, HistoryModel::TitleColumn), 0).isEmpty());
        // The bound is 50 hints a row, 10000 for 200 rows. Measuring all earlier rows again for
        // each row added would take 1 + 2 + ... + 200 = 20100 and fail, while a fixed number of
        // passes over the list stays well below.
        QVERIFY2(counting->hints < 50 * rows, qPrintable(QStringLiteral("%1 size hints for %2 rows").arg(counting->hints).arg(rows)));
    }

    void clickedLinkGoesToTheLauncher_data()
    {
        QTest::addColumn<QVariant>("link");
        QTest::addColumn<bool>("launcherSucceeds");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("message"); // in the window; "" for none
        QTest::newRow("web address") << webLink("Read", "https://example.com/a?b=1") << true
                                     << QStringList { "openUrl https://example.com/a?b=1" } << QStringList() << "";
        QTest::newRow("program") << programLink("Run", "/opt/kex/bin/scan") << true
                                 << QStringList { "startProgram /opt/kex/bin/scan" } << QStringList() << "";
        // An address with another scheme than http or https must stop in the dialog: no call
        // reaches the launcher, the log gets one critical line and the window says why.
        QTest::newRow("file address")
            << webLink("Read", "file:///etc/passwd") << true << QStringList()
            << QStringList { "critical: HistoryDialog: not opening the info link, no web address: \"file:///etc/passwd\"" }
            << "The link file:///etc/passwd cannot be opened: only web addresses (http and https) are opened.";
        // The scheme is right but no host follows it, so checking the scheme alone would not be
        // enough to turn this one down.
        QTest::newRow("address without host")
            << webLink("Read", "https:relative") << true << QStringList()
            << QStringList { "critical: HistoryDialog: not opening the info link, no web address: \"https:relative\"" }
            << "The link https:relative cannot be opened: only web addresses (http and https) are opened.";
        // A relative path would depend on the folder the process happens to run in, so it is
        // refused before the launcher is asked.
        QTest::newRow("program by relative path")
            << programLink("Run", "bin/scan") << true << QStringList()
            << QStringList { "critical: HistoryDialog: not starting the info link's program, no absolute path: \"bin/scan\"" }
            << "The program bin/scan cannot be started: a program is started only from its full path.";
        // Here the link is acceptable and the launcher is called, but it returns a reason. The
        // window's message ends with that reason and a full stop, while the log line names only
        // the address.
        QTest::newRow("desktop refuses") << webLink("Read", "https://example.com/a") << false
                                         << QStringList { "openUrl https://example.com/a" }
                                         << QStringList { "critical: HistoryDialog: the desktop cannot open \"https://example.com/a\"" }
                                         << "The link https://example.com/a cannot be opened: the desktop said no.";
        QTest::newRow("program does not start") << programLink("Run", "/opt/kex/bin/scan") << false
                                                << QStringList { "startProgram /opt/kex/bin/scan" }
                                                << QStringList { "critical: HistoryDialog: cannot start \"/opt/kex/bin/scan\"" }
                                                << "The program /opt/kex/bin/scan cannot be started: the system said no.";
    }
    void clickedLinkGoesToTheLauncher()
    {
        QFETCH(QVariant, link);
        QFETCH(bool, launcherSucceeds);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, lines);
        QFETCH(QString, message);
        PlugInHost host;
        PluginSide plugin(host);
        RecordingLauncher launcher;
        launcher.succeed = launcherSucceeds;
        HistoryDialog dialog(&host, &launcher);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "Linked", ":/status/status-ok-8.png", { link }) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex row = list->model()->index(0, HistoryModel::TitleColumn);
        // The rectangle is empty until the row has been laid out; clicking its centre before that
        // would miss the link. linkRect takes an index of any column, here the title's, and a link
        // number counted from 0.
        QTRY_VERIFY(!list->linkRect(row, 0).isEmpty());

        // Anywhere else on the row: nothing.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(row).center());
        QCOMPARE(launcher.calls, QStringList());

        LogCapture capture;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->linkRect(row, 0).center());
        // Compared at once, without waiting: the launcher has to be called, and the message
        // created, within the handling of the click.
        QCOMPARE(launcher.calls, calls);
        QCOMPARE(dialogLines(capture), lines);
        QMessageBox *box = dialog.findChild<QMessageBox *>("linkFailedMessage");
        QCOMPARE(box ? box->text() : QString(), message);
        // A refused link leaves its message open. It is dismissed before the keyboard part, so
        // that the window takes the key again.
        if (box) {
            QTRY_VERIFY(box->isVisible());
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            QTRY_VERIFY(!dialog.findChild<QMessageBox *>("linkFailedMessage"));
        }

        // Enter on the selected row acts on its link just the same.
        launcher.calls.clear();
        capture.clear();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(launcher.calls, calls);
        QCOMPARE(dialogLines(capture), lines);
        QVERIFY(dialog.isVisible());
    }

    // The desktop's own launcher says why a program does not start; the
    // sample flyers' program is one that every install has.
    void programThatCannotStartSaysWhy_data()
    {
        QTest::addColumn<QString>("program"); // in the test's temporary folder when relative
        QTest::addColumn<QString>("message");
        // The %1 stands for the full path, known only when the test has made its temporary folder.
        // The row with an empty message is the one where the program starts and nothing is
        // reported.
        QTest::newRow("no such file") << "missing" << "The program %1 cannot be started: there is no such file.";
        QTest::newRow("not executable") << "plain.txt" << "The program %1 cannot be started: the file is no program that may be run.";
        QTest::newRow("a folder") << "folder" << "The program %1 cannot be started: the file is no program that may be run.";
        QTest::newRow("the sample's program") << "/bin/true" << "";
    }
    void programThatCannotStartSaysWhy()
    {
        QFETCH(QString, program);
        QFETCH(QString, message);
        QTemporaryDir directory;
        // Created by a plain write, the file has no execute permission: it exists, but cannot be
        // run. The folder made below covers the opposite trap, since folders often do carry that
        // permission.
        QFile plain(directory.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a program\n");
        plain.close();
        QVERIFY(QDir(directory.path()).mkdir("folder"));
        // Relative names are placed in the temporary folder; an absolute path is used as it
        // stands. Either way the dialog gets a full path, which it demands before it tries to
        // start anything.
        const QString path = QDir::isAbsolutePath(program) ? program : directory.filePath(program);

        PlugInHost host;
        PluginSide plugin(host);
        // No launcher is passed, so the dialog uses its own, and the reasons compared below come
        // from a real attempt to start the program.
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "Linked", ":/status/status-ok-8.png",
                                            { programLink("Run", path) }) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex row = list->model()->index(0, HistoryModel::TitleColumn);
        QTRY_VERIFY(!list->linkRect(row, 0).isEmpty());
        LogCapture capture;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->linkRect(row, 0).center());
        QMessageBox *box = dialog.findChild<QMessageBox *>("linkFailedMessage");
        QCOMPARE(box ? box->text() : QString(), message.isEmpty() ? QString() : message.arg(path));
        QCOMPARE(dialogLines(capture),
                 message.isEmpty() ? QStringList() : QStringList { "critical: HistoryDialog: cannot start \"" + path + "\"" });
    }

    void sortsNewestFirstAndByAnyColumn()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        // Published oldest first, as the plugin does.
        plugin.publish(titledEntries({ "beta", "Charlie", "alpha" }));
        QTRY_COMPARE(rowTitles(list), (QStringList { "alpha", "Charlie", "beta" }));

        clickHeader(list, HistoryModel::TitleColumn);
        // The order ignores case: by character code the capital C would put Charlie before alpha.
        // A first click on the title column sorts upwards, a second one downwards.
        QCOMPARE(rowTitles(list), (QStringList { "alpha", "beta", "Charlie" }));
        clickHeader(list, HistoryModel::TitleColumn);
        QCOMPARE(rowTitles(list), (QStringList { "Charlie", "beta", "alpha" }));
        // Back on Time, the newest first again; and the oldest on the next click.
        clickHeader(list, HistoryModel::TimeColumn);
        QCOMPARE(rowTitles(list), (QStringList { "alpha", "Charlie", "beta" }));
        clickHeader(list, HistoryModel::TimeColumn);
        QCOMPARE(rowTitles(list), (QStringList { "beta", "Charlie", "alpha" }));

        // A new list keeps the order chosen.
        plugin.publish(titledEntries({ "beta", "Charlie", "alpha", "delta" }));
        // With the oldest on top, the added "delta", a minute newer than "alpha", belongs at the
        // end. On top it would mean that the new list had brought back the default order.
        QTRY_COMPARE(rowTitles(list), (QStringList { "beta", "Charlie", "alpha", "delta" }));
    }

    void filterNarrowsTheList_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("state");
        QTest::newRow("title, other case") << "THREAT" << QStringList { "Threat blocked" } << "";
        QTest::newRow("sub-item text") << "setup.exe" << QStringList { "Threat blocked" } << "";
        QTest::newRow("link text") << "install" << QStringList { "Update ready" } << "";
        // The link has no text of its own, so the filter has to search the name the window derives
        // from the path, "scanner" here.
        QTest::newRow("program link's shown name") << "scanner" << QStringList { "Scan finished" } << "";
        // All three titles contain an "a", and the result keeps the newest-first order: a filter
        // removes rows but does not rearrange them.
        QTest::newRow("several") << "a" << QStringList { "Update ready", "Scan finished", "Threat blocked" } << "";
        QTest::newRow("link address") << "example.com/u" << QStringList { "Update ready" } << "";
        QTest::newRow("program link's path") << "/opt/kex" << QStringList { "Scan finished" } << "";
        QTest::newRow("nothing") << "example.org" << QStringList()
                                 << QString::fromUtf8("No notifications match \u201cexample.org\u201d");
    }
    void filterNarrowsTheList()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, titles);
        QFETCH(QString, state);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(QVariantList {
            entry(MayThird, "user:0", "Threat blocked", ":/status/status-error-8.png",
                  { webLink("Learn more", "https://example.com/t") }, "C:\\Downloads\\setup.exe"),
            entry(MayThird.addSecs(60), "user:1", "Scan finished", ":/status/status-ok-8.png",
                  { programLink(QString(), "/opt/kex/bin/scanner") }, "Documents"),
            entry(MayThird.addSecs(120), "common:0", "Update ready", ":/status/status-info-8.png",
                  { webLink("Install now", "https://example.com/u") }) });
        QTRY_COMPARE(list->model()->rowCount(), 3);

        auto *filter = dialog.findChild<QLineEdit *>("filterField");
        // Typed key by key, so the filter runs on each intermediate text as well. The list may
        // follow with a delay, which is why the result is waited for.
        QTest::keyClicks(filter, typed);
        QTRY_COMPARE(rowTitles(list), titles);
        QCOMPARE(stateShown(dialog), state);
        QVERIFY(dialog.findChild<QPushButton *>("clearButton")->isEnabled()); // the history is not empty

        // Enter in the field goes to the list; the window stays.
        QTest::keyClick(filter, Qt::Key_Return);
        QVERIFY(dialog.isVisible());

        filter->clear();
        QTRY_COMPARE(rowTitles(list), (QStringList { "Update ready", "Scan finished", "Threat blocked" }));
        QCOMPARE(stateShown(dialog), QString());
    }

    void saysWhenThereIsNothingToShow_data()
    {
        // Null and empty differ here: null means the plugin never failed, so showPluginFailure is
        // not called, while an empty text means it failed without a logged cause.
        QTest::addColumn<QString>("failure"); // as the host passes it on; null: none
        QTest::addColumn<QString>("store");   // KEX_SETTINGS_STORE; "" for unset
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("details"); // behind "Show details"; "" for no button
        const QString cannot = QStringLiteral("The notifications history cannot be shown.\n");
        QTest::newRow("empty history") << QString() << "" << "No notifications" << "";
        QTest::newRow("no settings library")
            << "Failed to delay load KEXSettings" << ""
            << cannot + "The settings library, which reads the settings store, was not found."
            << "Failed to delay load KEXSettings";
        // The cause names no file, so the window adds the path from the environment variable in
        // quotation marks. The loader's prefix with its error code is left out of the sentence but
        // kept in the details.
        QTest::newRow("store unavailable")
            << "KEXSettings failed to initialize, error code  1000000 , text:  the settings store is unavailable: its "
               "file cannot be opened, is damaged or is not a settings store"
            << "/var/tmp/nowhere/settings.db"
            << cannot + QString::fromUtf8("The settings store \u201c/var/tmp/nowhere/settings.db\u201d is unavailable: its "
                                          "file cannot be opened, is damaged or is not a settings store.")
            << "KEXSettings failed to initialize, error code  1000000 , text:  the settings store is unavailable: its "
               "file cannot be opened, is damaged or is not a settings store";
        // The cause already names the store by its path. The window must show that path once,
        // quoted as before, and not a second time beside it.
        QTest::newRow("store named by its path")
            << "KEXSettings failed to initialize, error code  1000000 , text:  the settings store "
               "/var/tmp/nowhere/settings.db is not a settings store (file is not a database)"
            << "/var/tmp/nowhere/settings.db"
            << cannot + QString::fromUtf8("The settings store \u201c/var/tmp/nowhere/settings.db\u201d is not a settings "
                                          "store (file is not a database).")
            << "KEXSettings failed to initialize, error code  1000000 , text:  the settings store "
               "/var/tmp/nowhere/settings.db is not a settings store (file is not a database)";
        QTest::newRow("default store named by its path")
            << "KEXSettings failed to initialize, error code  1000000 , text:  the settings store "
               "/home/u/.local/share/kex/settings.db is not a settings store (file is not a database)"
            << ""
            << cannot + "The settings store /home/u/.local/share/kex/settings.db is not a settings store (file is not a database)."
            << "KEXSettings failed to initialize, error code  1000000 , text:  the settings store "
               "/home/u/.local/share/kex/settings.db is not a settings store (file is not a database)";
        // With the variable unset and no path in the cause, the window speaks of the default
        // place, as it has no path to quote.
        QTest::newRow("default store busy")
            << "KEXSettings failed to initialize, error code  1000009 , text:  the settings store is busy: another "
               "process held it longer than the busy timeout"
            << ""
            << cannot + "The settings store in its default place is busy: another process held it longer than the busy timeout."
            << "KEXSettings failed to initialize, error code  1000009 , text:  the settings store is busy: another "
               "process held it longer than the busy timeout";
        QTest::newRow("another reason")
            << "KEXSettings failed to initialize, error code  5 , text:  general failure of the settings store" << ""
            << cannot + "The settings store in its default place cannot be used: general failure of the settings store."
            << "KEXSettings failed to initialize, error code  5 , text:  general failure of the settings store";
        // A cause that fits no known form gives the general sentence. Only its first line is kept
        // for the details.
        QTest::newRow("several lines")
            << "first line\nsecond line" << "" << cannot + "The history plugin did not start." << "first line";
        // There is nothing to show behind the button, so the button has to stay away too.
        QTest::newRow("no cause logged") << "" << "" << cannot + "The history plugin did not start." << "";
    }
    void saysWhenThereIsNothingToShow()
    {
        QFETCH(QString, failure);
        QFETCH(QString, store);
        QFETCH(QString, state);
        QFETCH(QString, details);
        // The environment belongs to the whole process, so the old value is kept and put back at
        // the end. A null result means the variable was not set, and it is then removed again
        // rather than set to an empty text.
        const QByteArray storeBefore = qgetenv("KEX_SETTINGS_STORE");
        // Done before the dialog is created, so the value is in place no matter when the dialog
        // looks at it.
        if (store.isEmpty())
            qunsetenv("KEX_SETTINGS_STORE");
        else
            qputenv("KEX_SETTINGS_STORE", store.toUtf8());
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        if (!failure.isNull())
            dialog.showPluginFailure(failure);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *clear = dialog.findChild<QPushButton *>("clearButton");
        QCOMPARE(stateShown(dialog), state);
        QVERIFY(!clear->isEnabled());
        QVERIFY(!dialog.findChild<QLineEdit *>("filterField")->isEnabled());
        QVERIFY(dialog.findChild<QLabel *>("stateLabel")->isVisible());
        auto *detailsButton = dialog.findChild<QPushButton *>("failureDetailsButton");
        auto *detailsText = dialog.findChild<QLabel *>("failureDetails");
        // The button shows up only when there are details, and the details themselves start
        // hidden, so a user first sees just the plain sentence.
        QCOMPARE(detailsButton->isVisible(), !details.isEmpty());
        QVERIFY(!detailsText->isVisible());
        if (!details.isEmpty()) {
            QCOMPARE(detailsButton->text(), QStringLiteral("Show details"));
            QTest::mouseClick(detailsButton, Qt::LeftButton);
            QVERIFY(detailsText->isVisible());
            QCOMPARE(detailsText->text(), details);
            QCOMPARE(detailsButton->text(), QStringLiteral("Hide details"));
            QTest::mouseClick(detailsButton, Qt::LeftButton);
            QVERIFY(!detailsText->isVisible());
            QCOMPARE(detailsButton->text(), QStringLiteral("Show details"));
            QTest::mouseClick(detailsButton, Qt::LeftButton); // shown when the list comes
        }

        // A list that arrives after a failure still replaces the message: showing what is there
        // matters more than the failure. Only clearing stays unavailable then.
        plugin.publish(titledEntries({ "One" }));
        QTRY_COMPARE(stateShown(dialog), QString());
        QVERIFY(listOf(dialog)->isVisible());
        QCOMPARE(clear->isEnabled(), failure.isNull()); // a failed plugin cannot clear

        plugin.publish(QVariantList());
        // An empty list brings back the same state as at the start. After a failure that means its
        // message again, not "No notifications", so the dialog has to remember the failure while
        // the list is shown.
        QTRY_COMPARE(stateShown(dialog), state);
        QVERIFY(!clear->isEnabled());
        // The details start hidden again, under their first label.
        QVERIFY(!detailsText->isVisible());
        QCOMPARE(detailsButton->text(), QStringLiteral("Show details"));
        if (storeBefore.isNull())
            qunsetenv("KEX_SETTINGS_STORE");
        else
            qputenv("KEX_SETTINGS_STORE", storeBefore);
    }

    void keyboardChoosesLinksAndEscapeCloses()
    {
        PlugInHost host;
        PluginSide plugin(host);
        RecordingLauncher launcher;
        HistoryDialog dialog(&host, &launcher);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(QVariantList {
            entry(MayThird, "common:0", "Plain", ":/status/status-ok-8.png"),
            entry(MayThird.addSecs(60), "common:1", "Two links", ":/status/status-ok-8.png",
                  { webLink("Read", "https://example.com/r"), programLink("Run", "/opt/kex/bin/run") }) });
        QTRY_COMPARE(list->model()->rowCount(), 2);

        list->setFocus();
        // Newest first, so row 0 is "Two links", which was published second. Its first link is the
        // chosen one to begin with.
        list->setCurrentIndex(list->model()->index(0, HistoryModel::TitleColumn));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), QStringLiteral("Two links"));
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Enter);
        QTest::keyClick(list, Qt::Key_Right); // stays on the last
        // The chosen link goes 0, 1, 1, 0 through these keys. Were the second Right counted past
        // the end, to 2, this Left would only lead back to 1, and Return would start the program
        // again instead of opening the address.
        QTest::keyClick(list, Qt::Key_Left);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(launcher.calls, (QStringList { "openUrl https://example.com/r", "startProgram /opt/kex/bin/run",
                                                "openUrl https://example.com/r" }));
        // A row without links: Enter does nothing, and closes nothing.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(launcher.calls.size(), 3);
        QVERIFY(dialog.isVisible());

        QTest::keyClick(list, Qt::Key_Escape);
        QTRY_VERIFY(!dialog.isVisible());
        QTRY_COMPARE(plugin.received.last(), VisibleFalse);
    }

    // Escape in the filter field clears it, as the desktop's filter fields do;
    // only Escape in an empty field closes the window. Ctrl+F comes back to it.
    void escapeClearsTheFilterFirst_data()
    {
        QTest::addColumn<QString>("typed");
        // Number of Escape presses until the window closes: the first one empties a filled field,
        // so 2 with a filter and 1 without.
        QTest::addColumn<int>("escapesToClose");
        QTest::newRow("a filter typed") << "scan" << 2;
        QTest::newRow("a filter matching nothing") << "nothing like it" << 2;
        QTest::newRow("no filter") << "" << 1;
    }
    void escapeClearsTheFilterFirst()
    {
        QFETCH(QString, typed);
        QFETCH(int, escapesToClose);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(titledEntries({ "Scan finished", "Update ready" }));
        QTRY_COMPARE(list->model()->rowCount(), 2);
        auto *filter = dialog.findChild<QLineEdit *>("filterField");

        list->setFocus();
        QTest::keySequence(&dialog, QKeySequence::Find);
        QVERIFY(filter->hasFocus());
        QTest::keyClicks(filter, typed);
        // Ctrl+F again from the list selects what is there, to type anew.
        list->setFocus();
        QTest::keySequence(&dialog, QKeySequence::Find);
        QVERIFY(filter->hasFocus());
        // Selecting the old text means that the next key replaces it. For the row without a filter
        // the selection is empty, like the text typed.
        QCOMPARE(filter->selectedText(), typed);

        // Covers the presses before the last one: a single round when 2 are needed, none when the
        // first press already closes the window. Each round must empty the field, bring back the
        // rows and leave the window open.
        for (int escape = 1; escape < escapesToClose; ++escape) {
            QTest::keyClick(filter, Qt::Key_Escape);
            QCOMPARE(filter->text(), QString());
            QVERIFY(dialog.isVisible());
            QTRY_COMPARE(rowTitles(list), (QStringList { "Update ready", "Scan finished" }));
        }
        QTest::keyClick(filter, Qt::Key_Escape);
        QTRY_VERIFY(!dialog.isVisible());
        QTRY_COMPARE(plugin.received.last(), VisibleFalse);
    }

    // The window shows the icon of its desktop entry, from the icon theme.
    void windowHasTheApplicationIcon()
    {
        const QString desktopFileBefore = QGuiApplication::desktopFileName();
        const QStringList themePathsBefore = QIcon::themeSearchPaths();
        // Desktop file name and theme paths are global to the application. They are set just for
        // the dialog's construction and put back right after, so the dialog has to pick its icon
        // in the constructor.
        QGuiApplication::setDesktopFileName(QStringLiteral(NH_DESKTOP_ID));
        QIcon::setThemeSearchPaths({ QStringLiteral(NH_ICON_THEME_FOLDER) });
        PlugInHost host;
        HistoryDialog dialog(&host);
        QGuiApplication::setDesktopFileName(desktopFileBefore);
        QIcon::setThemeSearchPaths(themePathsBefore);
        for (const int size : { 16, 32, 48 }) {
            // Both %1 are replaced by the one arg() call, giving folders such as 16x16. The null
            // check after it keeps a wrong folder from being compared as an empty image.
            const QImage drawn(QStringLiteral(NH_ICON_THEME_FOLDER "/hicolor/%1x%1/apps/" NH_DESKTOP_ID ".png").arg(size));
            QVERIFY(!drawn.isNull());
            // Images in different pixel formats do not compare equal even when they look the same,
            // so both sides are converted to ARGB32 first.
            QCOMPARE(dialog.windowIcon().pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32),
                     drawn.convertToFormat(QImage::Format_ARGB32));
        }
    }

    // Each icon is drawn from the image of its size on the screen, 24 px
    // times the screen's scale, never one scaled up: run also with
    // QT_SCALE_FACTOR 1.5 and 2 (app.historydialog.scaled*).
    void iconsAreDrawnAtTheScreensResolution_data()
    {
        QTest::addColumn<QString>("named");   // as the entry names it
        QTest::addColumn<QString>("drawnAt"); // the image of size %1
        QTest::newRow("status") << ":/status/status-error-8.png" << ":/status/status-error-%1.png";
        QTest::newRow("marketing") << ":/flyer/images/marketing-message-10.png" << ":/flyer/images/marketing-message-%1.png";
    }
    void iconsAreDrawnAtTheScreensResolution()
    {
        QFETCH(QString, named);
        QFETCH(QString, drawnAt);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "Threat blocked", named) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        dialog.completeLayout();
        const qreal scale = dialog.devicePixelRatioF();
        // Icons are 24 logical pixels wide; at a scale of 1.5 that is 36 device pixels and at 2 it
        // is 48. An image of exactly that width must exist, as the check on source demands.
        const int devicePixels = qRound(24 * scale);
        const QImage source = QImage(drawnAt.arg(devicePixels)).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!source.isNull(), qPrintable(drawnAt.arg(devicePixels)));
        const QImage shown = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The grabbed image is in device pixels. The search below calculates with the same scale,
        // so the two have to agree.
        QCOMPARE(shown.devicePixelRatio(), scale);
        // The icon's opaque pixels, wherever the style places it in the row's
        // first cell: found once, pixel for pixel.
        const QRect cellRect = list->visualRect(list->model()->index(0, HistoryModel::TitleColumn));
        // The cell's rectangle is in logical pixels and is scaled up to match the grabbed image.
        const QRect searched(cellRect.topLeft() * scale, cellRect.size() * scale);
        bool found = false;
        // QRect::bottom() is the last row inside the rectangle, not the one after it, hence the +
        // 1. For a cell from 0 to 29 and an image 24 high, y runs from 0 to 6, the last position
        // at which the image still fits. The columns work the same way.
        for (int y = searched.top(); !found && y + source.height() <= searched.bottom() + 1; ++y) {
            for (int x = searched.left(); !found && x + source.width() <= searched.right() + 1; ++x) {
                bool same = true;
                for (int sy = 0; same && sy < source.height(); ++sy) {
                    for (int sx = 0; same && sx < source.width(); ++sx) {
                        const QRgb pixel = source.pixel(sx, sy);
                        // Pixels that are not fully opaque are blended with the background and
                        // cannot match the source, so they count as equal. The others must match
                        // exactly, which an icon scaled from another size would not.
                        same = qAlpha(pixel) < 255 || shown.pixel(x + sx, y + sy) == pixel;
                    }
                }
                found = same;
            }
        }
        QVERIFY2(found, qPrintable(QStringLiteral("no %1 px icon at scale %2").arg(devicePixels).arg(scale)));
    }

    // The link that Enter takes is framed on the current row and read out
    // with the links' cell; Right moves both.
    void chosenLinkIsMarkedAndReadOut()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        // Waits for the window to be active, not just exposed, since the test depends on the list
        // having the keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        HistoryView *list = listOf(dialog);
        plugin.publish(QVariantList { entry(MayThird, "common:0", "Two links", ":/status/status-ok-8.png",
                                            { webLink("Read", "https://example.com/r"), programLink("Run", "/opt/kex/bin/run") }) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        const QModelIndex row = list->model()->index(0, HistoryModel::TitleColumn);
        QTRY_VERIFY(!list->linkRect(row, 1).isEmpty());
        // No row is current yet, so the cell reads out its links only. The chosen link is added
        // once the row becomes current.
        QCOMPARE(accessibleCellName(list, 0, HistoryModel::LinksColumn), QStringLiteral("Read, Run"));

        list->setFocus();
        list->setCurrentIndex(row);
        QCOMPARE(accessibleCellName(list, 0, HistoryModel::LinksColumn), QStringLiteral("Read, Run; chosen link: Read"));
        // A frame round a link: what the margin about its text shows changes.
        const auto frameOf = [list](int link) {
            // Three pixels are added on either side because the frame runs outside the text's own
            // rectangle; without the margin the grab could miss it. Each call paints anew, so the
            // result is the present state.
            const QRect rect = list->linkRect(list->model()->index(0, HistoryModel::TitleColumn), link).adjusted(-3, 0, 3, 0);
            return list->viewport()->grab(rect).toImage();
        };
        QTRY_VERIFY(frameOf(0) != frameOf(1)); // painted meanwhile
        // Both pictures are taken before the key press. Afterwards each must have changed: the
        // second link gains the frame and the first one loses it.
        const QImage readChosen = frameOf(0);
        const QImage runNotChosen = frameOf(1);

        QTest::keyClick(list, Qt::Key_Right);
        QCOMPARE(list->currentLink(), 1);
        QCOMPARE(accessibleCellName(list, 0, HistoryModel::LinksColumn), QStringLiteral("Read, Run; chosen link: Run"));
        QTRY_VERIFY(frameOf(1) != runNotChosen);
        QVERIFY(frameOf(0) != readChosen);
    }

    void everyControlHasAnAccessibleName()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        plugin.publish(titledEntries({ "One" }));
        QTRY_COMPARE(stateShown(dialog), QString());
        // Opens the question so that its two buttons are among the dialog's children when the
        // names are checked.
        plugin.fire(ShowConfirmation);
        QTRY_VERIFY(dialog.findChild<QMessageBox *>("clearConfirmation"));

        QStringList checked;
        for (QWidget *widget : dialog.findChildren<QWidget *>()) {
            // Widgets that cannot take the focus are skipped, being layout and decoration. The
            // state label is an exception: it is checked even without focus, as it is the only
            // thing that says why there is no list.
            if (widget->focusPolicy() == Qt::NoFocus && widget->objectName() != QLatin1String("stateLabel"))
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(QStringLiteral("%1 %2").arg(widget->metaObject()->className(), widget->objectName())));
            checked.append(widget->objectName());
        }
        // Guards the loop itself: a control that was renamed, missing or no longer focusable would
        // be skipped above without a word, so the important ones are asked for by name.
        for (const char *name : { "filterField", "historyList", "stateLabel", "clearButton", "closeButton",
                                  "confirmClearButton", "cancelClearButton" })
            QVERIFY2(checked.contains(name), name);
    }

    // Whatever the window's width and however long the texts, Time and Links
    // stay in view, the title elided to what is left; the full title is in
    // its tool tip (bounded for titles of megabytes).
    void keepsTimeAndLinksInView_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("titleLength");
        QTest::newRow("narrowest, long title") << 420 << 2000;
        QTest::newRow("as it opens, long title") << 800 << 2000;
        QTest::newRow("wide, short title") << 1600 << 20;
        // 5242880 characters, to see that the window neither widens nor lays out the whole text.
        QTest::newRow("as it opens, 5 MB title") << 800 << 5 * 1024 * 1024;
    }
    void keepsTimeAndLinksInView()
    {
        QFETCH(int, width);
        QFETCH(int, titleLength);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.resize(width, 420);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        // The last character differs from the rest, so that a tool tip cut short by even one
        // character does not pass as the full title.
        const QString title = QString(titleLength - 1, QLatin1Char('x')) + QLatin1Char('!');
        plugin.publish(QVariantList { entry(MayThird, "common:0", title, ":/status/status-ok-8.png",
                                            { webLink("A rather long link text to read more", "https://example.com/m") },
                                            QString(300, QLatin1Char('d'))) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCoreApplication::processEvents();
        // The contents must not push the window wider than it was asked to be; the column checks
        // below would otherwise hold for the wrong width.
        QCOMPARE(dialog.width(), width);

        QHeaderView *header = list->header();
        const int viewWidth = list->viewport()->width();
        for (int column : { HistoryModel::TimeColumn, HistoryModel::LinksColumn }) {
            QVERIFY(header->sectionSize(column) > 40);
            // The right edge of each column, in viewport coordinates, has to lie inside the
            // viewport. The title column is the one that gives way, but not below the header's
            // minimum.
            QVERIFY2(header->sectionViewportPosition(column) + header->sectionSize(column) <= viewWidth,
                     qPrintable(QStringLiteral("column %1 ends at %2 of %3").arg(column)
                                    .arg(header->sectionViewportPosition(column) + header->sectionSize(column)).arg(viewWidth)));
        }
        QVERIFY(header->sectionSize(HistoryModel::TitleColumn) >= header->minimumSectionSize());
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        const QModelIndex timeCell = list->model()->index(0, HistoryModel::TimeColumn);
        QVERIFY(list->visualRect(timeCell).width() >= list->fontMetrics().horizontalAdvance(MayThirdShown));
        // The index is of the time column, yet the link is found: linkRect looks at the row of the
        // index, not at its column.
        QVERIFY(!list->linkRect(timeCell, 0).isEmpty());

        // One line, bounded; the tool tip in full up to its own bound.
        const QString shown = cell(list, 0, HistoryModel::TitleColumn);
        // The last character is left out because it may be the ellipsis of a cut title. For the
        // short title it is the real ending, and the comparison holds as well.
        QVERIFY(title.startsWith(shown.left(shown.size() - 1)));
        // At most 400 characters of the title and the ellipsis, whatever the length published.
        // This bounds the work of measuring and drawing a row.
        QVERIFY(shown.size() <= 401);
        const QString tip = plainText(cell(list, 0, HistoryModel::TitleColumn, Qt::ToolTipRole));
        // Titles of up to 2000 characters appear complete in the tool tip. Beyond that the first
        // 2000 are kept and one more character is allowed, so the 5 MB title ends at 2001.
        if (titleLength <= 2000)
            QCOMPARE(tip, title);
        else
            QVERIFY(tip.size() <= 2001 && title.startsWith(tip.left(2000)));
    }

    // The Links column is as wide as the widest links of the whole list, not
    // of its first rows: here those of the oldest entry, shown last.
    void linksColumnFitsTheWidestOfTheWholeList()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.resize(1200, 420);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        const QString widest = QStringLiteral("Read what was found and what to do");
        QVariantList published;
        // Published first and with the earliest time, so this entry ends up in row 9999, far below
        // what the view shows at first. A column sized from the visible rows would see only the
        // short "Detail".
        published.append(QVariant(entry(MayThird, "common:0", "Oldest", ":/status/status-ok-8.png",
                                        { webLink(widest, "https://example.com/w") })));
        for (int i = 1; i < 10000; ++i)
            published.append(QVariant(entry(MayThird.addSecs(i), QStringLiteral("common:%1").arg(i), QStringLiteral("Flyer %1").arg(i),
                                            ":/status/status-ok-8.png", { webLink("Detail", "https://example.com/d") })));
        plugin.publish(published);
        QTRY_COMPARE(list->model()->rowCount(), 10000);
        QCOMPARE(cell(list, 9999, HistoryModel::TitleColumn), QStringLiteral("Oldest"));
        QCoreApplication::processEvents();
        const int textWidth = list->fontMetrics().horizontalAdvance(widest);
        QVERIFY2(list->header()->sectionSize(HistoryModel::LinksColumn) >= list->linksWidth({ widest }),
                 qPrintable(QStringLiteral("%1 px for %2").arg(list->header()->sectionSize(HistoryModel::LinksColumn)).arg(textWidth)));
        list->scrollToBottom();
        QCoreApplication::processEvents();
        // The link's rectangle is exactly as wide as its text, so it is not cut even though its
        // row was out of view when the column was sized.
        QCOMPARE(list->linkRect(list->model()->index(9999, HistoryModel::TitleColumn), 0).width(), textWidth);
    }

    // A cut text shows one ellipsis, however the view elides it; the
    // notification and its details elide alike.
    void longTextsShowOneEllipsis()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        const QString text = QString(100000, QLatin1Char('w'));
        plugin.publish(QVariantList { entry(MayThird, "common:0", text, ":/status/status-ok-8.png", {}, text) });
        QTRY_COMPARE(list->model()->rowCount(), 1);
        // Both columns hold cut texts and must be elided by the view in the same way, or two long
        // texts side by side would look different.
        QCOMPARE(HistoryModel::column(HistoryModel::TitleColumn).elision, HistoryModel::column(HistoryModel::DetailsColumn).elision);
        for (int column : { HistoryModel::TitleColumn, HistoryModel::DetailsColumn }) {
            const QString shown = cell(list, 0, column);
            QCOMPARE(shown.count(QChar(0x2026)), 1);
            QVERIFY(shown.endsWith(QChar(0x2026)));
            // The text is shortened twice: by the model to its bound, then by the view to the
            // column's width. Eliding at the right drops the model's ellipsis along with the end
            // of the text; eliding in the middle would keep it and add a second.
            const QString drawn = list->fontMetrics().elidedText(shown, HistoryModel::column(column).elision,
                                                                 list->header()->sectionSize(column));
            QCOMPARE(drawn.count(QChar(0x2026)), 1);
        }
    }

    // A republished list that shares entries with the shown one changes
    // rows in place (here published anew, equal in value, not shared in
    // memory): the selection and the row at the top stay. One that shares
    // nothing resets the list.
    void republishedListChangesRowsInPlace_data()
    {
        QTest::addColumn<int>("entries");
        // The two sizes are meant to take different ways of reading the list, and the outcome has
        // to be the same for both.
        QTest::newRow("short list, read at once") << 60;
        QTest::newRow("long list, read aside") << 3000;
    }
    void republishedListChangesRowsInPlace()
    {
        QFETCH(int, entries);
        // Hides the helper of the same name inside this test, which is why the dialog's list is
        // fetched with ::listOf below. Number, time, id and link all follow from i, so calls with
        // the same prefix give equal entries for equal numbers.
        const auto listOf = [](int first, int count, const QString &idPrefix) {
            QVariantList list;
            for (int i = first; i < first + count; ++i)
                list.append(QVariant(entry(MayThird.addSecs(60 * i), idPrefix + QString::number(i),
                                           QStringLiteral("Flyer %1").arg(i), ":/status/status-ok-8.png",
                                           { webLink("More", QStringLiteral("https://example.com/%1").arg(i)) })));
            return list;
        };
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.resize(800, 420);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = ::listOf(dialog);
        plugin.publish(listOf(0, entries, "common:"));
        QTRY_COMPARE(list->model()->rowCount(), entries);
        QCoreApplication::processEvents();

        // Scrolled down, a row selected in view.
        list->scrollTo(list->model()->index(entries / 2, HistoryModel::TitleColumn), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        const QString top = cell(list, list->indexAt(QPoint(1, 1)).row(), HistoryModel::TitleColumn);
        // Newest first turns the numbers round: row r shows flyer entries - 1 - r. With 60
        // entries, row 30 is at the top and shows "Flyer 29".
        QCOMPARE(top, QStringLiteral("Flyer %1").arg(entries - 1 - entries / 2));
        list->setCurrentIndex(list->model()->index(entries / 2 + 2, HistoryModel::TitleColumn));
        const QString selected = cell(list, list->currentIndex().row(), HistoryModel::TitleColumn);

        // The spies sit on the model behind the proxy, whose rows are in published order, oldest
        // first. The row numbers expected below are therefore positions in the published list, not
        // on screen.
        QAbstractItemModel *source = static_cast<QAbstractProxyModel *>(list->model())->sourceModel();
        QSignalSpy resets(source, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(source, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(source, &QAbstractItemModel::rowsRemoved);
        // The oldest gone, two new ones: one newest, one among the others.
        QVariantList next = listOf(1, entries, "common:");
        // With 60 entries it goes to position 15, between flyers 15 and 16, and its time lies half
        // a minute after flyer 15. Published order and time order therefore agree.
        next.insert(entries / 4, QVariant(entry(MayThird.addSecs(60 * (entries / 4) + 30), "user:0", "Between",
                                                ":/status/status-ok-8.png")));
        plugin.publish(next);
        QTRY_COMPARE(list->model()->rowCount(), entries + 1);
        // No reset, one removal and two insertions are the least that turns the old list into the
        // new one. A reset would lose the selection and the scroll position.
        QCOMPARE(resets.count(), 0);
        QCOMPARE(removed.count(), 1);
        // The signal's arguments are parent, first and last row; mid(1) drops the parent. The
        // oldest entry was row 0.
        QCOMPARE(removed.at(0).mid(1), (QVariantList { 0, 0 }));
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(inserted.at(0).mid(1), (QVariantList { entries / 4, entries / 4 }));
        // By now one row has gone and one has come, so the model has as many rows as at first, and
        // the newest entry is added behind them at row number entries.
        QCOMPARE(inserted.at(1).mid(1), (QVariantList { entries, entries }));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), selected);
        QCoreApplication::processEvents();
        // The new newest entry pushes "Flyer 29" from row 30 to row 31, so the view has to scroll
        // by a row to keep it at the top.
        QCOMPARE(cell(list, list->indexAt(QPoint(1, 1)).row(), HistoryModel::TitleColumn), top);

        // The same entries with their ids shifted are other entries: nothing shared.
        plugin.publish(listOf(1, entries, "user:"));
        QTRY_COMPARE(resets.count(), 1);
        QCOMPARE(list->model()->rowCount(), entries);
        // A clear.
        plugin.publish(QVariantList());
        QTRY_COMPARE(resets.count(), 2);
        QCOMPARE(list->model()->rowCount(), 0);
    }

    // Over a long list the filter and the order keep the selection on its
    // entry throughout.
    void filterAndOrderOfALongListKeepTheSelection()
    {
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        HistoryView *list = listOf(dialog);
        const int entries = 3000;
        QStringList titles;
        for (int i = 0; i < entries; ++i)
            titles.append(i % 100 == 7 ? QStringLiteral("Scan %1 found nothing").arg(i) : QStringLiteral("Update %1").arg(i));
        plugin.publish(titledEntries(titles));
        QTRY_COMPARE(list->model()->rowCount(), entries);
        QTRY_COMPARE(cell(list, 0, HistoryModel::TitleColumn), QStringLiteral("Update 2999"));
        // Shown newest first, entry 1507 is in row 1492. It is one of those that the filter keeps,
        // so the selection has a row to stay on throughout.
        list->setCurrentIndex(list->model()->index(2999 - 1507, HistoryModel::TitleColumn));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), QStringLiteral("Scan 1507 found nothing"));

        auto *filter = dialog.findChild<QLineEdit *>("filterField");
        QTest::keyClicks(filter, "found");
        QTRY_COMPARE(list->model()->rowCount(), 30);
        QCOMPARE(cell(list, 0, HistoryModel::TitleColumn), QStringLiteral("Scan 2907 found nothing"));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), QStringLiteral("Scan 1507 found nothing"));

        clickHeader(list, HistoryModel::TitleColumn);
        // Titles are compared as text, not by their numbers: "Scan 1007" comes before "Scan 107",
        // because 0 sorts before 7, and "Scan 7" comes last.
        QTRY_COMPARE(cell(list, 0, HistoryModel::TitleColumn), QStringLiteral("Scan 1007 found nothing"));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), QStringLiteral("Scan 1507 found nothing"));

        filter->clear();
        QTRY_COMPARE(list->model()->rowCount(), entries);
        // The chosen order outlives the filter, and "Scan" sorts before "Update", so the same row
        // is on top of the full list.
        QCOMPARE(cell(list, 0, HistoryModel::TitleColumn), QStringLiteral("Scan 1007 found nothing"));
        QCOMPARE(cell(list, list->currentIndex().row(), HistoryModel::TitleColumn), QStringLiteral("Scan 1507 found nothing"));
        QCOMPARE(stateShown(dialog), QString());

        letClearButtonFade(filter);
    }

    // A filtered long list whose entries come and go keeps each row's match
    // with its row: a row asked again (its chosen link changed) stays shown.
    void filterOfALongListFollowsRowsThatComeAndGo()
    {
        // Time, id and title depend on the number alone, so a number that stays in the list gives
        // the same entry in the second publication.
        const auto flyers = [](QList<int> numbers) {
            QVariantList list;
            for (int i : numbers)
                list.append(QVariant(entry(MayThird.addSecs(60 * i), QStringLiteral("common:%1").arg(i),
                                           i % 100 == 7 ? QStringLiteral("Scan %1 found nothing").arg(i)
                                                        : QStringLiteral("Update %1").arg(i),
                                           ":/status/status-ok-8.png", { webLink("More", "https://example.com/") })));
            return list;
        };
        QList<int> numbers;
        for (int i = 0; i < 3000; ++i)
            numbers.append(i);
        PlugInHost host;
        PluginSide plugin(host);
        HistoryDialog dialog(&host);
        HistoryView *list = listOf(dialog);
        plugin.publish(flyers(numbers));
        QTRY_COMPARE(list->model()->rowCount(), 3000);
        auto *filter = dialog.findChild<QLineEdit *>("filterField");
        filter->setText("found");
        QTRY_COMPARE(list->model()->rowCount(), 30);

        // The first scan gone, rows before and after it, a new scan the newest.
        numbers.removeAll(7);
        numbers.removeAll(1);
        numbers.append({ 3000, 3007 });
        plugin.publish(flyers(numbers));
        // One scan leaves and one arrives, so the filtered list has 30 rows before and after. The
        // count cannot show that the new list is in; the title on top can.
        QTRY_COMPARE(cell(list, 0, HistoryModel::TitleColumn), QStringLiteral("Scan 3007 found nothing"));
        QCOMPARE(list->model()->rowCount(), 30);
        // Setting the chosen link makes the model report the row as changed, and the filter then
        // judges it again. Were the stored matches out of step with the moved rows, some would
        // vanish here and the count below would drop.
        for (int row = 0; row < 30; ++row)
            QVERIFY(list->model()->setData(list->model()->index(row, HistoryModel::LinksColumn), 0, HistoryModel::ChosenLinkRole));
        QCOMPARE(list->model()->rowCount(), 30);
        // Scan 7 was removed, so the oldest one left is scan 107, in the last row.
        QCOMPARE(cell(list, 29, HistoryModel::TitleColumn), QStringLiteral("Scan 107 found nothing"));

        filter->clear();
        QTRY_COMPARE(list->model()->rowCount(), 3000);
        letClearButtonFade(filter);
    }
};

// Provides main() with an application object and runs the private slots as tests, each one once
// per row of its _data function where it has one.
QTEST_MAIN(TestHistoryDialog)
#include "tst_historydialog.moc"
