// SPDX-License-Identifier: MIT
// The settings client against the scriptable library: sessions, result codes,
// names, tables, enumerations and the meta-object.

#include "kexfixture.h"
#include "librarysetup.h"
#include "logcapture.h"

#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QtTest>

#include <memory>

namespace {

// A text as a debug stream writes it: quoted, with escapes.
QString debugText(const QString &text)
{
    QString written;
    // The temporary stream is gone at the end of this statement, so the text is complete on the
    // next line. It leaves a blank after the text, which trimmed() takes off; blanks inside the
    // quotes stay.
    QDebug(&written) << text;
    return written.trimmed();
}

// The line the fixture's call log holds when the client asks the library for the text of a code.
// The single arg() fills both places, so 4 gives a line that ends in "fixture text for code 4".
QString describe(int code)
{
    return QStringLiteral("KEXSettingsGetErrorDescription(%1) = \"fixture text for code %1\"").arg(code);
}

// "Function=code" pairs scripted before the client is built.
void script(const QStringList &results)
{
    for (const QString &pair : results) {
        // "KEXSettingsInitialize=4" makes that function answer 4. A pair without the equals sign
        // would fail at parts.at(1).
        const QStringList parts = pair.split(QLatin1Char('='));
        KexFixture::setResult(parts.at(0).toLatin1().constData(), parts.at(1).toInt());
    }
}

} // namespace

// The tests compare two records exactly: the fixture's call log, for what reached the library and
// in which order, and LogCapture, for what the client wrote. After a reset the fixture numbers
// sessions from 101, notifications from 201, tables from 301 and enumerations from 401, so a
// handle in a line shows which object it belongs to.
class TestKexSettingsClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void openAndClose_data();
    void openAndClose();
    void failedConstruction_data();
    void failedConstruction();

    void codeMapping_data();
    void codeMapping();
    void namedCodes();
    void errorDescription_data();
    void errorDescription();

    void namesLeaveAsLatin1();
    void getTableFillsAndEmptiesTheHolder();
    void tableHandleReleasedOnce();

    void enumerateSettings_data();
    void enumerateSettings();
    void listedNamesGoBackAsListed();
    void namesThatNoSettingHas_data();
    void namesThatNoSettingHas();

    void metaObject();
};

// Runs once before all tests. If a check in it fails, Qt Test runs none of them.
void TestKexSettingsClient::initTestCase()
{
    QVERIFY(KexFixture::load());
    // Clears the log before the library is prepared, so that the check below sees the initialising
    // call and nothing else.
    KexFixture::reset();
    QVERIFY(prepareSettingsLibrary());
    // Loaded by the loader from beside the executable: the fixture saw its initialisation.
    QCOMPARE(KexFixture::callLog(), QStringList{"KEXSettingsDelayLoadInitialize() = 0"});
}

// Also runs before each data row. The handle numbers start over and scripted results are gone,
// without which expected lines such as session=101 would hold for the first row only.
void TestKexSettingsClient::init()
{
    KexFixture::reset();
}

// The rows give the whole life of a client, from constructor to destructor. The 42 in each line is
// the number the test passes to the constructor.
void TestKexSettingsClient::openAndClose_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("calls");

    // Notifications need an open session, so they start after it and end before it closes.
    QTest::newRow("user") << 0
                          << QStringList{"KEXSettingsInitialize(8, 42) = 0 session=101",
                                         "KEXSettingsInitNotifications(101) = 201",
                                         "KEXSettingsUninitNotifications(201) = 0",
                                         "KEXSettingsUninitialize(101) = 0"};
    // Differs from the user kind only in the function that opens the session; closing goes through
    // the same calls.
    QTest::newRow("admin") << 1
                           << QStringList{"KEXSettingsInitializeAdminSettings(8, 42) = 0 session=101",
                                          "KEXSettingsInitNotifications(101) = 201",
                                          "KEXSettingsUninitNotifications(201) = 0",
                                          "KEXSettingsUninitialize(101) = 0"};
    // Notifications run on the plain user session; sessions close in reverse order.
    QTest::newRow("elevated") << 2
                              << QStringList{"KEXSettingsInitializeElevatedAdminSettings(8, 42) = 0 session=101",
                                             "KEXSettingsInitialize(8, 42) = 0 session=102",
                                             "KEXSettingsInitNotifications(102) = 201",
                                             "KEXSettingsUninitNotifications(201) = 0",
                                             "KEXSettingsUninitialize(102) = 0",
                                             "KEXSettingsUninitialize(101) = 0"};
}

void TestKexSettingsClient::openAndClose()
{
    QFETCH(int, kind);
    QFETCH(QStringList, calls);

    // Begins before the client is built, so a line from the constructor or from the destructor
    // would show.
    LogCapture messages;
    {
        // The inner block ends the client's life before the log is compared, so the closing calls
        // are in it.
        KEXSettings client(kind, 42);
        QCOMPARE(client.lastError(), 0);
    }
    QCOMPARE(KexFixture::callLog(), calls);
    QCOMPARE(messages.lines(), QStringList());
}

// The constructor does not throw. A failed client stays usable enough to give its error, writes
// one line, and its destructor closes just what had been opened.
void TestKexSettingsClient::failedConstruction_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<int>("lastError");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("message");

    // Filled with the client's code in both places, which is not always the library's: a refusal
    // with 9 is reported as 1000000. The doubled blanks are part of the compared text.
    const QString initFailed = QStringLiteral("critical: KEXSettings failed to initialize, error code  %1 , text:  fixture text for code %2");
    // Its code is fixed, because a failed start of notifications shows only as a null handle and
    // the client reports the general failure for it.
    const QString notificationsFailed = QStringLiteral(
        "critical: KEXSettings failed to initialize notification subsystem, error code  1000000 , text:  "
        "fixture text for code 1000000");

    // A kind outside 0 to 2 opens no session, so the only library call is the one for the error
    // text.
    QTest::newRow("kind 3: no library call, nothing to close")
        << 3 << QStringList() << 1000000 << QStringList{describe(1000000)}
        << initFailed.arg(1000000).arg(1000000);
    QTest::newRow("kind -1") << -1 << QStringList() << 1000000 << QStringList{describe(1000000)}
                             << initFailed.arg(1000000).arg(1000000);
    // After a refused session neither notifications nor any closing call follows.
    QTest::newRow("user session refused with a known code")
        << 0 << QStringList{"KEXSettingsInitialize=4"} << 4
        << QStringList{"KEXSettingsInitialize(8, 42) = 4", describe(4)} << initFailed.arg(4).arg(4);
    // The log keeps the library's own answer, 1, while the error text is asked for with the code
    // the client made of it.
    QTest::newRow("library code 1 becomes the general failure")
        << 0 << QStringList{"KEXSettingsInitialize=1"} << 1000000
        << QStringList{"KEXSettingsInitialize(8, 42) = 1", describe(1000000)} << initFailed.arg(1000000).arg(1000000);
    QTest::newRow("admin session refused")
        << 1 << QStringList{"KEXSettingsInitializeAdminSettings=9"} << 1000000
        << QStringList{"KEXSettingsInitializeAdminSettings(8, 42) = 9", describe(1000000)}
        << initFailed.arg(1000000).arg(1000000);
    // The second session of the elevated kind is not attempted once the first has failed.
    QTest::newRow("elevation refused: no plain session")
        << 2 << QStringList{"KEXSettingsInitializeElevatedAdminSettings=8"} << 8
        << QStringList{"KEXSettingsInitializeElevatedAdminSettings(8, 42) = 8", describe(8)}
        << initFailed.arg(8).arg(8);
    // Session 101 is open when the plain one fails with 5. The error text is fetched while
    // constructing, and 101 is closed later, by the destructor.
    QTest::newRow("elevated open, plain session failing: the elevated one still closes")
        << 2 << QStringList{"KEXSettingsInitialize=5"} << 5
        << QStringList{"KEXSettingsInitializeElevatedAdminSettings(8, 42) = 0 session=101",
                       "KEXSettingsInitialize(8, 42) = 5", describe(5), "KEXSettingsUninitialize(101) = 0"}
        << initFailed.arg(5).arg(5);
    // The library returned handle 0 here, so there is no call to end notifications, only the one
    // to close the session.
    QTest::newRow("notifications failing: the session still closes")
        << 0 << QStringList{"KEXSettingsInitNotifications=1"} << 1000000
        << QStringList{"KEXSettingsInitialize(8, 42) = 0 session=101", "KEXSettingsInitNotifications(101) = 0",
                       describe(1000000), "KEXSettingsUninitialize(101) = 0"}
        << notificationsFailed;
    // Both sessions were open by then and close in reverse order, 102 before 101.
    QTest::newRow("elevated, notifications failing: both sessions close")
        << 2 << QStringList{"KEXSettingsInitNotifications=1"} << 1000000
        << QStringList{"KEXSettingsInitializeElevatedAdminSettings(8, 42) = 0 session=101",
                       "KEXSettingsInitialize(8, 42) = 0 session=102", "KEXSettingsInitNotifications(102) = 0",
                       describe(1000000), "KEXSettingsUninitialize(102) = 0", "KEXSettingsUninitialize(101) = 0"}
        << notificationsFailed;
}

void TestKexSettingsClient::failedConstruction()
{
    QFETCH(int, kind);
    QFETCH(QStringList, results);
    QFETCH(int, lastError);
    QFETCH(QStringList, calls);
    QFETCH(QString, message);

    // Has to come before the client is built, as the constructor makes the calls being scripted.
    script(results);
    LogCapture messages;
    {
        KEXSettings client(kind, 42);
        QCOMPARE(client.lastError(), lastError);
        // Checked while the client lives, which ties the line to the constructor. The same check
        // after the block shows that the destructor adds none.
        QCOMPARE(messages.lines(), QStringList{message});
    }
    QCOMPARE(KexFixture::callLog(), calls);
    QCOMPARE(messages.lines(), QStringList{message});
}

// Codes 0 and 2 to 8 come through unchanged. All other rows end in 1000000, so callers have to
// know only a few numbers.
void TestKexSettingsClient::codeMapping_data()
{
    QTest::addColumn<int>("libraryCode");
    QTest::addColumn<int>("code");

    // Every code of the library and what the client makes of it, and codes
    // outside the list.
    QTest::newRow("0 success") << 0 << 0;
    // The caller cannot tell this code from 9, 10 or 11, since all four arrive as 1000000.
    QTest::newRow("1 internal failure, folded") << 1 << 1000000;
    QTest::newRow("2 unsupported type") << 2 << 2;
    QTest::newRow("3 not found") << 3 << 3;
    QTest::newRow("4 access denied, kept") << 4 << 4;
    QTest::newRow("5 buffer too small, kept") << 5 << 5;
    QTest::newRow("6 invalid argument, kept") << 6 << 6;
    QTest::newRow("7 already exists") << 7 << 7;
    QTest::newRow("8 elevation denied, kept") << 8 << 8;
    QTest::newRow("9 store unavailable, folded") << 9 << 1000000;
    QTest::newRow("10 busy, folded") << 10 << 1000000;
    QTest::newRow("11 unsafe file, folded") << 11 << 1000000;
    QTest::newRow("1000000 general failure") << 1000000 << 1000000;
    // Covers a negative code and both neighbours of 1000000, so that neither a sign nor a near
    // miss escapes the folding.
    for (int other : {-1, 1000001, 999999})
        QTest::addRow("%d general failure", other) << other << 1000000;
}

// The names callers use, with the numbers the library gives.
void TestKexSettingsClient::namedCodes()
{
    // The casts give QCOMPARE the same type on both sides, which it needs.
    QCOMPARE(int(KEXSettingsResult::Success), 0);
    QCOMPARE(int(KEXSettingsResult::UnsupportedValueType), 2);
    QCOMPARE(int(KEXSettingsResult::NotFound), 3);
    QCOMPARE(int(KEXSettingsResult::AlreadyObserved), 7);
    QCOMPARE(int(KEXSettingsResult::GeneralFailure), 1000000);
}

// Deleting a setting serves as the probe, because its answer is nothing but a code.
void TestKexSettingsClient::codeMapping()
{
    QFETCH(int, libraryCode);
    QFETCH(int, code);

    KEXSettings client(KEXSettings::UserSettings, 42);
    QCOMPARE(client.lastError(), 0);
    // Set after the client is built, so that opening the session succeeds in every row.
    KexFixture::setResult("KEXSettingsDelete", libraryCode);
    KexFixture::clearCallLog();

    QCOMPARE(client.deleteSetting(QStringLiteral("a")), code);
    QCOMPARE(client.lastError(), code);
    // The client asks the library for the text with its own code, so library code 9 gives the text
    // of 1000000. The byte arrays make this a comparison of contents, not of pointers.
    QCOMPARE(QByteArray(client.lastErrorDescription()), QByteArray("fixture text for code ") + QByteArray::number(code));
    // The first line carries the library's code and the second the client's, which shows that the
    // folding happens between the two.
    QCOMPARE(KexFixture::callLog(),
             (QStringList{QStringLiteral("KEXSettingsDelete(101, \"a\") = %1").arg(libraryCode), describe(code)}));
}

// The static lookup folds codes by the same rule as the calls do, so a caller passing a raw
// library code gets the text that lastErrorDescription would give.
void TestKexSettingsClient::errorDescription_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("libraryCode");

    QTest::newRow("0") << 0 << 0;
    QTest::newRow("3") << 3 << 3;
    QTest::newRow("7") << 7 << 7;
    QTest::newRow("1000000") << 1000000 << 1000000;
    QTest::newRow("1 asks for the text of 1000000") << 1 << 1000000;
    QTest::newRow("9 asks for the text of 1000000") << 9 << 1000000;
    QTest::newRow("-1 asks for the text of 1000000") << -1 << 1000000;
}

void TestKexSettingsClient::errorDescription()
{
    QFETCH(int, code);
    QFETCH(int, libraryCode);

    // Called without any client, and the log below confirms that no session is opened for it.
    QCOMPARE(QByteArray(KEXSettings::errorDescription(code)),
             QByteArray("fixture text for code ") + QByteArray::number(libraryCode));
    QCOMPARE(KexFixture::callLog(), QStringList{describe(libraryCode)});
}

// Checks all three calls that take a name, since each passes it to the library separately.
void TestKexSettingsClient::namesLeaveAsLatin1()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    // The two letters outside ASCII are the single bytes FC and DF in Latin-1. UTF-8 would send C3
    // BC and C3 9F, which names another setting.
    const QString name = QStringLiteral("Gr\u00fc\u00dfe");

    std::unique_ptr<KEXSettingsTable> table;
    QStringList names;
    QCOMPARE(client.getTable(name, table), 0);
    QCOMPARE(client.deleteSetting(name), 0);
    QCOMPARE(client.enumerateSettings(name, names), 0);
    // Released by hand, so that its line comes last in the log, after the enumeration has closed.
    table.reset();

    // The fixture writes bytes outside ASCII as \x and two hex digits, so the log shows exactly
    // what left the client.
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsGetTable(101, \"Gr\\xFC\\xDFe\") = 0 table=301",
                                        "KEXSettingsDelete(101, \"Gr\\xFC\\xDFe\") = 0",
                                        "KEXSettingsEnumerateSettings(101, \"Gr\\xFC\\xDFe\") = 0 enumeration=401",
                                        "KEXSettingsGetNextSettingName(401) = null",
                                        "KEXSettingsCloseEnumeration(401) = 0",
                                        "KEXSettingsTableDelete(301) = 0",
                                    }));
}

// The same holder is used throughout: filled, emptied by a failure, then failed on again while
// empty.
void TestKexSettingsClient::getTableFillsAndEmptiesTheHolder()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    LogCapture messages;

    std::unique_ptr<KEXSettingsTable> table;
    QCOMPARE(client.getTable(QStringLiteral("T"), table), 0);
    QVERIFY(table);
    QCOMPARE(table->lastError(), 0);

    // A failure empties a holder that held a table, and logs nothing.
    KexFixture::setResult("KEXSettingsGetTable", 3);
    // In the log the failed request for a new table comes before the deletion of 301, so the old
    // table lives until the answer is known.
    QCOMPARE(client.getTable(QStringLiteral("T"), table), 3);
    QVERIFY(!table);
    QCOMPARE(client.lastError(), 3);
    // With the holder already empty there is no handle to release, and no second deletion of 301
    // appears.
    QCOMPARE(client.getTable(QStringLiteral("T"), table), 3);
    QVERIFY(!table);

    KexFixture::setResult("KEXSettingsGetTable", 1);
    // The caller gets the folded code while the log line keeps the library's 1.
    QCOMPARE(client.getTable(QStringLiteral("T"), table), 1000000);

    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsGetTable(101, \"T\") = 0 table=301",
                                        "KEXSettingsGetTable(101, \"T\") = 3",
                                        "KEXSettingsTableDelete(301) = 0",
                                        "KEXSettingsGetTable(101, \"T\") = 3",
                                        "KEXSettingsGetTable(101, \"T\") = 1",
                                    }));
    // A missing table is an ordinary answer, reported by the code alone, unlike a failed
    // construction.
    QCOMPARE(messages.lines(), QStringList());
}

// Each handle must be deleted exactly once, whether its table is replaced in the holder or goes
// with it.
void TestKexSettingsClient::tableHandleReleasedOnce()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    {
        std::unique_ptr<KEXSettingsTable> table;
        QCOMPARE(client.getTable(QStringLiteral("A"), table), 0);
        // The second table opens before the first one's handle goes.
        QCOMPARE(client.getTable(QStringLiteral("B"), table), 0);
    }
    // 301 goes when the second table takes its place, 302 when the holder leaves the block.
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsGetTable(101, \"A\") = 0 table=301",
                                        "KEXSettingsGetTable(101, \"B\") = 0 table=302",
                                        "KEXSettingsTableDelete(301) = 0",
                                        "KEXSettingsTableDelete(302) = 0",
                                    }));
}

// A successful start has to be read until the library returns null and then closed, also when
// there is nothing to read.
void TestKexSettingsClient::enumerateSettings_data()
{
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QList<QByteArray>>("available");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("calls");

    // The fixture offers P.b first and the list keeps it first: the client does not sort.
    QTest::newRow("names in the library's order")
        << QStringList() << QList<QByteArray>{"P.b", "P.a"} << 0 << QStringList{"P.b", "P.a"}
        << QStringList{"KEXSettingsEnumerateSettings(101, \"P.\") = 0 enumeration=401",
                       "KEXSettingsGetNextSettingName(401) = \"P.b\"",
                       "KEXSettingsGetNextSettingName(401) = \"P.a\"",
                       "KEXSettingsGetNextSettingName(401) = null", "KEXSettingsCloseEnumeration(401) = 0"};
    // A prefix without matches is a success and not code 3, so callers have to look at the list.
    QTest::newRow("nothing matches: empty list, code 0")
        << QStringList() << QList<QByteArray>() << 0 << QStringList()
        << QStringList{"KEXSettingsEnumerateSettings(101, \"P.\") = 0 enumeration=401",
                       "KEXSettingsGetNextSettingName(401) = null", "KEXSettingsCloseEnumeration(401) = 0"};
    // The fixture does have a name to offer here, so the empty list shows that nothing was read
    // after the failure. Without a handle there is nothing to close.
    QTest::newRow("failure: empty list, no close")
        << QStringList{"KEXSettingsEnumerateSettings=4"} << QList<QByteArray>{"P.a"} << 4 << QStringList()
        << QStringList{"KEXSettingsEnumerateSettings(101, \"P.\") = 4"};
    // As in the row above, with a code that the client folds.
    QTest::newRow("failure with code 1")
        << QStringList{"KEXSettingsEnumerateSettings=1"} << QList<QByteArray>{"P.a"} << 1000000 << QStringList()
        << QStringList{"KEXSettingsEnumerateSettings(101, \"P.\") = 1"};
}

void TestKexSettingsClient::enumerateSettings()
{
    QFETCH(QStringList, results);
    QFETCH(QList<QByteArray>, available);
    QFETCH(int, code);
    QFETCH(QStringList, names);
    QFETCH(QStringList, calls);

    KEXSettings client(KEXSettings::UserSettings, 42);
    KexFixture::clearCallLog();
    // Scripted once the session is open, so that only the enumeration can fail.
    script(results);
    for (const QByteArray &name : available)
        KexFixture::addEnumerationName(name);

    // Holds an old entry on purpose: the call must replace the list's content, not add to it, and
    // on failure too.
    QStringList listed{QStringLiteral("left from before")};
    QCOMPARE(client.enumerateSettings(QStringLiteral("P."), listed), code);
    QCOMPARE(client.lastError(), code);
    QCOMPARE(listed, names);
    QCOMPARE(KexFixture::callLog(), calls);
}

// Names come back as Latin-1, one character per byte, so that each listed
// name deletes the very setting listed, whatever its bytes.
void TestKexSettingsClient::listedNamesGoBackAsListed()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    // Three cases: a single byte that is not valid UTF-8, a name that is valid UTF-8, and two
    // bytes that occur in no UTF-8 text.
    KexFixture::addEnumerationName("P.caf\xe9");
    // The literal is split before the e, which would otherwise be read as a further digit of the
    // hex escape.
    KexFixture::addEnumerationName("P.Gr\xc3\xbc\xc3\x9f" "e");
    KexFixture::addEnumerationName("P.\xff\xfe");
    QStringList names;
    QCOMPARE(client.enumerateSettings(QStringLiteral("P."), names), 0);
    // The UTF-8 name comes back as four separate characters instead of two letters. It reads
    // wrongly, but no byte is lost.
    QCOMPARE(names, (QStringList{QStringLiteral("P.caf\u00e9"), QStringLiteral("P.Gr\u00c3\u00bc\u00c3\u009f" "e"),
                                 QStringLiteral("P.\u00ff\u00fe")}));
    KexFixture::clearCallLog();
    for (const QString &name : names)
        QCOMPARE(client.deleteSetting(name), 0);
    // The bytes sent are those the fixture listed. Decoding as UTF-8 would have replaced E9, FF
    // and FE, and the deletions would have missed.
    QCOMPARE(KexFixture::callLog(), (QStringList{
                                        "KEXSettingsDelete(101, \"P.caf\\xE9\") = 0",
                                        "KEXSettingsDelete(101, \"P.Gr\\xC3\\xBC\\xC3\\x9Fe\") = 0",
                                        "KEXSettingsDelete(101, \"P.\\xFF\\xFE\") = 0",
                                    }));
}

// These names cannot be passed as a Latin-1 C string without turning into another name.
void TestKexSettingsClient::namesThatNoSettingHas_data()
{
    // The last row states its length, 22, because the text goes on after the NUL: 19 characters,
    // the NUL and two more. Without the length, the name would end at the NUL.
    QTest::addColumn<QString>("name");
    // toLatin1 would send "?" for the character, naming another setting.
    QTest::newRow("character beyond Latin-1") << QStringLiteral("NQ_HistoricalUserFlyers.\u0100");
    // Stored as two UTF-16 units, neither of which has a Latin-1 byte.
    QTest::newRow("character beyond the BMP") << QStringLiteral("NQ_\U0001F600");
    // The library would see only "NQ_HistoricalFlyers".
    QTest::newRow("NUL inside") << QString::fromLatin1("NQ_HistoricalFlyers\0.x", 22);
}

// Such a name is not found, lists nothing and is not observed, and the
// library is never asked about the name it would have become.
void TestKexSettingsClient::namesThatNoSettingHas()
{
    QFETCH(QString, name);
    KEXSettings client(KEXSettings::UserSettings, 42);
    // A real setting with the cut-off name, so that a client passing on only the part before the
    // NUL would list it and be caught.
    KexFixture::addEnumerationName("NQ_HistoricalFlyers");
    KexFixture::clearCallLog();

    std::unique_ptr<KEXSettingsTable> table;
    // Fills the holder first, so that the refusal of the bad name has something to empty.
    QCOMPARE(client.getTable(QStringLiteral("T"), table), 0);
    QVERIFY(table);
    QCOMPARE(client.getTable(name, table), 3);
    QVERIFY(!table);
    QCOMPARE(client.lastError(), 3);
    QCOMPARE(client.deleteSetting(name), 3);
    QStringList names{QStringLiteral("earlier")};
    // No setting can begin with such a prefix, so this is a success with no matches, while the
    // calls that need one setting give 3.
    QCOMPARE(client.enumerateSettings(name, names), 0);
    QCOMPARE(names, QStringList());

    LogCapture messages;
    QObject receiver;
    // Receiver and slot are both sound, which leaves the name as the only reason for the refusal.
    QCOMPARE(client.registerObserver(name, &receiver, "1deleteLater()"), 3);
    // The client writes the name through a debug stream, so the expected text has to be quoted and
    // escaped in the same way.
    QCOMPARE(messages.lines(),
             QStringList{QStringLiteral("critical: KEXSettings::registerObserver failed to register notification for setting  ")
                         + debugText(name) + QStringLiteral(" , error code  3 , text:  fixture text for code 3")});
    // Everything here stems from the table T and from the text for the log line. No call carries
    // the bad name or a changed form of it.
    QCOMPARE(KexFixture::callLog(), (QStringList{"KEXSettingsGetTable(101, \"T\") = 0 table=301",
                                                 "KEXSettingsTableDelete(301) = 0",
                                                 "KEXSettingsGetErrorDescription(3) = \"fixture text for code 3\""}));
}

void TestKexSettingsClient::metaObject()
{
    KEXSettings client(KEXSettings::UserSettings, 42);
    QCOMPARE(client.metaObject()->className(), "KEXSettings");
    QCOMPARE(client.qt_metacast("KEXSettings"), static_cast<void *>(&client));
    // Compared with the pointer cast to the base, since a base part need not lie at the address of
    // the whole object.
    QCOMPARE(client.qt_metacast("KEXSettingsBase"), static_cast<void *>(static_cast<KEXSettingsBase *>(&client)));
    QCOMPARE(client.qt_metacast("QObject"), static_cast<void *>(static_cast<QObject *>(&client)));
    QCOMPARE(client.qt_metacast("KEXSettingsTable"), nullptr);

    // Looked up by the normalised signature, without const or reference, the form the meta-object
    // stores.
    const int slot = client.metaObject()->indexOfSlot("onSettingChanged(QString)");
    QVERIFY(slot >= 0);
    // The access limits C++ callers only; the meta-object can still call the slot, as the next
    // step does.
    QCOMPARE(client.metaObject()->method(slot).access(), QMetaMethod::Private);

    // Callable by name: a name nobody observes gives the debug line.
    LogCapture messages;
    // Client and caller share a thread, so the call runs directly and its line is in the log when
    // this returns.
    QVERIFY(QMetaObject::invokeMethod(&client, "onSettingChanged", Q_ARG(QString, QStringLiteral("x"))));
    QCOMPARE(messages.lines(),
             QStringList{"debug: KEXSettings got notification for settings that doesn't observe"});
}

// Provides a QCoreApplication without a display; the test needs no windows.
QTEST_GUILESS_MAIN(TestKexSettingsClient)
#include "tst_kexsettingsclient.moc"
