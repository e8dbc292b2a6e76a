// SPDX-License-Identifier: MIT
#include "historylist.h"

#include "frameworkconstants.h"
#include "historyexpect.h"
#include "kexfixture_p.h"
#include "kexsettings.h"
#include "kexsettingsapi.h"
#include "kexsettingswriter.h"
#include "logcapture.h"
#include "loglines.h"
#include "settingslibraryloader.h"

#include "accounthelpers.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <string>

#include <time.h>

using namespace HistoryExpect;

namespace {

// Checks the history list built from two stored tables, one common and one per user, against a
// real store in a temporary directory. Rows go in through StoreWriter's administrator session and
// come back through a KEXSettings client, and both the built list and the logged lines are
// compared with what a case expects. The later tests rebuild twice from the same rows, once with
// the BuiltHistory of an earlier rebuild and once without, and compare the two results and which
// entries were reused. initTestCase has to set the store's path before the library is loaded and
// the two sessions are opened.
const QString Prefix = QStringLiteral("\"NotificationsHistoryPlugin: \" ");
// Expected once per missing table. A table that exists without rows gives no line.
const QString NoEntriesLine = LogLines::debug(Prefix + QStringLiteral("No historical entries found"));
// Expected for a row with 13 cells instead of 14. Such a row still gives an entry, with a null
// title, the unknown icon and the time of the rebuild.
const QString InvalidRowLine = LogLines::critical(
    QStringLiteral("Flyer::Message Invalid data during deserialization from variant list"));

// The value is the text between ILURLS and ILURLE. The line is expected for an empty value too,
// although no link is built then.
QString urlLine(const QString &value)
{
    return LogLines::debug(Prefix
                             + QStringLiteral("ParseInfoLinkURLFromContentMessage: \"%1\"").arg(value));
}
// Expected once per link built, so a flyer with both a url and a path has this line twice, and one
// whose url and path are empty has none.
QString textLine(const QString &value)
{
    return LogLines::debug(
        Prefix + QStringLiteral("ParseLocalizedInfoLinkTooltipFromContentMessage: \"%1\"").arg(value));
}
// Follows the url's lines even when the path stands first in the message.
QString pathLine(const QString &value)
{
    return LogLines::debug(Prefix
                             + QStringLiteral("ParseInfoLinkPathFromContentMessage: \"%1\"").arg(value));
}

// Gives an empty string when the SID can't be converted to text. The per-user table's name would
// then end at its dot.
QString currentSid()
{
    std::string sid;
    return CurrentUserSid().toString(sid) ? QString::fromStdString(sid) : QString();
}

// For type 101 the importance picks the icon: 0 error, 1 warning, 2 ok, 3 info, and 4 or -1
// unknown. Types 0, 100 and 2000 are expected to give the unknown icon as well.
const QString ErrorIcon = QStringLiteral(":/status/status-error-8.png");
const QString WarningIcon = QStringLiteral(":/status/status-warning-8.png");
const QString OkIcon = QStringLiteral(":/status/status-ok-8.png");
const QString InfoIcon = QStringLiteral(":/status/status-info-8.png");
const QString UnknownIcon = QStringLiteral(":/status/status-unknown-8.png");
// Expected for types 102 and 103 whatever the importance: 0 and 3 are tried with the first, 1 and
// 7 with the second.
const QString MarketingIcon = QStringLiteral(":/flyer/images/marketing-message-10.png");

// A stored time and the date-time it reads back as.
struct Time
{
    // Goes into the time column as it stands, with or without an offset.
    QString text;
    // Used for expectations alone and not stored. Rows whose expected time is given elsewhere or
    // not needed leave it null with {}.
    QDateTime value;
};
// A local time in January 2024. Qt writes local times without an offset, so at(10, 8) is stored as
// 2024-01-10T08:00:00 and has to be read back as local time. The day must be 1 to 31 and the hour
// 0 to 23, or the value is invalid.
Time at(int day, int hour, int minute = 0)
{
    const QDateTime t(QDate(2024, 1, day), QTime(hour, minute));
    return {t.toString(Qt::ISODate), t};
}

// One history row in the 14 columns of the list form.
QVariantList flyer(int type, int importance, const QString &title, const QString &message, const Time &time,
                   const QString &sid = QStringLiteral("S-1-5-21-1-2-3-1001"))
{
    // The order and kinds of these cells must agree with FlyerColumns: numbers at 0 to 4 and 11,
    // texts at the other places. The Column enum names some of the same positions, so moving a
    // cell here means changing both.
    return {1, type, importance, 100, 0, QStringLiteral("up-1"), title, message, QStringLiteral("Close"),
            QStringLiteral("Open"), QStringLiteral("ctx"), 0, time.text, sid};
}

QVariantList status(const QString &title, const Time &time, const QString &message = QString())
{
    // Type 101 with importance 2 is the pair expected to show OkIcon, which is why most cases
    // below pair this row with that icon.
    return flyer(101, 2, title, message, time);
}

// The column types of the flyer rows.
const QList<int> FlyerColumns{KEX_TYPE_INT32, KEX_TYPE_INT32, KEX_TYPE_INT32, KEX_TYPE_INT32, KEX_TYPE_INT32,
                              KEX_TYPE_TEXT,  KEX_TYPE_TEXT,  KEX_TYPE_TEXT,  KEX_TYPE_TEXT,  KEX_TYPE_TEXT,
                              KEX_TYPE_TEXT,  KEX_TYPE_INT32, KEX_TYPE_TEXT,  KEX_TYPE_TEXT};

// Writes tables through the store library's own writing functions, in an
// administrator session of the store that the test's client reads. They are
// looked up in the same loaded library that the loader binds the client to.
class StoreWriter
{
public:
    // When open() gave up before asking for a session, m_session is still 0 and m_uninitialize may
    // be null, so the call has to depend on the handle.
    ~StoreWriter()
    {
        if (m_session)
            m_uninitialize(m_session);
    }

    // Empty when the library and an administrator session are open, else why not.
    QString open()
    {
        QString error;
        // The library is looked for beside the test's own executable, which needs a
        // QCoreApplication to exist already.
        const QString path
            = QDir(QCoreApplication::applicationDirPath()).filePath(KexFixturePlatform::libraryFileName());
        void *library = KexFixturePlatform::open(path, &error);
        if (!library)
            return error;
        // Needed just once, so it stays local; the other four functions are called after open()
        // has returned and are kept as members.
        auto initialize = reinterpret_cast<decltype(&KEXSettingsInitializeAdminSettings)>(
            KexFixturePlatform::symbol(library, "KEXSettingsInitializeAdminSettings"));
        resolve(library, "KEXSettingsUninitialize", m_uninitialize);
        resolve(library, "KEXSettingsDelete", m_delete);
        resolve(library, "KEXSettingsCreateTable", m_createTable);
        resolve(library, "KEXSettingsTableAppendRows", m_appendRows);
        // All five are checked together before the first call, so a library lacking one of them
        // gives an error text rather than a call through a null pointer.
        if (!initialize || !m_uninitialize || !m_delete || !m_createTable || !m_appendRows)
            return QStringLiteral("the store library lacks a function");
        // The record starts with its own size in bytes.
        const KEXSettingsInitRecord init{sizeof(KEXSettingsInitRecord), 1};
        const int code = initialize(&init, &m_session);
        return code == KEX_OK ? QString() : QStringLiteral("no administrator session: %1").arg(code);
    }

    // A table that isn't there counts as removed, so a case can clear the store whatever the one
    // before it left behind.
    int remove(const QString &name)
    {
        const int code = m_delete(m_session, name.toLatin1().constData());
        return code == KEX_ERROR_NOT_FOUND ? KEX_OK : code;
    }

    // rows: a QVariantList of rows of int, uint and QString cells; column
    // types from the first row, the flyer columns for a table without rows.
    int create(const QString &name, const QVariantList &rows)
    {
        // A table without rows has no cells to take types from, so it gets the 14 flyer columns.
        QList<int> types = FlyerColumns;
        if (!rows.isEmpty()) {
            types.clear();
            // The types and the column count come from the first row alone. Later rows must have
            // the same number and kinds of cells. A single row of 13 cells thus makes a table of
            // 13 columns, which the short-row case relies on.
            for (const QVariant &cell : rows.first().toList())
                types.append(cell.type() == QVariant::UInt      ? KEX_TYPE_UINT32
                                 : cell.type() == QVariant::Int ? KEX_TYPE_INT32
                                                                : KEX_TYPE_TEXT);
        }
        const QByteArray table = name.toLatin1();
        // The library takes a pointer to int32_t values lying side by side, so the list is copied
        // into a vector.
        const QVector<int32_t> columnTypes(types.begin(), types.end());
        int code = m_createTable(m_session, table.constData(), uint32_t(columnTypes.size()),
                                          columnTypes.constData());
        // Without rows the created table is already the result, and the append call is left out.
        if (code != KEX_OK || rows.isEmpty())
            return code;

        // Counts the cells of all rows as an upper limit for numbers and for texts alike. One
        // flyer row reserves 14 places in each, though it fills 6 and 8 of them.
        int cellCount = 0;
        for (const QVariant &row : rows)
            cellCount += row.toList().size();
        // Cells point into these; reserved so that they never move.
        QVector<KEXSettingsCell> cells;
        // Signed and unsigned cells share this vector; the type given with the cell says how the
        // four bytes are to be read.
        QVector<int32_t> numbers;
        QVector<QString> texts;
        numbers.reserve(cellCount);
        texts.reserve(cellCount);
        for (const QVariant &row : rows) {
            for (const QVariant &cell : row.toList()) {
                if (cell.type() == QVariant::Int || cell.type() == QVariant::UInt) {
                    // Passing through uint keeps the bits, so an importance of -1 arrives as -1
                    // again.
                    numbers.append(int32_t(cell.toUInt()));
                    cells.append({cell.type() == QVariant::UInt ? KEX_TYPE_UINT32 : KEX_TYPE_INT32, 4,
                                  &numbers.last()});
                } else {
                    texts.append(cell.toString());
                    // The size is in bytes without the terminator, two for each UTF-16 unit:
                    // "early" has size 10. A null string is written with size 0.
                    cells.append({KEX_TYPE_TEXT, uint32_t(texts.last().size() * 2), texts.last().utf16()});
                }
            }
        }
        // The cells lie row after row with no marks between rows, and the library is told just the
        // two counts. Two flyer rows are 28 cells, the second starting at index 14. A row shorter
        // than the first would shift the later ones and make the library read past the end.
        return m_appendRows(m_session, table.constData(), uint32_t(rows.size()),
                                          uint32_t(types.size()), cells.constData());
    }

private:
    template<typename Function>
    static void resolve(void *library, const char *name, Function &function)
    {
        // The target type is deduced from the pointer passed in, so the cast follows the signature
        // in the library's header.
        function = reinterpret_cast<Function>(KexFixturePlatform::symbol(library, name));
    }

    // Zero stands for no session, which the destructor tests.
    KEXHandle m_session = 0;
    decltype(&KEXSettingsUninitialize) m_uninitialize = nullptr;
    decltype(&KEXSettingsDelete) m_delete = nullptr;
    decltype(&KEXSettingsCreateTable) m_createTable = nullptr;
    decltype(&KEXSettingsTableAppendRows) m_appendRows = nullptr;
};

// The rows of a common table that a second rebuild reads after a change,
// with offsets (no local times, which follow the zone).
QVariantList keptRows()
{
    // One row with a url and its text, one with a path and a sub-item, one plain, so a changed
    // cell can touch each part of an entry. 09:00+01:00 is 08:00 UTC, the same instant as the
    // first row, so rebuilds must also agree on the order of equal times.
    return {status("a", {"2024-01-10T08:00:00Z", {}}, "Read ILLTTSMore infoILLTTE at ILURLShttp://u/ILURLE"),
            flyer(102, 1, "offer", "SI2CSsubSI2CE ILPATHS/opt/xILPATHE", {"2024-01-10T09:00:00+01:00", {}}),
            status("plain", {"2024-01-10T10:00:00Z", {}})};
}

// Columns of the list form that the tests change.
enum Column { TypeColumn = 1, ImportanceColumn = 2, TitleColumn = 6, MessageColumn = 7, TimeColumn = 12 };

// The rows are taken by value, so the caller's list stays as it was and several cases can start
// from the same one.
QVariantList changed(QVariantList rows, int row, Column column, const QVariant &value)
{
    // A QVariant hands out its list as a copy, so the row is taken out, changed and put back. Both
    // row and column must be in range.
    QVariantList cells = rows.at(row).toList();
    cells[column] = value;
    rows[row] = cells;
    return rows;
}

QString idOf(const QVariant &entry)
{
    // An entry is a list with the time at 0 and the hash at 1. Anything else gives an empty string
    // rather than a failure.
    return entry.toList().value(1).toHash().value(QStringLiteral("id")).toString();
}

// The ids of the entries of list that are those of earlier, shared rather
// than equal copies.
QStringList sharedIds(const QVariantList &list, const QVariantList &earlier)
{
    // Copies of a Qt list share their data until one is changed, so a reused entry has its first
    // element at the same address. An entry built again with equal values lies elsewhere.
    // constFirst() matters here, as a non-const access could detach the copy and give a new
    // address.
    const auto node = [](const QVariant &entry) -> const void * {
        const QVariantList elements = entry.toList();
        return elements.isEmpty() ? nullptr : &elements.constFirst();
    };
    // Holds bare addresses, so the earlier list must stay alive during the comparison; a freed
    // address could be used again by a new entry.
    QHash<QString, const void *> before;
    for (const QVariant &entry : earlier)
        before.insert(idOf(entry), node(entry));
    QStringList ids;
    for (const QVariant &entry : list) {
        // Compares entries under the same id. An id that the earlier list lacks gives null, which
        // no entry with elements matches, and an entry reused under another id isn't counted.
        if (before.value(idOf(entry)) == node(entry))
            ids.append(idOf(entry));
    }
    // The list is in time order while the expected ids are in text order. Sorting as text would
    // put common:10 before common:2, so expectations with more rows must follow that.
    ids.sort();
    return ids;
}

// Each entry's id and time as it was read: local form, spec, instant, daylight-saving state.
QStringList timesOf(const QVariantList &list)
{
    QStringList times;
    for (const QVariant &entry : list) {
        const QDateTime t = entry.toList().value(0).toDateTime();
        // QDateTime compares by instant, so two equal values may still differ in local form, spec
        // or daylight-saving state. Writing these out makes such a difference fail the test.
        times.append(QStringLiteral("%1 %2 spec %3 at %4%5")
                         .arg(idOf(entry), t.toString(Qt::ISODateWithMs))
                         .arg(int(t.timeSpec()))
                         .arg(t.toMSecsSinceEpoch())
                         .arg(t.isDaylightTime() ? QStringLiteral(" daylight") : QString()));
    }
    return times;
}

} // namespace

// QtTest runs initTestCase first, then each test once per row of its _data function, and
// cleanupTestCase last. The rows share one store, one writer and one client, so a test has to
// clear both tables before writing its own.
class TestHistoryList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void readFlyersHistory_data();
    void readFlyersHistory();
    // A rebuild that keeps what the one before it built.
    void keptEntries_data();
    void keptEntries();
    void keptLocalTimes_data();
    void keptLocalTimes();

private:
    // The second of two rebuilds, one with what the first kept and one
    // fresh, both with their log lines; common holds the rows of the second.
    struct Rebuilds
    {
        // The first list is kept beside the other two because sharedIds compares addresses in it.
        QVariantList first, kept, fresh;
        QStringList keptLines, freshLines;
    };
    Rebuilds rebuildAfter(const QVariantList &before, const QVariantList &after,
                          const std::function<void()> &between = {});

    // Members are destroyed in reverse order, so the directory goes last, after the client and the
    // writer that work on the store in it.
    QTemporaryDir m_dir;
    QString m_userTable;
    StoreWriter m_writer;
    std::unique_ptr<KEXSettings> m_client;
};

void TestHistoryList::initTestCase()
{
    // The lines for missing tables and parsed links are debug output, which the expected logs
    // contain.
    LogLines::enableDebug(true);
    QVERIFY(m_dir.isValid());
    // Set before the library is loaded and before either session is opened, so both are to work on
    // the file in the temporary directory.
    qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_dir.filePath(QStringLiteral("store.db"))));
    QVERIFY(loadSettingsLibrary());
    const QString error = m_writer.open();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Opened after the writer's session. The constructor returns no result, so a failure to open
    // shows in lastError().
    m_client = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 1u);
    QCOMPARE(m_client->lastError(), 0);
    m_userTable = QStringLiteral("NQ_HistoricalUserFlyers.") + currentSid();
}

void TestHistoryList::cleanupTestCase()
{
    // Ends the client's session while the writer's is still open; the writer closes its own when
    // the test object is destroyed.
    m_client.reset();
}

void TestHistoryList::readFlyersHistory_data()
{
    QTest::addColumn<QVariant>("common"); // rows, or invalid for no table
    QTest::addColumn<QVariant>("user");
    QTest::addColumn<QVariantList>("expected"); // after the list's earlier element
    QTest::addColumn<QStringList>("log");

    // An invalid variant leaves the table out, while an empty list creates it without rows.
    const QVariant none;
    const QVariant noRows = QVariantList();
    const Time t0 = at(10, 8), t1 = at(10, 9), t2 = at(11, 7);

    QTest::newRow("both tables missing")
        << none << none << QVariantList() << QStringList{NoEntriesLine, NoEntriesLine};
    QTest::newRow("both tables without rows") << noRows << noRows << QVariantList() << QStringList();

    // An id keeps the row's index in its table, not its place in the list: "late" is row 0 and
    // stays common:0 although it comes last.
    QTest::newRow("common table only, in time order")
        << QVariant(QVariantList{status("late", t2), status("early", t0), status("middle", t1)}) << none
        << QVariantList{entry(t0.value, mainHash("early", "common:1", OkIcon)),
                        entry(t1.value, mainHash("middle", "common:2", OkIcon)),
                        entry(t2.value, mainHash("late", "common:0", OkIcon))}
        << QStringList{NoEntriesLine};

    QVariantList eleven;
    QVariantList elevenExpected;
    // Eleven rows reach the first index with two digits. Ordering by id as text would put user:10
    // right after user:1, while by time it comes last.
    for (int i = 0; i < 11; ++i) {
        const Time t = at(12, i);
        // Wrapped in a QVariant on purpose: append() given a plain QVariantList would add its 14
        // cells one by one instead of one row.
        eleven.append(QVariant(status(QStringLiteral("u%1").arg(i), t)));
        elevenExpected.append(
            entry(t.value, mainHash(QStringLiteral("u%1").arg(i), QStringLiteral("user:%1").arg(i), OkIcon)));
    }
    QTest::newRow("per-user table only, eleven rows")
        << none << QVariant(eleven) << elevenExpected << QStringList{NoEntriesLine};

    QTest::newRow("equal times within a table: later row first")
        << QVariant(QVariantList{status("a", t0), status("b", t1), status("c", t0)}) << noRows
        << QVariantList{entry(t0.value, mainHash("c", "common:2", OkIcon)),
                        entry(t0.value, mainHash("a", "common:0", OkIcon)),
                        entry(t1.value, mainHash("b", "common:1", OkIcon))}
        << QStringList();

    // The expected order is that of all rows read backwards and then sorted by time with ties left
    // alone. c0 c1 u0 u1 u2 backwards is u2 u1 u0 c1 c0, and the earlier u1 moves to the front.
    QTest::newRow("equal times across tables: per-user first")
        << QVariant(QVariantList{status("c0", t1), status("c1", t1)})
        << QVariant(QVariantList{status("u0", t1), status("u1", t0), status("u2", t1)})
        << QVariantList{entry(t0.value, mainHash("u1", "user:1", OkIcon)),
                        entry(t1.value, mainHash("u2", "user:2", OkIcon)),
                        entry(t1.value, mainHash("u0", "user:0", OkIcon)),
                        entry(t1.value, mainHash("c1", "common:1", OkIcon)),
                        entry(t1.value, mainHash("c0", "common:0", OkIcon))}
        << QStringList();

    // 10:00 at +02:00 is 08:00 UTC, so the two rows tie and the per-user one comes first. Sorting
    // by the stored text would give the other order.
    QTest::newRow("equal instants in other zones")
        << QVariant(QVariantList{flyer(101, 3, "utc", "", {"2024-01-10T08:00:00Z", {}})})
        << QVariant(QVariantList{flyer(101, 3, "plus two", "", {"2024-01-10T10:00:00+02:00", {}})})
        << QVariantList{entry(QDateTime(QDate(2024, 1, 10), QTime(8, 0), Qt::UTC),
                              mainHash("plus two", "user:0", InfoIcon)),
                        entry(QDateTime(QDate(2024, 1, 10), QTime(8, 0), Qt::UTC),
                              mainHash("utc", "common:0", InfoIcon))}
        << QStringList();

    // Icons: one row per rule, in time order.
    const QList<QPair<QPair<int, int>, QString>> icons{
        {{101, 0}, ErrorIcon},     {{101, 1}, WarningIcon},   {{101, 2}, OkIcon},
        {{101, 3}, InfoIcon},      {{101, 4}, UnknownIcon},   {{101, -1}, UnknownIcon},
        {{102, 0}, MarketingIcon}, {{102, 3}, MarketingIcon}, {{103, 1}, MarketingIcon},
        {{103, 7}, MarketingIcon}, {{0, 0}, UnknownIcon},     {{100, 2}, UnknownIcon},
        {{2000, 2}, UnknownIcon}};
    QVariantList iconRows, iconExpected;
    for (int i = 0; i < icons.size(); ++i) {
        // One hour per rule keeps the list in the order of the rules, so entry i belongs to
        // icons[i]. This holds for up to 24 rules.
        const Time t = at(13, i);
        const QString title
            = QStringLiteral("type %1 importance %2").arg(icons[i].first.first).arg(icons[i].first.second);
        iconRows.append(QVariant(flyer(icons[i].first.first, icons[i].first.second, title, QString(), t)));
        iconExpected.append(
            entry(t.value, mainHash(title, QStringLiteral("common:%1").arg(i), icons[i].second)));
    }
    QTest::newRow("every icon rule") << QVariant(iconRows) << noRows << iconExpected << QStringList();

    QTest::newRow("url with link text: three elements")
        << QVariant(QVariantList{
               status("T", t0, "Read ILLTTSMore infoILLTTE at ILURLShttps://example.com/x?a=1ILURLE.")})
        << noRows
        << QVariantList{entry(t0.value, mainHash("T", "common:0", OkIcon),
                              {urlLink("More info", "https://example.com/x?a=1")})}
        << QStringList{urlLine("https://example.com/x?a=1"), textLine("More info")};

    // Without the text markers the link's text is a null string and no text line is logged.
    QTest::newRow("url without link text: null text")
        << noRows << QVariant(QVariantList{status("T", t0, "ILURLShttp://u/ILURLE")})
        << QVariantList{entry(t0.value, mainHash("T", "user:0", OkIcon), {urlLink(QString(), "http://u/")})}
        << QStringList{urlLine("http://u/")};

    QTest::newRow("path without link text: null text")
        << QVariant(QVariantList{status("T", t0, "Start ILPATHS/opt/app/bin/appILPATHE now")}) << noRows
        << QVariantList{entry(t0.value, mainHash("T", "common:0", OkIcon),
                              {pathLink(QString(), "/opt/app/bin/app")})}
        << QStringList{pathLine("/opt/app/bin/app")};

    // The path stands first in the message, yet the url comes first in both the entry and the log.
    // The one link text serves both links and is logged for each.
    QTest::newRow("url and path: four elements, url first")
        << QVariant(QVariantList{
               flyer(102, 0, "Offer", "ILPATHS/opt/appILPATHE ILURLShttp://u/ILURLE ILLTTSGoILLTTE", t0)})
        << noRows
        << QVariantList{entry(t0.value, mainHash("Offer", "common:0", MarketingIcon),
                              {urlLink("Go", "http://u/"), pathLink("Go", "/opt/app")})}
        << QStringList{urlLine("http://u/"), textLine("Go"), pathLine("/opt/app"), textLine("Go")};

    // The link text is present but not logged, as no link is built that would use it.
    QTest::newRow("empty url and path: no info link, lines all the same")
        << QVariant(QVariantList{status("T", t0, "ILURLSILURLE ILPATHSILPATHE ILLTTSGoILLTTE")}) << noRows
        << QVariantList{entry(t0.value, mainHash("T", "common:0", OkIcon))}
        << QStringList{urlLine(""), pathLine("")};

    // Both markers are needed for a sub-item. With nothing between them the sub-item exists and is
    // empty, and with the opening marker alone there is none.
    QTest::newRow("sub-items")
        << QVariant(QVariantList{status("with", t0, "Scan SI2CS3 threats removedSI2CE done"),
                                 status("empty", t1, "SI2CSSI2CE"), status("without", t2, "SI2CS only")})
        << noRows
        << QVariantList{entry(t0.value,
                              withSubItem(mainHash("with", "common:0", OkIcon), "3 threats removed")),
                        entry(t1.value, withSubItem(mainHash("empty", "common:1", OkIcon), "")),
                        entry(t2.value, mainHash("without", "common:2", OkIcon))}
        << QStringList();

    QTest::newRow("everything in one flyer")
        << noRows
        << QVariant(QVariantList{flyer(
               101, 0, "Threat",
               "SI2CSTrojan.XSI2CE ILLTTSDetailsILLTTE ILURLShttp://d/ILURLE ILPATHS/usr/bin/scanILPATHE",
               t2)})
        << QVariantList{entry(t2.value, withSubItem(mainHash("Threat", "user:0", ErrorIcon), "Trojan.X"),
                              {urlLink("Details", "http://d/"), pathLink("Details", "/usr/bin/scan")})}
        << QStringList{urlLine("http://d/"), textLine("Details"), pathLine("/usr/bin/scan"),
                       textLine("Details")};

    // Dropping the last cell makes the row invalid. It needs a table to itself, since the column
    // count follows the first row.
    QVariantList thirteen = status("short", t1, "ILURLShttp://u/ILURLE");
    thirteen.removeLast();
    const QVariantList future
        = status("future", {"2999-01-01T00:00:00", QDateTime(QDate(2999, 1, 1), QTime(0, 0))});
    // The invalid row takes the time of the rebuild, so it must land between a row from 2024 and
    // one from 2999. The url in its message gives neither a link nor a line.
    QTest::newRow("row of 13 cells: time of the rebuild")
        << QVariant(QVariantList{thirteen}) << QVariant(QVariantList{future, status("past", t0)})
        << QVariantList{entry(t0.value, mainHash("past", "user:1", OkIcon)),
                        entry(rebuildTime(), mainHash(QString(), "common:0", UnknownIcon)),
                        entry(QDateTime(QDate(2999, 1, 1), QTime(0, 0)),
                              mainHash("future", "user:0", OkIcon))}
        << QStringList{InvalidRowLine};

    QTest::newRow("texts beyond Latin-1 and quotes")
        << QVariant(QVariantList{status(QString::fromUtf8("Überprüfung \"fertig\" ✓"), t0)}) << none
        << QVariantList{entry(t0.value,
                              mainHash(QString::fromUtf8("Überprüfung \"fertig\" ✓"), "common:0", OkIcon))}
        << QStringList{NoEntriesLine};
}

void TestHistoryList::readFlyersHistory()
{
    QFETCH(QVariant, common);
    QFETCH(QVariant, user);
    QFETCH(QVariantList, expected);
    QFETCH(QStringList, log);

    // Both tables are removed even when the case creates neither, since the store still holds
    // those of the case before.
    QCOMPARE(m_writer.remove(CommonHistoryTableName), int(KEX_OK));
    QCOMPARE(m_writer.remove(m_userTable), int(KEX_OK));
    if (common.isValid())
        QCOMPARE(m_writer.create(CommonHistoryTableName, common.toList()), int(KEX_OK));
    if (user.isValid())
        QCOMPARE(m_writer.create(m_userTable, user.toList()), int(KEX_OK));

    // The builder gets a list that isn't empty and must leave what is already there in front of
    // its own entries.
    const QVariant earlier = QStringLiteral("earlier element");
    QVariantList flyers{earlier};
    // Together with the time taken after the call this bounds the time given to a row that can't
    // be read, which no expectation can state beforehand.
    const QDateTime before = QDateTime::currentDateTime();
    QStringList lines;
    {
        LogCapture capture;
        ::readFlyersHistory(*m_client, m_userTable, flyers);
        lines = capture.lines();
    }
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(!flyers.isEmpty());
    QCOMPARE(flyers.takeFirst(), earlier);
    QString why;
    // Has to come before the comparisons, because an expected rebuildTime() is no real time until
    // it is settled.
    QVERIFY2(settleRebuildTimes(flyers, expected, before, after, &why), qPrintable(why));
    // The rendered forms are compared first so that a mismatch shows readable text; the values
    // themselves are compared after that.
    QCOMPARE(render(flyers), render(expected));
    QCOMPARE(flyers, expected);
    QCOMPARE(lines, log);
}

// Builds once from the rows in before, replaces them with those in after, runs between, and then
// builds with and without the kept history. If a table can't be written it returns early with
// lists still empty, which the callers notice by checking sizes.
TestHistoryList::Rebuilds TestHistoryList::rebuildAfter(const QVariantList &before, const QVariantList &after,
                                                        const std::function<void()> &between)
{
    Rebuilds r;
    // With the per-user table gone, every entry comes from the common table and has a common id.
    if (m_writer.remove(m_userTable) != KEX_OK || m_writer.remove(CommonHistoryTableName) != KEX_OK
        || m_writer.create(CommonHistoryTableName, before) != KEX_OK)
        return r;
    // Filled by the first rebuild and handed to the kept one. The fresh rebuild goes without it.
    BuiltHistory built;
    ::readFlyersHistory(*m_client, m_userTable, r.first, built);
    if (m_writer.remove(CommonHistoryTableName) != KEX_OK || m_writer.create(CommonHistoryTableName, after) != KEX_OK)
        return r;
    // Runs after the first rebuild has read its times and before the second reads them, which is
    // where a change of zone has to fall.
    if (between)
        between();
    // Kept first: the fresh rebuild's conversions would read the zone again for it.
    {
        LogCapture capture;
        ::readFlyersHistory(*m_client, m_userTable, r.kept, built);
        r.keptLines = capture.lines();
    }
    {
        LogCapture capture;
        ::readFlyersHistory(*m_client, m_userTable, r.fresh);
        r.freshLines = capture.lines();
    }
    return r;
}

void TestHistoryList::keptEntries_data()
{
    QTest::addColumn<QVariantList>("after"); // the common table's rows at the second rebuild
    QTest::addColumn<QStringList>("shared"); // the ids whose entries are the first rebuild's

    const QVariantList rows = keptRows();
    const QStringList all{"common:0", "common:1", "common:2"};
    QTest::newRow("unchanged") << rows << all;
    // The url and the link text are the same as before, only in another order and among other
    // words, so the entry comes out equal and is expected to be reused.
    QTest::newRow("body changed outside its markup")
        << changed(rows, 0, MessageColumn, "Go to ILURLShttp://u/ILURLE, ILLTTSMore infoILLTTE") << all;
    QVariantList added = rows;
    // The new row is the earliest and comes first in the list, but it is row 3, so the other ids
    // stay and their entries are reused.
    added.append(QVariant(status("new", {"2024-01-09T10:00:00Z", {}})));
    QTest::newRow("row added") << added << all;
    QTest::newRow("title") << changed(rows, 1, TitleColumn, "other") << QStringList{"common:0", "common:2"};
    // Types 102 and 103 show the same icon, yet a changed type is expected to have the entry built
    // again.
    QTest::newRow("type, the same icon") << changed(rows, 1, TypeColumn, 103) << QStringList{"common:0", "common:2"};
    QTest::newRow("importance") << changed(rows, 2, ImportanceColumn, 3) << QStringList{"common:0", "common:1"};
    // The stored text decides here, not the instant: Z and +00:00 mean the same time, but the
    // entry is built again.
    QTest::newRow("time, the same instant")
        << changed(rows, 2, TimeColumn, "2024-01-10T10:00:00+00:00") << QStringList{"common:0", "common:1"};
    QTest::newRow("url") << changed(rows, 0, MessageColumn, "Read ILLTTSMore infoILLTTE at ILURLShttp://v/ILURLE")
                         << QStringList{"common:1", "common:2"};
    QTest::newRow("link text")
        << changed(rows, 0, MessageColumn, "Read ILLTTSLess infoILLTTE at ILURLShttp://u/ILURLE")
        << QStringList{"common:1", "common:2"};
    QTest::newRow("path") << changed(rows, 1, MessageColumn, "SI2CSsubSI2CE ILPATHS/opt/yILPATHE")
                          << QStringList{"common:0", "common:2"};
    QTest::newRow("sub-item") << changed(rows, 1, MessageColumn, "SI2CSotherSI2CE ILPATHS/opt/xILPATHE")
                              << QStringList{"common:0", "common:2"};
    QTest::newRow("empty sub-item where there was none")
        << changed(rows, 2, MessageColumn, "SI2CSSI2CE") << QStringList{"common:0", "common:1"};
    // Equal content alone isn't enough for reuse: the row logs one line more than before, and its
    // entry is expected to be a new one.
    QTest::newRow("empty url where there was none: a line more, the same entry")
        << changed(rows, 2, MessageColumn, "ILURLSILURLE") << QStringList{"common:0", "common:1"};
    // The former common:1 is now common:0, so no entry can be taken over under its old id.
    QTest::newRow("first row gone: every id moves") << rows.mid(1) << QStringList();
}

void TestHistoryList::keptEntries()
{
    QFETCH(QVariantList, after);
    QFETCH(QStringList, shared);

    const Rebuilds r = rebuildAfter(keptRows(), after);
    // Catches a rebuildAfter() that gave up early, whose empty lists would otherwise compare as
    // equal.
    QCOMPARE(r.first.size(), keptRows().size());
    QCOMPARE(r.fresh.size(), after.size());
    QCOMPARE(render(r.kept), render(r.fresh));
    QCOMPARE(r.kept, r.fresh);
    // Reuse must not show in the log: a kept entry has to give the same lines as one built afresh.
    QCOMPARE(r.keptLines, r.freshLines);
    QCOMPARE(sharedIds(r.kept, r.first), shared);
}

void TestHistoryList::keptLocalTimes_data()
{
    QTest::addColumn<QByteArray>("before"); // the zone of the first rebuild
    QTest::addColumn<QByteArray>("after");  // the zone of the second, set without telling the C library
    QTest::addColumn<QStringList>("shared");

    // 08:00 local, 10:00 UTC, and a time that New York skips: in New York
    // the local time is read as 13:00 UTC, after the other; in Berlin as
    // 07:00 UTC, before it.
    const QStringList all{"common:0", "common:1", "common:2"};
    // 02:30 on 10 March 2024 falls in New York's spring change. The entry at common:2 is expected
    // to be built again even though neither row nor zone has changed.
    QTest::newRow("New York, unchanged: the skipped time read again")
        << QByteArray("America/New_York") << QByteArray("America/New_York") << QStringList{"common:0", "common:1"};
    // Berlin changes its clocks later in March, so 02:30 exists there and all three entries can be
    // kept.
    QTest::newRow("Berlin, unchanged") << QByteArray("Europe/Berlin") << QByteArray("Europe/Berlin") << all;
    // Only common:1 carries an offset in its text and means the same instant in both zones. 08:00
    // moves from 13:00 UTC to 07:00 UTC and so from behind it to before it.
    QTest::newRow("New York to Berlin: the order follows")
        << QByteArray("America/New_York") << QByteArray("Europe/Berlin") << QStringList{"common:1"};
    QTest::newRow("Berlin to New York: into the gap")
        << QByteArray("Europe/Berlin") << QByteArray("America/New_York") << QStringList{"common:1"};
    // A zone given as a rule has no slash and needs no zone file, so this case also runs where the
    // zone data is missing.
    QTest::newRow("rule string to UTC") << QByteArray("EST5EDT,M3.2.0,M11.1.0") << QByteArray("UTC")
                                        << QStringList{"common:1"};
}

void TestHistoryList::keptLocalTimes()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, shared);
#ifdef Q_OS_WIN
    QSKIP("local time follows the zone the process started with, not TZ set here");
#endif
    for (const QByteArray &zone : {before, after}) {
        // A zone the system doesn't know would be treated much like UTC and make the expectations
        // wrong, so the case is skipped instead.
        if (zone.contains('/') && !QFile::exists("/usr/share/zoneinfo/" + zone))
            QSKIP("the zone's data is not installed");
    }
    const QByteArray originalZone = qgetenv("TZ");
    // qgetenv() gives an empty value both for an empty TZ and for none, so whether it was set is
    // recorded separately.
    const bool zoneWasSet = qEnvironmentVariableIsSet("TZ");
    // A failing QCOMPARE returns from the function at once; the guard still puts the zone back for
    // later cases.
    const auto restoreZone = qScopeGuard([&] {
        if (zoneWasSet)
            qputenv("TZ", originalZone);
        else
            qunsetenv("TZ");
        // Changing the variable isn't enough for the C library, which has to be told to read it
        // again.
        tzset();
    });
    qputenv("TZ", before);
    // The first rebuild starts with the variable and the C library in agreement.
    tzset();

    const QVariantList rows{status("local", {"2024-01-10T08:00:00", {}}), status("utc", {"2024-01-10T10:00:00Z", {}}),
                            status("skipped in New York", {"2024-03-10T02:30:00", {}})};
    // Sets the variable without calling tzset(), so the rebuild has to notice the new zone from TZ
    // itself.
    const Rebuilds r = rebuildAfter(rows, rows, [&] { qputenv("TZ", after); });
    QCOMPARE(r.fresh.size(), rows.size());
    // Compared before the rendered lists because it also shows spec and daylight-saving state, the
    // likeliest things to differ when a time was kept wrongly.
    QCOMPARE(timesOf(r.kept), timesOf(r.fresh));
    QCOMPARE(render(r.kept), render(r.fresh));
    QCOMPARE(r.keptLines, r.freshLines);
    QCOMPARE(sharedIds(r.kept, r.first), shared);
}

// Creates a QCoreApplication without a GUI, which StoreWriter::open() needs to find the
// application's directory.
QTEST_GUILESS_MAIN(TestHistoryList)
#include "tst_historylist.moc"
