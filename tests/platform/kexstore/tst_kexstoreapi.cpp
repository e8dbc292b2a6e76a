// SPDX-License-Identifier: MIT
// The settings store library through its C interface: sessions, cells and the
// size protocol, names, enumeration, rights, elevation and damaged stores.

#include "storetestsupport.h"

#include "accounthelpers.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <tuple>
#include <vector>


namespace {

// Exercises a settings store library purely through its C functions, with Qt Test calling the
// private slots and feeding the paired data functions' rows to them. A fresh temporary store is
// built before each run and dropped afterwards, so nothing stored carries over between rows. Most
// tests write through an administrator session, read back through handles, and compare result
// codes, sizes and raw bytes; session kinds are 0 for user, 1 for administrator and 2 for
// elevated. Some tests steer the library through environment variables, which belong to the whole
// process and therefore have to be set before the session they concern is opened.
QByteArray bytesOf(const void *data, int size)
{
    return QByteArray(static_cast<const char *>(data), size);
}

// Gives the text's code units as raw bytes in the machine's own byte order, without a terminator:
// u"abc" becomes 6 bytes. Reading the same text through the library reports 8, because the NUL
// unit is counted there.
QByteArray utf16Bytes(const std::u16string &text)
{
    return bytesOf(text.data(), int(text.size() * 2));
}

// Restores an environment variable when it goes.
class SavedVariable
{
public:
    // The name is kept as a pointer, so it must outlive the object; string literals do. Whether
    // the variable was set is recorded separately, because its value alone does not reliably tell
    // an unset variable from an empty one.
    explicit SavedVariable(const char *name)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    // Runs on each way out of a test, including the early return that a failing QCOMPARE or a
    // QSKIP makes. A variable that was unset before is removed again, not left behind as empty.
    ~SavedVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_value;
};

} // namespace

class KexStoreApiTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void sessions_data();
    void sessions();
    void sessionKeepsOperatorAndKind();
    void errorDescriptions_data();
    void errorDescriptions();
    void invalidHandles();

    void cellRoundTrip_data();
    void cellRoundTrip();
    void tooSmallBuffer_data();
    void tooSmallBuffer();
    void tablesWithoutCells();
    void valueSettings();
    void setValue();
    void snapshotStaysAsOpened();

    void hostileNames_data();
    void hostileNames();
    void enumerationByPrefix_data();
    void enumerationByPrefix();

    void rights_data();
    void rights();
    void elevationDenied_data();
    void elevationDenied();
    void policyNeedsAdministrator();
    void readOnlyStoreRefusesWrites();

    void badStoreFile_data();
    void badStoreFile();
    void hostileSignalFile_data();
    void hostileSignalFile();
    void signalFileMode_data();
    void signalFileMode();
    void defaultLocation_data();
    void defaultLocation();

private:
    // Owned by the running test: filled in init(), released in cleanup(), null in between. Tests
    // use its path and directory, so they rely on init() having succeeded.
    std::unique_ptr<TemporaryStore> m_store;
};

// Qt Test calls this before each data row too, not just once per test function, so each row starts
// with its own store. If the check here fails, Qt Test does not run the row.
void KexStoreApiTest::init()
{
    m_store = std::make_unique<TemporaryStore>();
    QVERIFY(QDir(m_store->directory()).exists());
}

// Qt Test calls this after failed and skipped rows as well. That is why the two switches are
// cleared here and not at the end of the tests that set them: a failed check returns early, and a
// leftover variable would make later tests see a read-only store or denied elevation.
void KexStoreApiTest::cleanup()
{
    qunsetenv("KEX_SETTINGS_DENY_ELEVATION");
    qunsetenv("KEX_SETTINGS_READ_ONLY");
    m_store.reset();
}

// The record carries its own size in its first member, and exactly 8 is accepted. The rows try
// smaller and larger values, among them the direct neighbours 7 and 9, and spread them over the
// three functions that open sessions.
void KexStoreApiTest::sessions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<uint>("recordSize");
    QTest::addColumn<int>("expected");

    QTest::newRow("user, record of 8") << 0 << 8u << int(KEX_OK);
    QTest::newRow("user, record of 0") << 0 << 0u << int(KEX_ERROR_INVALID_ARGUMENT);
    QTest::newRow("user, record of 4") << 0 << 4u << int(KEX_ERROR_INVALID_ARGUMENT);
    QTest::newRow("user, record of 16") << 0 << 16u << int(KEX_ERROR_INVALID_ARGUMENT);
    QTest::newRow("administrator, record of 8") << 1 << 8u << int(KEX_OK);
    QTest::newRow("administrator, record of 7") << 1 << 7u << int(KEX_ERROR_INVALID_ARGUMENT);
    QTest::newRow("elevated, record of 8") << 2 << 8u << int(KEX_OK);
    QTest::newRow("elevated, record of 9") << 2 << 9u << int(KEX_ERROR_INVALID_ARGUMENT);
}

void KexStoreApiTest::sessions()
{
    QFETCH(int, kind);
    QFETCH(uint, recordSize);
    QFETCH(int, expected);

    const KEXSettingsInitRecord init {recordSize, 42};
    // Starts at a nonzero number so that the later comparison with 0 proves that the failing call
    // cleared the output, not that it merely left it alone.
    KEXHandle session = 12345;
    int32_t result;
    if (kind == 0)
        result = KEXSettingsInitialize(&init, &session);
    else if (kind == 1)
        result = KEXSettingsInitializeAdminSettings(&init, &session);
    else
        result = KEXSettingsInitializeElevatedAdminSettings(&init, &session);
    QCOMPARE(result, expected);
    // A refused record leaves nothing to close, so the row ends here.
    if (expected != KEX_OK) {
        QCOMPARE(session, KEXHandle(0));
        return;
    }
    QVERIFY(session != 0);
    QCOMPARE(KEXSettingsUninitialize(session), int32_t(KEX_OK));
    // The handle is dead after the first close. A second close has to be answered with an error
    // code and must not reach the freed session.
    QCOMPARE(KEXSettingsUninitialize(session), int32_t(KEX_ERROR_INVALID_ARGUMENT));
}

void KexStoreApiTest::sessionKeepsOperatorAndKind()
{
    for (int kind : {0, 1, 2}) {
        // The operator numbers differ per kind (4711, 4712, 4713), so an identity kept once for
        // the whole library, or taken from the wrong session, would not match.
        TestSession session(kind, 4711u + uint32_t(kind));
        QCOMPARE(session.result(), int32_t(KEX_OK));
        KEXSettingsSessionInfo info {};
        QCOMPARE(KEXSettingsGetSessionInfo(session.handle(), &info), int32_t(KEX_OK));
        QCOMPARE(info.kind, kind);
        QCOMPARE(info.operatorId, 4711u + uint32_t(kind));
        QCOMPARE(info.readOnly, 0);
        QCOMPARE(QString::fromUtf8(info.storePath), m_store->path());
        std::string sid;
        QVERIFY(CurrentUserSid().toString(sid));
        QCOMPARE(QByteArray(info.userSid), QByteArray::fromStdString(sid));
        // compare() returns 0 on equality, so this checks that the text begins with "S-1-", the
        // form that the per-user setting names depend on.
        QVERIFY(sid.compare(0, 4, "S-1-") == 0);
    }
}

void KexStoreApiTest::errorDescriptions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("named"); // the code by its name in the headers
    QTest::addColumn<QByteArray>("text"); // null: not a code of the library

    QTest::newRow("0 KEX_OK") << 0 << int(KEX_OK) << QByteArray("success");
    QTest::newRow("1 KEX_ERROR_INTERNAL")
        << 1 << int(KEX_ERROR_INTERNAL) << QByteArray("internal failure of the settings store");
    QTest::newRow("2 KEX_ERROR_UNSUPPORTED_TYPE")
        << 2 << int(KEX_ERROR_UNSUPPORTED_TYPE)
        << QByteArray("the value type is not the type of that column or value");
    QTest::newRow("3 KEX_ERROR_NOT_FOUND") << 3 << int(KEX_ERROR_NOT_FOUND)
                                           << QByteArray("no table or setting of that name");
    QTest::newRow("4 KEX_ERROR_ACCESS_DENIED")
        << 4 << int(KEX_ERROR_ACCESS_DENIED)
        << QByteArray("access denied: this session may not change that setting (machine-wide settings need an "
                      "administrator session, per-user settings their own user, and a read-only store allows no "
                      "change)");
    QTest::newRow("5 KEX_ERROR_BUFFER_TOO_SMALL") << 5 << int(KEX_ERROR_BUFFER_TOO_SMALL)
                                                  << QByteArray("the buffer is too small for the value");
    QTest::newRow("6 KEX_ERROR_INVALID_ARGUMENT")
        << 6 << int(KEX_ERROR_INVALID_ARGUMENT)
        << QByteArray("invalid argument: a bad handle, pointer, name, index, value or init record");
    QTest::newRow("7 KEX_ERROR_ALREADY_EXISTS") << 7 << int(KEX_ERROR_ALREADY_EXISTS)
                                                << QByteArray("a table, setting or registration of that name already exists");
    QTest::newRow("8 KEX_ERROR_ELEVATION_DENIED")
        << 8 << int(KEX_ERROR_ELEVATION_DENIED)
        << QByteArray("elevation denied: the store is opened read-only or its policy denies elevated sessions");
    QTest::newRow("9 KEX_ERROR_STORE_UNAVAILABLE")
        << 9 << int(KEX_ERROR_STORE_UNAVAILABLE)
        << QByteArray("the settings store is unavailable: its file cannot be opened, is damaged or is not a settings "
                      "store");
    QTest::newRow("10 KEX_ERROR_BUSY")
        << 10 << int(KEX_ERROR_BUSY)
        << QByteArray("the settings store is busy: another process held it longer than the busy timeout");
    QTest::newRow("11 KEX_ERROR_UNSAFE_FILE")
        << 11 << int(KEX_ERROR_UNSAFE_FILE)
        << QByteArray("a file beside the settings store is unsafe: a link, not a regular file, or another account's");
    QTest::newRow("1000000 KEX_ERROR_GENERAL") << 1000000 << int(KEX_ERROR_GENERAL)
                                               << QByteArray("general failure of the settings store");
    // These lie just outside the known codes: -1 below 0, 12 above 11, the two neighbours of
    // 1000000, and the smallest 32-bit number. The code is passed twice because such a number has
    // no name to compare it with, and the null text asks for the fallback description.
    for (int code : {-1, 12, 999999, 1000001, int(INT32_MIN)})
        QTest::addRow("unknown code %d", code) << code << code << QByteArray();
}

// Each code's fixed text, on a thread whose calls have not failed.
void KexStoreApiTest::errorDescriptions()
{
    QFETCH(int, code);
    QFETCH(int, named);
    QFETCH(QByteArray, text);

    QCOMPARE(named, code);
    const QByteArray unknown("unknown result code of the settings store");
    QByteArray described;
    // A description can depend on the last failure of the calling thread, as badStoreFile() shows,
    // so a new thread is used that has made no calls. The text is copied into the byte array
    // before that thread ends, and join() makes it complete before it is compared.
    std::thread([&] { described = KEXSettingsGetErrorDescription(code); }).join();
    // The test is for null, not for empty: a null array marks a number that is not a code of the
    // library.
    QCOMPARE(described, text.isNull() ? unknown : text);
}

void KexStoreApiTest::invalidHandles()
{
    const KEXHandle bogus = 0x1234;
    // Tries the null handle and a number that no call in this test has returned. Each function has
    // to look the handle up before it uses it, since treating such a number as an address would
    // crash.
    for (KEXHandle handle : {KEXHandle(0), bogus}) {
        // Nonzero at first, so that the check for 0 after KEXSettingsGetTable shows that the
        // output is cleared on failure.
        KEXHandle out = 99;
        uint32_t rows = 0;
        uint32_t columns = 0;
        int32_t type = 0;
        uint32_t size = 0;
        QCOMPARE(KEXSettingsUninitialize(handle), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        // This function returns the handle itself and no result code, so failure shows as 0.
        QCOMPARE(KEXSettingsInitNotifications(handle), KEXHandle(0));
        QCOMPARE(KEXSettingsUninitNotifications(handle), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsUnRegisterChangeNotificationCallback(handle, "x"), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsGetTable(handle, "x", &out), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(out, KEXHandle(0));
        QCOMPARE(KEXSettingsTableDelete(handle), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsTableGetDimensions(handle, &rows, &columns), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsTableGetColumnType(handle, 0, &type), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        // A null buffer with a size pointer is a valid size query on an open table, as
        // cellRoundTrip() uses it, so the refusal here comes from the handle.
        QCOMPARE(KEXSettingsTableGetValue(handle, 0, 0, 0, nullptr, &size), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsDelete(handle, "x"), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsEnumerateSettings(handle, "", &out), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        // The name comes back as a pointer, so a bad handle can only be answered with null. The
        // comparison is between pointers, not texts.
        QCOMPARE(KEXSettingsGetNextSettingName(handle), static_cast<const char *>(nullptr));
        QCOMPARE(KEXSettingsCloseEnumeration(handle), int32_t(KEX_ERROR_INVALID_ARGUMENT));
        QCOMPARE(KEXSettingsCreateTable(handle, "x", 1, &type), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    }

    KEXHandle session = 0;
    QCOMPARE(KEXSettingsInitialize(nullptr, &session), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    const KEXSettingsInitRecord init {8, 0};
    QCOMPARE(KEXSettingsInitialize(&init, nullptr), int32_t(KEX_ERROR_INVALID_ARGUMENT));

    // Null and empty names, and indexes beyond the table.
    TestSession admin(1);
    // The table has a single column, so column index 1 is the first one out of range in the calls
    // below.
    QCOMPARE(createTextTable(admin.handle(), "T"), int32_t(KEX_OK));
    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), nullptr, &table), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsDelete(admin.handle(), ""), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "T", &table), int32_t(KEX_OK));
    uint32_t size = 0;
    int32_t type = 0;
    QCOMPARE(KEXSettingsTableGetValue(table, 1, 0, KEX_TYPE_TEXT, nullptr, &size), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 1, KEX_TYPE_TEXT, nullptr, &size), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    // The size pointer is required even when no buffer is given, because it is the way the library
    // reports how many bytes are needed.
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 0, KEX_TYPE_TEXT, nullptr, nullptr), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsTableGetColumnType(table, 1, &type), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    // KEXSettingsTableDelete releases the opened table and leaves the stored setting alone;
    // KEXSettingsDelete is what removes a setting. After the release the handle is refused both
    // for closing it again and for reading.
    QCOMPARE(KEXSettingsTableDelete(table), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsTableDelete(table), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 0, KEX_TYPE_TEXT, nullptr, &size), int32_t(KEX_ERROR_INVALID_ARGUMENT));
}

// The reported size equals the value's size except for text, which counts one NUL unit of two
// bytes more. The sample text has 10 code units, since the last character takes a surrogate pair,
// so 10 * 2 + 2 = 22 bytes are reported; empty text still reports 2.
void KexStoreApiTest::cellRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<uint>("reportedSize");

    const int32_t negative = -5;
    // All 32 bits are set, so a mix-up with the signed type would turn it into -1.
    const uint32_t largest = 0xffffffffu;
    // Minus two to the power of 40 does not fit in 32 bits, so a value cut to its lower half would
    // not come back equal.
    const int64_t wide = -(int64_t(1) << 40);
    const double fraction = 2.5;
    const std::u16string text = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
    QTest::newRow("signed 32-bit") << int(KEX_TYPE_INT32) << bytesOf(&negative, 4) << 4u;
    QTest::newRow("unsigned 32-bit") << int(KEX_TYPE_UINT32) << bytesOf(&largest, 4) << 4u;
    QTest::newRow("64-bit") << int(KEX_TYPE_INT64) << bytesOf(&wide, 8) << 8u;
    QTest::newRow("text beyond ASCII") << int(KEX_TYPE_TEXT) << utf16Bytes(text) << uint(text.size() * 2 + 2);
    QTest::newRow("empty text") << int(KEX_TYPE_TEXT) << QByteArray() << 2u;
    // The length is given explicitly because the data starts with a NUL byte; taken as a C string
    // it would be empty.
    QTest::newRow("binary with NUL bytes") << int(KEX_TYPE_BINARY) << QByteArray("\0\x01\xff", 3) << 3u;
    QTest::newRow("empty binary") << int(KEX_TYPE_BINARY) << QByteArray() << 0u;
    QTest::newRow("double") << int(KEX_TYPE_DOUBLE) << bytesOf(&fraction, 8) << 8u;
}

// The value sits between two number columns, in two rows, so that cells are
// found by their own offsets.
void KexStoreApiTest::cellRoundTrip()
{
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(uint, reportedSize);

    TestSession admin(1);
    const int32_t types[3] = {KEX_TYPE_INT32, type, KEX_TYPE_INT32};
    QCOMPARE(KEXSettingsCreateTable(admin.handle(), "Cells", 3, types), int32_t(KEX_OK));
    const int32_t before = 7;
    const int32_t after = 9;
    // An empty value is passed as a null pointer with size 0, which the library has to accept for
    // both text and binary.
    const KEXSettingsCell row[3] = {
        numberCell(before), {type, uint32_t(value.size()), value.isEmpty() ? nullptr : value.constData()},
        numberCell(after)};
    // The same row goes in twice, so the second row lies behind a value of variable length. Its
    // cells are found only if the lengths of the first row are accounted for correctly.
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "Cells", 1, 3, row), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "Cells", 1, 3, row), int32_t(KEX_OK));

    // Reads through a user session what the administrator session wrote, so the data passes
    // through the store and does not merely stay in one session.
    TestSession reader(0);
    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(reader.handle(), "Cells", &table), int32_t(KEX_OK));
    uint32_t rows = 0;
    uint32_t columns = 0;
    QCOMPARE(KEXSettingsTableGetDimensions(table, &rows, &columns), int32_t(KEX_OK));
    QCOMPARE(rows, 2u);
    QCOMPARE(columns, 3u);
    int32_t columnType = -1;
    QCOMPARE(KEXSettingsTableGetColumnType(table, 1, &columnType), int32_t(KEX_OK));
    QCOMPARE(columnType, type);

    for (uint32_t r = 0; r < rows; ++r) {
        uint32_t size = 0;
        // With a null buffer the call is a size query: it succeeds and puts the number of bytes
        // needed into size.
        QCOMPARE(KEXSettingsTableGetValue(table, r, 1, type, nullptr, &size), int32_t(KEX_OK));
        QCOMPARE(size, reportedSize);

        // A larger buffer than needed: the value, then for text one NUL unit, then untouched bytes.
        QByteArray buffer(int(reportedSize) + 4, '\xaa');
        // The size works in both directions: it goes in as the room in the buffer and comes back
        // as the bytes the value takes. It has to be set again here because the query above left
        // the exact size in it.
        size = uint32_t(buffer.size());
        QCOMPARE(KEXSettingsTableGetValue(table, r, 1, type, buffer.data(), &size), int32_t(KEX_OK));
        QCOMPARE(size, reportedSize);
        QCOMPARE(buffer.left(value.size()), value);
        if (type == KEX_TYPE_TEXT)
            QCOMPARE(buffer.mid(value.size(), 2), QByteArray(2, '\0'));
        // The last four bytes must still hold the fill pattern. For the 22-byte text the buffer
        // has 26 bytes: 0 to 19 hold the text, 20 and 21 the NUL unit, and 22 to 25 stay 0xaa.
        QCOMPARE(buffer.mid(int(reportedSize)), QByteArray(4, '\xaa'));

        int32_t number = 0;
        // Set once for both reads below, since reading a 32-bit number reports 4 again.
        size = 4;
        QCOMPARE(KEXSettingsTableGetValue(table, r, 0, KEX_TYPE_INT32, &number, &size), int32_t(KEX_OK));
        QCOMPARE(number, before);
        QCOMPARE(KEXSettingsTableGetValue(table, r, 2, KEX_TYPE_INT32, &number, &size), int32_t(KEX_OK));
        QCOMPARE(number, after);
    }

    // Picks a type that surely differs from the column's: binary for a text column, text for the
    // others. The library does not convert between types, and a mere size query is refused as
    // well.
    const int32_t otherType = type == KEX_TYPE_TEXT ? KEX_TYPE_BINARY : KEX_TYPE_TEXT;
    uint32_t size = 0;
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 1, otherType, nullptr, &size), int32_t(KEX_ERROR_UNSUPPORTED_TYPE));
    QCOMPARE(KEXSettingsTableDelete(table), int32_t(KEX_OK));
}

// The text "abc" needs 6 bytes plus 2 for the NUL unit. With 7 bytes there is one too few; with 6
// the characters alone would fit, but text is not handed out without its terminator, so both rows
// expect 8 as the size needed.
void KexStoreApiTest::tooSmallBuffer_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<uint>("bufferSize");
    QTest::addColumn<uint>("needed");

    const int32_t number = 1;
    QTest::newRow("text one byte short") << int(KEX_TYPE_TEXT) << utf16Bytes(u"abc") << 7u << 8u;
    QTest::newRow("text without room for the NUL") << int(KEX_TYPE_TEXT) << utf16Bytes(u"abc") << 6u << 8u;
    QTest::newRow("empty text in one byte") << int(KEX_TYPE_TEXT) << QByteArray() << 1u << 2u;
    QTest::newRow("number in three bytes") << int(KEX_TYPE_INT32) << bytesOf(&number, 4) << 3u << 4u;
    QTest::newRow("binary one byte short") << int(KEX_TYPE_BINARY) << QByteArray("xyz") << 2u << 3u;
}

void KexStoreApiTest::tooSmallBuffer()
{
    QFETCH(int, type);
    QFETCH(QByteArray, value);
    QFETCH(uint, bufferSize);
    QFETCH(uint, needed);

    TestSession admin(1);
    const int32_t columnType = type;
    QCOMPARE(KEXSettingsCreateTable(admin.handle(), "Small", 1, &columnType), int32_t(KEX_OK));
    const KEXSettingsCell cell {type, uint32_t(value.size()), value.constData()};
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "Small", 1, 1, &cell), int32_t(KEX_OK));
    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "Small", &table), int32_t(KEX_OK));

    // The buffer really holds 16 bytes while the call is told of fewer. A write beyond the stated
    // size therefore lands in the test's own memory, where the changed pattern gives it away.
    QByteArray buffer(16, '\xaa');
    uint32_t size = bufferSize;
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 0, type, buffer.data(), &size), int32_t(KEX_ERROR_BUFFER_TOO_SMALL));
    // On this failure the size needed is still reported, so a caller can enlarge the buffer and
    // ask again.
    QCOMPARE(size, needed);
    // Nothing may be copied in part: the whole buffer has to keep its pattern, including the bytes
    // that were offered.
    QCOMPARE(buffer, QByteArray(16, '\xaa'));
    KEXSettingsTableDelete(table);
}

void KexStoreApiTest::tablesWithoutCells()
{
    TestSession admin(1);
    const int32_t types[2] = {KEX_TYPE_INT64, KEX_TYPE_TEXT};
    QCOMPARE(KEXSettingsCreateTable(admin.handle(), "NoRows", 2, types), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsCreateTable(admin.handle(), "NoColumns", 0, nullptr), int32_t(KEX_OK));
    // Three rows of no columns hold 3 * 0 = 0 cells, so the null cell pointer is valid. The row
    // count must be stored in its own right, as it can't be worked out from the cells.
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "NoColumns", 3, 0, nullptr), int32_t(KEX_OK));

    for (const auto &shape : {std::make_tuple("NoRows", 0u, 2u), std::make_tuple("NoColumns", 3u, 0u)}) {
        KEXHandle table = 0;
        QCOMPARE(KEXSettingsGetTable(admin.handle(), std::get<0>(shape), &table), int32_t(KEX_OK));
        // Both counts start at 99 because 0 is an expected answer here and must come from the
        // call.
        uint32_t rows = 99;
        uint32_t columns = 99;
        QCOMPARE(KEXSettingsTableGetDimensions(table, &rows, &columns), int32_t(KEX_OK));
        QCOMPARE(rows, std::get<1>(shape));
        QCOMPARE(columns, std::get<2>(shape));
        KEXSettingsTableDelete(table);
    }
}

void KexStoreApiTest::valueSettings()
{
    TestSession admin(1);
    const std::u16string hello = u"hello";
    const KEXSettingsCell text = textCell(hello);
    QCOMPARE(KEXSettingsWriteValue(admin.handle(), "Value", &text), int32_t(KEX_OK));
    int32_t kind = -1;
    QCOMPARE(KEXSettingsGetSettingKind(admin.handle(), "Value", &kind), int32_t(KEX_OK));
    QCOMPARE(kind, int32_t(KEX_KIND_VALUE));

    // A value reads as a table of one row and one column; writing it again replaces it.
    const int32_t five = 5;
    const KEXSettingsCell number = numberCell(five);
    // Replaces the text with a number under the same name, so the type changes along with the
    // content. The column type read further down must be that of the second write.
    QCOMPARE(KEXSettingsWriteValue(admin.handle(), "Value", &number), int32_t(KEX_OK));
    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "Value", &table), int32_t(KEX_OK));
    uint32_t rows = 0;
    uint32_t columns = 0;
    int32_t type = -1;
    QCOMPARE(KEXSettingsTableGetDimensions(table, &rows, &columns), int32_t(KEX_OK));
    QCOMPARE(rows, 1u);
    QCOMPARE(columns, 1u);
    QCOMPARE(KEXSettingsTableGetColumnType(table, 0, &type), int32_t(KEX_OK));
    QCOMPARE(type, int32_t(KEX_TYPE_INT32));
    int32_t read = 0;
    uint32_t size = 4;
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 0, KEX_TYPE_INT32, &read, &size), int32_t(KEX_OK));
    QCOMPARE(read, five);
    KEXSettingsTableDelete(table);

    // Values and tables stay distinct kinds even though both are read as tables: rows can't be
    // appended to a value, and a value can't be written over a table of the same name. The latter
    // is reported as an existing name.
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "Value", 1, 1, &number), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(createTextTable(admin.handle(), "Table"), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsWriteValue(admin.handle(), "Table", &number), int32_t(KEX_ERROR_ALREADY_EXISTS));
    QCOMPARE(KEXSettingsGetSettingKind(admin.handle(), "Table", &kind), int32_t(KEX_OK));
    QCOMPARE(kind, int32_t(KEX_KIND_TABLE));
    QCOMPARE(KEXSettingsGetSettingKind(admin.handle(), "Absent", &kind), int32_t(KEX_ERROR_NOT_FOUND));
    QCOMPARE(createTextTable(admin.handle(), "Table"), int32_t(KEX_ERROR_ALREADY_EXISTS));
}

void KexStoreApiTest::setValue()
{
    TestSession admin(1);
    const int32_t types[2] = {KEX_TYPE_INT32, KEX_TYPE_TEXT};
    QCOMPARE(KEXSettingsCreateTable(admin.handle(), "T", 2, types), int32_t(KEX_OK));
    const int32_t one = 1;
    const int32_t two = 2;
    const std::u16string first = u"first";
    const std::u16string second = u"second";
    // The cells are passed flat, row after row: two rows of two columns make four cells, with 1
    // and "first" in row 0, 2 and "second" in row 1.
    const KEXSettingsCell rows[4] = {numberCell(one), textCell(first), numberCell(two), textCell(second)};
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "T", 2, 2, rows), int32_t(KEX_OK));

    // The new text has 25 units, 50 bytes, against 10 bytes for "first". As the cell grows, the
    // cells behind it must still be found, which is why the loop below reads both rows in full.
    const std::u16string changed = u"a longer text than before";
    const KEXSettingsCell cell = textCell(changed);
    QCOMPARE(KEXSettingsTableSetValue(admin.handle(), "T", 0, 1, &cell), int32_t(KEX_OK));
    // Three refusals with distinct codes: row 2 is the first beyond the two rows, column 0 holds
    // numbers and not text, and the last name does not exist. None of them may alter the table,
    // which the reads below confirm.
    QCOMPARE(KEXSettingsTableSetValue(admin.handle(), "T", 2, 1, &cell), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsTableSetValue(admin.handle(), "T", 0, 0, &cell), int32_t(KEX_ERROR_UNSUPPORTED_TYPE));
    QCOMPARE(KEXSettingsTableSetValue(admin.handle(), "Absent", 0, 0, &cell), int32_t(KEX_ERROR_NOT_FOUND));

    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "T", &table), int32_t(KEX_OK));
    const QList<QByteArray> expected = {utf16Bytes(changed), utf16Bytes(second)};
    for (uint32_t r = 0; r < 2; ++r) {
        QByteArray buffer(64, '\0');
        uint32_t size = 64;
        QCOMPARE(KEXSettingsTableGetValue(table, r, 1, KEX_TYPE_TEXT, buffer.data(), &size), int32_t(KEX_OK));
        // The reported size includes the NUL unit, so two bytes are taken off before comparing:
        // for the changed text 52 - 2 = 50.
        QCOMPARE(buffer.left(int(size) - 2), expected[int(r)]);
        int32_t number = 0;
        size = 4;
        QCOMPARE(KEXSettingsTableGetValue(table, r, 0, KEX_TYPE_INT32, &number, &size), int32_t(KEX_OK));
        QCOMPARE(number, int32_t(r + 1));
    }
    KEXSettingsTableDelete(table);
}

// An opened table is a snapshot. Appending, overwriting and finally deleting the setting must
// leave the handle with the one row and the text it had when it was opened, and a reader therefore
// has to open the table again to see changes.
void KexStoreApiTest::snapshotStaysAsOpened()
{
    TestSession admin(1);
    QCOMPARE(createTextTable(admin.handle(), "T", u"first"), int32_t(KEX_OK));
    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "T", &table), int32_t(KEX_OK));

    const std::u16string changed = u"changed";
    const KEXSettingsCell cell = textCell(changed);
    QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "T", 1, 1, &cell), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsTableSetValue(admin.handle(), "T", 0, 0, &cell), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsDelete(admin.handle(), "T"), int32_t(KEX_OK));

    uint32_t rows = 0;
    uint32_t columns = 0;
    QCOMPARE(KEXSettingsTableGetDimensions(table, &rows, &columns), int32_t(KEX_OK));
    QCOMPARE(rows, 1u);
    QByteArray buffer(32, '\0');
    uint32_t size = 32;
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 0, KEX_TYPE_TEXT, buffer.data(), &size), int32_t(KEX_OK));
    QCOMPARE(buffer.left(int(size) - 2), utf16Bytes(u"first"));
    QCOMPARE(KEXSettingsTableDelete(table), int32_t(KEX_OK));

    // The variable still holds the number of the closed table, so finding 0 in it shows that a
    // lookup that fails clears its output.
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "T", &table), int32_t(KEX_ERROR_NOT_FOUND));
    QCOMPARE(table, KEXHandle(0));
    QCOMPARE(KEXSettingsDelete(admin.handle(), "T"), int32_t(KEX_ERROR_NOT_FOUND));
}

// Names are treated as bytes, not as text in a certain encoding. The rows cover characters with a
// meaning in SQL strings, the two wildcards of LIKE, bytes that are not valid UTF-8, and great
// length.
void KexStoreApiTest::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("single quote") << QByteArray("it's");
    QTest::newRow("double quotes") << QByteArray("say \"hi\"");
    QTest::newRow("statement after a semicolon") << QByteArray("x'); DROP TABLE settings; --");
    QTest::newRow("percent") << QByteArray("a%");
    QTest::newRow("underscore") << QByteArray("a_");
    // The literal is split because a hexadecimal escape takes in all the hex digits that follow;
    // without the break the "e" would become part of \x9f.
    QTest::newRow("UTF-8 beyond ASCII") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e-\xe6\x97\xa5");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9");
    QTest::newRow("backslashes") << QByteArray("C:\\path\\name");
    QTest::newRow("long") << QByteArray(4096, 'n');
}

// Each name is stored, found, listed and deleted as itself, and touches no
// other name, also none that a wildcard or a quote would reach.
void KexStoreApiTest::hostileNames()
{
    QFETCH(QByteArray, name);

    TestSession admin(1);
    // Listed in byte order, because the last check compares the enumeration with this list as it
    // stands. "aX" and "aXb" are names that "a%" or "a_" would reach if they were taken as
    // patterns.
    const QList<QByteArray> others = {"a", "aX", "aXb", "it", "victim"};
    for (const QByteArray &other : others)
        QCOMPARE(createTextTable(admin.handle(), other.constData()), int32_t(KEX_OK));

    QCOMPARE(createTextTable(admin.handle(), name.constData(), u"hostile"), int32_t(KEX_OK));
    // The full name serves as the prefix here. Read as a LIKE pattern, "a_" would bring up "aX" as
    // well; only the name itself may be listed.
    QCOMPARE(enumerate(admin.handle(), name), QList<QByteArray>({name}));
    QVERIFY(enumerate(admin.handle(), "").contains(name));
    QCOMPARE(enumerate(admin.handle(), "").size(), others.size() + 1);

    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), name.constData(), &table), int32_t(KEX_OK));
    QByteArray buffer(32, '\0');
    uint32_t size = 32;
    QCOMPARE(KEXSettingsTableGetValue(table, 0, 0, KEX_TYPE_TEXT, buffer.data(), &size), int32_t(KEX_OK));
    QCOMPARE(buffer.left(int(size) - 2), utf16Bytes(u"hostile"));
    KEXSettingsTableDelete(table);

    QCOMPARE(KEXSettingsDelete(admin.handle(), name.constData()), int32_t(KEX_OK));
    QVERIFY(!exists(admin.handle(), name.constData()));
    // After the deletion the other five names must all be there and in order, so neither the
    // quoting nor a wildcard in the name has removed one of them.
    QCOMPARE(enumerate(admin.handle(), ""), others);
}

// The order is that of unsigned bytes: "A" (0x41) comes before "a" (0x61), and after an "a" the
// order is "%" (0x25), "X" (0x58), "_" (0x5f), "b" (0x62), then 0xc3 and 0xff. With signed bytes
// the last two would sort first.
void KexStoreApiTest::enumerationByPrefix_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QList<QByteArray>>("expected");

    QTest::newRow("empty prefix lists everything in byte order")
        << QByteArray() << QList<QByteArray>({"A", "a", "a%", "aXb", "a_b", "ab", "a\xc3\xa9", "a\xff", "a\xff\xff", "b"});
    QTest::newRow("one letter") << QByteArray("a")
                                << QList<QByteArray>({"a", "a%", "aXb", "a_b", "ab", "a\xc3\xa9", "a\xff", "a\xff\xff"});
    QTest::newRow("percent is no wildcard") << QByteArray("a%") << QList<QByteArray>({"a%"});
    QTest::newRow("underscore is no wildcard") << QByteArray("a_") << QList<QByteArray>({"a_b"});
    QTest::newRow("case is kept") << QByteArray("A") << QList<QByteArray>({"A"});
    QTest::newRow("whole name") << QByteArray("ab") << QList<QByteArray>({"ab"});
    // A prefix may end in the middle of a UTF-8 character, since the match is made on bytes.
    QTest::newRow("first byte of a character") << QByteArray("a\xc3") << QList<QByteArray>({"a\xc3\xa9"});
    // The byte 0xff has no successor, so a search range that ends at the prefix with its last byte
    // raised by one would break here; both names must still be found.
    QTest::newRow("highest byte") << QByteArray("a\xff") << QList<QByteArray>({"a\xff", "a\xff\xff"});
    QTest::newRow("no match") << QByteArray("zzz") << QList<QByteArray>();
    QTest::newRow("longer than every name") << QByteArray("a_bc") << QList<QByteArray>();
}

void KexStoreApiTest::enumerationByPrefix()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QList<QByteArray>, expected);

    TestSession admin(1);
    // The names are created out of order, so a list in order of creation would fail the
    // comparison.
    for (const char *name : {"b", "a\xff\xff", "a", "a_b", "A", "aXb", "a%", "ab", "a\xff", "a\xc3\xa9"})
        QCOMPARE(createTextTable(admin.handle(), name), int32_t(KEX_OK));

    TestSession user(0);
    int32_t result = -1;
    // Lists the names twice through one session. The second pass has to start from the beginning
    // again, so an enumeration may leave no position behind in the session.
    QCOMPARE(enumerate(user.handle(), prefix, &result), expected);
    QCOMPARE(result, int32_t(KEX_OK));
    QCOMPARE(enumerate(user.handle(), prefix), expected);
}

// A setting belongs to a user when its name ends in a dot followed by exactly that user's SID. The
// rows change one condition at a time: another SID, a digit after it, more text behind it, no dot
// before it, or the SID in lower case, and each of these makes the setting one that a user session
// may not change.
void KexStoreApiTest::rights_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("userMayChange");

    // "%sid" stands for the current user's SID text.
    QTest::newRow("machine-wide") << QByteArray("NQ_HistoricalFlyers") << false;
    QTest::newRow("own per-user") << QByteArray("NQ_HistoricalUserFlyers.%sid") << true;
    QTest::newRow("own, after two dots") << QByteArray("Table..%sid") << true;
    QTest::newRow("another user's") << QByteArray("NQ_HistoricalUserFlyers.S-1-5-21-1-2-3-1001") << false;
    QTest::newRow("own SID with a digit more") << QByteArray("Table.%sid0") << false;
    QTest::newRow("own SID, not at the end") << QByteArray("Table.%sid.x") << false;
    QTest::newRow("own SID without the dot") << QByteArray("%sid") << false;
    QTest::newRow("own SID in lower case") << QByteArray("Table.%lowersid") << false;
}

// Every session reads everything; a user session changes only its own
// per-user settings, administrator and elevated sessions everything.
void KexStoreApiTest::rights()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, userMayChange);
    const QByteArray sid = QByteArray::fromStdString(userSid());
    QVERIFY(sid.startsWith("S-1-"));
    name.replace("%lowersid", sid.toLower()).replace("%sid", sid);

    // The administrator creates the setting, because for most of these names the user session
    // would not be allowed to.
    TestSession admin(1);
    QCOMPARE(createTextTable(admin.handle(), name.constData()), int32_t(KEX_OK));
    const QByteArray created = name + "-new";
    const int32_t type = KEX_TYPE_TEXT;
    const std::u16string text = u"y";
    const KEXSettingsCell cell = textCell(text);

    for (int kind : {0, 1, 2}) {
        TestSession session(kind);
        QCOMPARE(session.result(), int32_t(KEX_OK));
        // Denied only for the user kind with a name that is not its own. For the machine-wide row
        // this gives access denied for kind 0 and success for kinds 1 and 2.
        const int32_t expected = kind != 0 || userMayChange ? KEX_OK : KEX_ERROR_ACCESS_DENIED;

        KEXHandle table = 0;
        // Reading is expected to succeed for each kind and each name; just the three changes that
        // follow depend on the rights.
        QCOMPARE(KEXSettingsGetTable(session.handle(), name.constData(), &table), int32_t(KEX_OK));
        KEXSettingsTableDelete(table);

        QCOMPARE(KEXSettingsTableAppendRows(session.handle(), name.constData(), 1, 1, &cell), expected);
        QCOMPARE(KEXSettingsTableSetValue(session.handle(), name.constData(), 0, 0, &cell), expected);
        QCOMPARE(KEXSettingsDelete(session.handle(), name.constData()), expected);
        // A deletion that was allowed must have removed the setting, and one that was denied must
        // have left it in place. The setting is looked up through the administrator session,
        // independently of the one being tested.
        QCOMPARE(exists(admin.handle(), name.constData()), expected != KEX_OK);
        // The next kind needs a setting to work on, so one that was just deleted is created again.
        // After a denied deletion it is still there, and creating it would fail as a duplicate.
        if (expected == KEX_OK)
            QCOMPARE(createTextTable(admin.handle(), name.constData()), int32_t(KEX_OK));
    }
    // A name ending in "-new" is never per-user.
    TestSession user(0);
    QCOMPARE(KEXSettingsCreateTable(user.handle(), created.constData(), 1, &type), int32_t(KEX_ERROR_ACCESS_DENIED));
    QCOMPARE(KEXSettingsWriteValue(user.handle(), created.constData(), &cell), int32_t(KEX_ERROR_ACCESS_DENIED));
    QVERIFY(!exists(admin.handle(), created.constData()));
}

void KexStoreApiTest::elevationDenied_data()
{
    QTest::addColumn<QByteArray>("cause");

    QTest::newRow("store policy") << QByteArray("policy");
    QTest::newRow("environment") << QByteArray("environment");
    QTest::newRow("read-only store") << QByteArray("read-only");
}

void KexStoreApiTest::elevationDenied()
{
    QFETCH(QByteArray, cause);

    {
        // Opening this session first makes the store file exist. The read-only case needs that, as
        // a missing store can't be created while the store is read-only. The policy has to be
        // written here as well, before the elevated session is tried.
        TestSession admin(1);
        QCOMPARE(admin.result(), int32_t(KEX_OK));
        if (cause == "policy")
            QCOMPARE(KEXSettingsSetPolicy(admin.handle(), KEX_POLICY_DENY_ELEVATION, 1), int32_t(KEX_OK));
    }
    // The variables are set once the first session has ended, so they act on the sessions opened
    // below. cleanup() removes them again, also when a check fails.
    if (cause == "environment")
        qputenv("KEX_SETTINGS_DENY_ELEVATION", "1");
    if (cause == "read-only")
        qputenv("KEX_SETTINGS_READ_ONLY", "1");

    const KEXSettingsInitRecord init {8, 0};
    // Nonzero at first, so that the 0 expected below must have been written by the refused call.
    KEXHandle elevated = 77;
    QCOMPARE(KEXSettingsInitializeElevatedAdminSettings(&init, &elevated), int32_t(KEX_ERROR_ELEVATION_DENIED));
    QCOMPARE(elevated, KEXHandle(0));
    QVERIFY(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_ELEVATION_DENIED)).contains("elevation denied"));

    // The denial concerns elevation alone: user and administrator sessions must still open under
    // each of the three causes, the read-only store included.
    TestSession user(0);
    QCOMPARE(user.result(), int32_t(KEX_OK));
    TestSession admin(1);
    QCOMPARE(admin.result(), int32_t(KEX_OK));
}

void KexStoreApiTest::policyNeedsAdministrator()
{
    TestSession user(0);
    int32_t value = -1;
    QCOMPARE(KEXSettingsGetPolicy(user.handle(), KEX_POLICY_DENY_ELEVATION, &value), int32_t(KEX_OK));
    QCOMPARE(value, 0);
    // A user may read the policy but not change it. Had this call worked, the administrator's
    // change below would prove nothing.
    QCOMPARE(KEXSettingsSetPolicy(user.handle(), KEX_POLICY_DENY_ELEVATION, 1), int32_t(KEX_ERROR_ACCESS_DENIED));

    TestSession admin(1);
    QCOMPARE(KEXSettingsSetPolicy(admin.handle(), KEX_POLICY_DENY_ELEVATION, 1), int32_t(KEX_OK));
    // The temporary session lasts until the end of this statement, so the elevated session is gone
    // before the policy is read or changed again.
    QCOMPARE(TestSession(2).result(), int32_t(KEX_ERROR_ELEVATION_DENIED));
    // The user session was opened before the change and still sees the new value. Unlike an opened
    // table, the policy is read from the store's present state.
    QCOMPARE(KEXSettingsGetPolicy(user.handle(), KEX_POLICY_DENY_ELEVATION, &value), int32_t(KEX_OK));
    QCOMPARE(value, 1);
    QCOMPARE(KEXSettingsSetPolicy(admin.handle(), KEX_POLICY_DENY_ELEVATION, 0), int32_t(KEX_OK));
    QCOMPARE(TestSession(2).result(), int32_t(KEX_OK));
}

void KexStoreApiTest::readOnlyStoreRefusesWrites()
{
    {
        // The store and its table are made while writing is still allowed, and the block ends the
        // session before the switch is set.
        TestSession admin(1);
        QCOMPARE(createTextTable(admin.handle(), "T"), int32_t(KEX_OK));
    }
    qputenv("KEX_SETTINGS_READ_ONLY", "1");
    TestSession admin(1);
    // An administrator session opens normally on a read-only store. The restriction shows in the
    // session info and in the result of each change, while listing and reading go on working.
    QCOMPARE(admin.result(), int32_t(KEX_OK));
    KEXSettingsSessionInfo info {};
    QCOMPARE(KEXSettingsGetSessionInfo(admin.handle(), &info), int32_t(KEX_OK));
    QCOMPARE(info.readOnly, 1);

    QCOMPARE(enumerate(admin.handle(), ""), QList<QByteArray>({"T"}));
    KEXHandle table = 0;
    QCOMPARE(KEXSettingsGetTable(admin.handle(), "T", &table), int32_t(KEX_OK));
    KEXSettingsTableDelete(table);
    QCOMPARE(KEXSettingsDelete(admin.handle(), "T"), int32_t(KEX_ERROR_ACCESS_DENIED));
    QCOMPARE(createTextTable(admin.handle(), "U"), int32_t(KEX_ERROR_ACCESS_DENIED));
    QCOMPARE(KEXSettingsSetPolicy(admin.handle(), KEX_POLICY_DENY_ELEVATION, 1), int32_t(KEX_ERROR_ACCESS_DENIED));

    // A store that does not exist cannot be created read-only.
    qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_store->directory() + "/absent.db"));
    QCOMPARE(TestSession(0).result(), int32_t(KEX_ERROR_STORE_UNAVAILABLE));
}

// The first column selects how badStoreFile() prepares the file. The three truncated files are cut
// at different depths, from half the content down to 100 bytes, the length of an SQLite header,
// and all have to be recognised as cut short rather than as foreign.
void KexStoreApiTest::badStoreFile_data()
{
    QTest::addColumn<QByteArray>("damage");
    // What the description of the failure says after the file's name.
    QTest::addColumn<QByteArray>("cause");

    QTest::newRow("not SQLite") << QByteArray("text") << QByteArray("is not a settings store (file is not a database)");
    QTest::newRow("truncated to half") << QByteArray("half") << QByteArray("is damaged (the file is cut short)");
    QTest::newRow("truncated inside the first page") << QByteArray("first page")
                                                     << QByteArray("is damaged (the file is cut short)");
    QTest::newRow("header only") << QByteArray("header") << QByteArray("is damaged (the file is cut short)");
    QTest::newRow("another program's database") << QByteArray("foreign")
                                                << QByteArray("is not a settings store (the database of another program)");
#ifdef Q_OS_WIN
    // A directory is no writable file there, so the store is opened read-only.
    QTest::newRow("a directory") << QByteArray("directory") << QByteArray("does not exist or is not a regular file");
#else
    QTest::newRow("a directory") << QByteArray("directory") << QByteArray("cannot be opened (unable to open database file)");
#endif
    QTest::newRow("unreadable") << QByteArray("unreadable") << QByteArray("cannot be read by this account");
}

void KexStoreApiTest::badStoreFile()
{
    QFETCH(QByteArray, damage);
    QFETCH(QByteArray, cause);

    const QString path = m_store->path();
    if (damage == "text") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Writes 200 lines of 39 bytes, 7800 in all, so the file is far longer than an SQLite
        // header and is rejected for its content, not for being short.
        for (int i = 0; i < 200; ++i)
            file.write("this is not a database, only some text\n");
    } else if (damage == "directory") {
        QVERIFY(QDir().mkpath(path));
    } else if (damage == "foreign") {
        // Builds a sound SQLite database with an unrelated table. SQLite itself has nothing to
        // object to, so the library must notice that the content is not its own.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('x');", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    } else {
        {
            TestSession admin(1);
            const int32_t type = KEX_TYPE_TEXT;
            QCOMPARE(KEXSettingsCreateTable(admin.handle(), "Big", 1, &type), int32_t(KEX_OK));
            const std::u16string text(400, u'x');
            // One hundred cells share the same text. As UTF-16 each takes 800 bytes, 80,000
            // together, which brings the file above the 16 * 4096 = 65,536 bytes checked below, so
            // that cutting it in half removes whole pages.
            const std::vector<KEXSettingsCell> cells(100, textCell(text));
            QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "Big", 100, 1, cells.data()), int32_t(KEX_OK));
        }
        // The last connection's close folded the journal into the file and emptied it.
        QCOMPARE(QFileInfo(path + "-wal").size(), qint64(0));
        QFile file(path);
        const qint64 size = file.size();
        QVERIFY(size > 16 * 4096);
        if (damage == "half")
            QVERIFY(file.resize(size / 2));
        else if (damage == "first page")
            QVERIFY(file.resize(1000));
        else if (damage == "header")
            QVERIFY(file.resize(100));
        else if (damage == "unreadable") {
            // Leaves the owner the right to write but not to read.
            QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
            // Permissions do not stop root, so the file is opened as a trial first. If that
            // succeeds, the condition can't be produced and the row is skipped.
            if (QFile(path).open(QIODevice::ReadOnly))
                QSKIP("this user reads the file all the same (root, or no such permission here)");
        }
    }
    QFile before(path);
    // Taken before the library touches the path. A directory or an unreadable file can't be read
    // here and gives an empty array; the same fallback at the end makes both sides equal in those
    // rows.
    const QByteArray content = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();

    const QByteArray described = "the settings store " + QFile::encodeName(path) + " " + cause;
    // The failure must be the same for each kind: an elevated session reports the unusable store
    // and not a denied elevation.
    for (int kind : {0, 1, 2}) {
        TestSession session(kind);
        QCOMPARE(session.result(), int32_t(KEX_ERROR_STORE_UNAVAILABLE));
        QCOMPARE(session.handle(), KEXHandle(0));
        // The code just returned, and the general failure clients fold it into, name the file and the cause.
        QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_STORE_UNAVAILABLE)), described);
        QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_GENERAL)), described);
        // The detailed text is given just for the failure that happened and the general code.
        // Another code, asked for at the same moment, keeps its own fixed text.
        QVERIFY(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_BUSY)).contains("busy"));
    }
    // After another call the code has its fixed text again.
    QCOMPARE(KEXSettingsTableDelete(0), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    // The word "unavailable" is in the fixed text but in none of the detailed causes, so finding
    // it shows that the details have been dropped.
    QVERIFY(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_STORE_UNAVAILABLE)).contains("unavailable"));

    // The file is left as it was.
    QFile after(path);
    QCOMPARE(after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray(), content);
}

// Something planted where writers signal their commits (another account can
// do it in a shared directory before the owner's first write): a FIFO, a link,
// a hard link, a directory, the file of an account that may not write the
// store. A write is refused at once with a text that names the file, nothing
// is written, and what a link points to stays as it was; the tool says the same. Opening a session needs no such file.
void KexStoreApiTest::hostileSignalFile_data()
{
    // The first column selects what hostileSignalFile() puts in place, the second is the end of
    // the expected message. The numbers in the messages follow from the set-up: user 65534 is the
    // account the file is given to, and a hard link makes 2 names, the original and the planted
    // one.
    QTest::addColumn<QByteArray>("plant");
    QTest::addColumn<QByteArray>("what");

    QTest::newRow("a FIFO") << QByteArray("fifo") << QByteArray("is not a regular file (a FIFO)");
    QTest::newRow("a symbolic link to another file") << QByteArray("link")
                                                     << QByteArray("is not a regular file (a symbolic link)");
    QTest::newRow("a dangling symbolic link") << QByteArray("dangling")
                                              << QByteArray("is not a regular file (a symbolic link)");
    QTest::newRow("a directory") << QByteArray("directory") << QByteArray("is not a regular file (a directory)");
    QTest::newRow("another account's file") << QByteArray("foreign")
                                            << QByteArray("belongs to another account (user 65534)");
    QTest::newRow("a hard link to another file") << QByteArray("hardlink")
                                                 << QByteArray("is a hard link (the file has 2 names)");
}

void KexStoreApiTest::hostileSignalFile()
{
#ifndef Q_OS_UNIX
    QSKIP("FIFOs, links and other accounts' files are planted the POSIX way");
#else
    QFETCH(QByteArray, plant);
    QFETCH(QByteArray, what);
    const QByteArray notify = QFile::encodeName(m_store->path() + "-notify");
    const QByteArray victim = QFile::encodeName(m_store->directory() + "/victim");
    {
        // Opens and ends a session without writing, which creates the store but not the signal
        // file. The check that follows confirms this, as planting something under a name already
        // taken would fail.
        TestSession admin(1);
        QCOMPARE(admin.result(), int32_t(KEX_OK));
    }
    QVERIFY(!QFileInfo::exists(QFile::decodeName(notify)));
    QFile victimFile(QFile::decodeName(victim));
    if (plant == "fifo") {
        // Opening a FIFO for writing normally waits until a reader appears, and there is none
        // here, so a library that simply opened it would hang instead of returning the error.
        QCOMPARE(mkfifo(notify.constData(), 0666), 0);
    } else if (plant == "link") {
        QVERIFY(victimFile.open(QIODevice::WriteOnly));
        victimFile.write("another file");
        victimFile.close();
        QCOMPARE(symlink(victim.constData(), notify.constData()), 0);
    } else if (plant == "dangling") {
        // The link's target is deliberately not created. Opening the link with permission to
        // create files would bring it into being, which is checked at the end.
        QCOMPARE(symlink(victim.constData(), notify.constData()), 0);
    } else if (plant == "hardlink") {
        QVERIFY(victimFile.open(QIODevice::WriteOnly));
        victimFile.write("another file");
        victimFile.close();
        QCOMPARE(link(victim.constData(), notify.constData()), 0);
    } else if (plant == "directory") {
        QVERIFY(QDir().mkdir(QFile::decodeName(notify)));
    } else {
        // Only root may give a file away, so under other accounts this row is skipped.
        if (geteuid() != 0)
            QSKIP("giving a file to another account needs root");
        QFile file(QFile::decodeName(notify));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(chown(notify.constData(), 65534, 65534), 0);
    }

    const QByteArray described = "the settings store's notification file " + notify + " " + what;
    {
        TestSession admin(1);
        QCOMPARE(admin.result(), int32_t(KEX_OK));
        const int32_t type = KEX_TYPE_TEXT;
        QCOMPARE(KEXSettingsCreateTable(admin.handle(), "T", 1, &type), int32_t(KEX_ERROR_UNSAFE_FILE));
        QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_UNSAFE_FILE)), described);
        // The refused write must leave nothing in the store, so the signal file has to be examined
        // before the table is committed.
        QVERIFY(!exists(admin.handle(), "T"));
    }
    QProcess tool;
    // The tool is a separate process and inherits this one's environment. The time limit turns a
    // tool that hangs on the planted file into a failed check.
    tool.start(QStringLiteral(KEX_SETTINGS_TOOL), {QStringLiteral("add-flyer"), QStringLiteral("--title"), QStringLiteral("x")});
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 1);
    const QByteArray err = tool.readAllStandardError();
    // 11 is the number of KEX_ERROR_UNSAFE_FILE, and the tool has to print the library's detailed
    // text after it.
    QVERIFY2(err.contains("error 11: " + described), err.constData());
    {
        // Reading needs no signal file, so a user session still opens and lists the store, which
        // is empty because both writes were refused.
        TestSession user(0);
        QCOMPARE(enumerate(user.handle(), QByteArray()), QList<QByteArray>());
    }
    if (plant == "link" || plant == "hardlink") {
        // Reads the file the link leads to. Had a writer gone through the symbolic or hard link,
        // this content would have changed.
        QVERIFY(victimFile.open(QIODevice::ReadOnly));
        QCOMPARE(victimFile.readAll(), QByteArray("another file"));
    } else if (plant == "dangling") {
        QVERIFY(!victimFile.exists());
    }
#endif
}

// The signal file gets the store file's mode, within the umask.
void KexStoreApiTest::signalFileMode_data()
{
    // The expected mode is the store's mode without the bits in the mask: 0666 without 027 gives
    // 0640. In the first row the mask is 0, so the narrow result can come only from the store
    // file's own mode.
    QTest::addColumn<int>("storeMode");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("expected");

    QTest::newRow("private store") << 0600 << 0 << 0600;
    QTest::newRow("store for the group") << 0640 << 022 << 0640;
    QTest::newRow("open store, narrower umask") << 0666 << 027 << 0640;
}

void KexStoreApiTest::signalFileMode()
{
#ifndef Q_OS_UNIX
    QSKIP("POSIX modes");
#else
    QFETCH(int, storeMode);
    QFETCH(int, mask);
    QFETCH(int, expected);
    const QByteArray store = QFile::encodeName(m_store->path());
    {
        // Creates the store file but no signal file yet, so that the store's mode can be set
        // before the first write.
        TestSession admin(1);
        QCOMPARE(admin.result(), int32_t(KEX_OK));
    }
    QCOMPARE(chmod(store.constData(), mode_t(storeMode)), 0);
    // The umask applies to the whole process, so the old one is kept and put back right after the
    // session whose first write creates the signal file.
    const mode_t previous = umask(mode_t(mask));
    {
        TestSession admin(1);
        QCOMPARE(createTextTable(admin.handle(), "T"), int32_t(KEX_OK));
    }
    umask(previous);
    struct stat info {};
    QCOMPARE(stat((store + "-notify").constData(), &info), 0);
    // st_mode also holds the file type; the mask 0777 leaves the permission bits that the row
    // states.
    QCOMPARE(int(info.st_mode & 0777), expected);
#endif
}

void KexStoreApiTest::defaultLocation_data()
{
    QTest::addColumn<QString>("kernel");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    // Values and expectations below the test's directory.
    QTest::newRow("XDG_DATA_HOME") << "linux" << QByteArray("XDG_DATA_HOME") << "/xdg" << "/xdg/kex/settings.db";
    QTest::newRow("home without XDG_DATA_HOME") << "linux" << QByteArray() << QString()
                                                << "/home/.local/share/kex/settings.db";
    // A relative value has to be passed over in favour of the home directory, so the expected path
    // equals that of the row without the variable.
    QTest::newRow("relative XDG_DATA_HOME is ignored") << "linux" << QByteArray("XDG_DATA_HOME") << "relative"
                                                       << "/home/.local/share/kex/settings.db";
    // The value is kept as given and the rest is joined with backslashes, hence the mixed
    // separators in the expected path.
    QTest::newRow("LOCALAPPDATA") << "winnt" << QByteArray("LOCALAPPDATA") << "/local"
                                  << "/local\\kex\\settings.db";
}

void KexStoreApiTest::defaultLocation()
{
    QFETCH(QString, kernel);
    QFETCH(QByteArray, variable);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    // The default location depends on the platform, so rows for another kernel are skipped before
    // any variable is touched.
    if (QSysInfo::kernelType() != kernel)
        QSKIP("a default of another platform");

    // Declared before the changes below, so the three variables are restored however the test
    // ends, and later tests see the real ones.
    SavedVariable home("HOME");
    SavedVariable xdg("XDG_DATA_HOME");
    SavedVariable localData("LOCALAPPDATA");
    const QString base = QDir::toNativeSeparators(m_store->directory());
    // This variable names the store directly, as readOnlyStoreRefusesWrites() uses it, so it has
    // to be gone for the default location to count. XDG_DATA_HOME is removed too, since a value
    // from the tester's own environment would win over HOME.
    qunsetenv("KEX_SETTINGS_STORE");
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", QFile::encodeName(base + "/home"));
    // A value that starts with a slash is placed below the test's directory: "/xdg" becomes base +
    // "/xdg", and the store is expected at base + "/xdg/kex/settings.db". Others are passed on
    // unchanged, which keeps "relative" relative. The row with no variable name relies on HOME
    // alone.
    if (!variable.isEmpty())
        qputenv(variable.constData(), (value.startsWith('/') ? base + value : value).toUtf8());

    TestSession session(0);
    QCOMPARE(session.result(), int32_t(KEX_OK));
    KEXSettingsSessionInfo info {};
    QCOMPARE(KEXSettingsGetSessionInfo(session.handle(), &info), int32_t(KEX_OK));
    QCOMPARE(QString::fromUtf8(info.storePath), base + expected);
    // Opening the session must have created the file and the directories leading to it, as the
    // test itself makes none of them.
    QVERIFY(QFile::exists(base + expected));
}

// Supplies a main() with a QCoreApplication, so no display is needed. The include after it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(KexStoreApiTest)
#include "tst_kexstoreapi.moc"
