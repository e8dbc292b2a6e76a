// SPDX-License-Identifier: MIT
// The settings client against the real store library, on a temporary store:
// tables of every readable column type, deletion and listing, and change
// observers fed by another process.
//
// Run with --change NAME, the program is that other process: it rewrites the
// value setting NAME of the store named by KEX_SETTINGS_STORE and exits.

#include "kexfixture_p.h"
#include "librarysetup.h"
#include "observerbehaviour.h"

#include "kexsettings.h"
#include "kexsettingstable.h"
#include "kexsettingswriter.h"

#include <QtTest>

#include <memory>

namespace {

// The store's writing side, reached in the same loaded library as the client's.
class StoreWriter
{
public:
    // Loads the library that lies beside the executable, resolves the five functions this class
    // calls and starts an administrator session. A false return leaves the reason in error().
    bool open()
    {
        const QString path = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(KexFixturePlatform::libraryFileName());
        void *library = KexFixturePlatform::open(path, &m_error);
        if (!library)
            return false;
        auto initialize = reinterpret_cast<decltype(&KEXSettingsInitializeAdminSettings)>(
            KexFixturePlatform::symbol(library, "KEXSettingsInitializeAdminSettings"));
        m_uninitialize = reinterpret_cast<decltype(m_uninitialize)>(KexFixturePlatform::symbol(library, "KEXSettingsUninitialize"));
        m_createTable = reinterpret_cast<decltype(m_createTable)>(KexFixturePlatform::symbol(library, "KEXSettingsCreateTable"));
        m_appendRows = reinterpret_cast<decltype(m_appendRows)>(KexFixturePlatform::symbol(library, "KEXSettingsTableAppendRows"));
        m_writeValue = reinterpret_cast<decltype(m_writeValue)>(KexFixturePlatform::symbol(library, "KEXSettingsWriteValue"));
        if (!initialize || !m_uninitialize || !m_createTable || !m_appendRows || !m_writeValue) {
            m_error = QStringLiteral("the store library lacks a writer function");
            return false;
        }
        // The record states its own size first. The 42 is the same number the tests hand to each
        // KEXSettings client.
        const KEXSettingsInitRecord init = {sizeof(KEXSettingsInitRecord), 42};
        const int32_t code = initialize(&init, &m_session);
        if (code != KEX_OK)
            m_error = QStringLiteral("no administrator session: %1").arg(code);
        return code == KEX_OK;
    }
    ~StoreWriter()
    {
        // A nonzero session means open() got past its check of the function pointers, so
        // m_uninitialize can be called. After a failed load both are still zero and nothing
        // happens here.
        if (m_session)
            m_uninitialize(m_session);
    }
    QString error() const { return m_error; }

    int createTable(const QByteArray &name, const QVector<int32_t> &types)
    {
        return m_createTable(m_session, name.constData(), uint32_t(types.size()), types.constData());
    }
    int appendRow(const QByteArray &name, const QVector<KEXSettingsCell> &cells)
    {
        // One row per call. The cells point at the caller's data, which has to stay alive until
        // the library returns.
        return m_appendRows(m_session, name.constData(), 1, uint32_t(cells.size()), cells.constData());
    }
    int writeInt(const QByteArray &name, int32_t value)
    {
        const KEXSettingsCell cell = {KEX_TYPE_INT32, sizeof value, &value};
        return m_writeValue(m_session, name.constData(), &cell);
    }

private:
    KEXHandle m_session = 0;
    QString m_error;
    decltype(&KEXSettingsUninitialize) m_uninitialize = nullptr;
    decltype(&KEXSettingsCreateTable) m_createTable = nullptr;
    decltype(&KEXSettingsTableAppendRows) m_appendRows = nullptr;
    decltype(&KEXSettingsWriteValue) m_writeValue = nullptr;
};

// The size counts bytes, two for each UTF-16 unit and none for a terminator: the 7 units of "Grüße
// €" give 14. The cell borrows the string's buffer, so a temporary passed here lasts just to the
// end of the full expression.
KEXSettingsCell textCell(const QString &text)
{
    return {KEX_TYPE_TEXT, uint32_t(text.size() * 2), text.utf16()};
}

// Borrows the array's buffer as textCell() does. An empty array gives size 0 with a pointer that
// is not null.
KEXSettingsCell bytesCell(const QByteArray &bytes)
{
    return {KEX_TYPE_BINARY, uint32_t(bytes.size()), bytes.constData()};
}

// prepare() writes this value and settingName() reports it, so the setting under observation
// exists before a test body runs.
const QByteArray observedName = "client.observed";

} // namespace

class TestKexSettingsStore : public ObserverBehaviour
{
    Q_OBJECT
protected:
    void prepare() override;
    void change(const QString &name) override;
    QString settingName() const override { return QString::fromLatin1(observedName); }

private Q_SLOTS:
    void initTestCase();

    void everySessionKindOpens_data();
    void everySessionKindOpens();
    void tableOfEveryReadableType();
    void unreadableColumnType();
    void deleteAndEnumerate();

private:
    // Declared before m_writer and therefore destroyed after it: the session ends before the
    // store's directory is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StoreWriter> m_writer;
};

void TestKexSettingsStore::initTestCase()
{
    QVERIFY(prepareSettingsLibrary());
}

// A new store file for every test, with the observed value setting in it.
void TestKexSettingsStore::prepare()
{
    // Ends the old session while its store file still exists, since the next line removes the old
    // directory.
    m_writer.reset();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Has to be set before the writer opens its session. The process started by change() inherits
    // it and so works on the same file.
    qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_dir->filePath(QStringLiteral("settings.db"))));
    m_writer.reset(new StoreWriter);
    QVERIFY2(m_writer->open(), qPrintable(m_writer->error()));
    QCOMPARE(m_writer->writeInt(observedName, 1), 0);
}

// Returns after the other process has exited, so the new value is written by then. A failed check
// here leaves this function, not the test function that called it.
void TestKexSettingsStore::change(const QString &name)
{
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedChannels);
    writer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--change"), name});
    QVERIFY(writer.waitForFinished(30000));
    // The exit code means something only after a normal exit, so the status is checked first.
    QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(writer.exitCode(), 0);
}

void TestKexSettingsStore::everySessionKindOpens_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("user") << 0;
    QTest::newRow("administrator") << 1;
    QTest::newRow("elevated administrator") << 2;
}

void TestKexSettingsStore::everySessionKindOpens()
{
    QFETCH(int, kind);
    KEXSettings client(kind, 42);
    QCOMPARE(client.lastError(), 0);
}

void TestKexSettingsStore::tableOfEveryReadableType()
{
    const QByteArray name = "client.types";
    QCOMPARE(m_writer->createTable(name, {KEX_TYPE_INT32, KEX_TYPE_UINT32, KEX_TYPE_TEXT, KEX_TYPE_BINARY}), 0);
    // Values that a wrong conversion would alter: 4000000000 read as signed becomes -294967296,
    // the euro sign lies outside Latin-1, and the bytes contain a zero, which is why their length
    // is given explicitly.
    const int32_t negative = -5;
    const uint32_t large = 4000000000u;
    const QString text = QStringLiteral("Gr\u00fc\u00dfe \u20ac");
    const QByteArray bytes("\x00\x01\xff", 3);
    QCOMPARE(m_writer->appendRow(name, {{KEX_TYPE_INT32, 4, &negative}, {KEX_TYPE_UINT32, 4, &large}, textCell(text),
                                        bytesCell(bytes)}),
             0);
    // The second row holds zeros and empty data, which must come back as values of their column's
    // type and not as invalid variants.
    const int32_t zero = 0;
    const uint32_t uzero = 0;
    QCOMPARE(m_writer->appendRow(name, {{KEX_TYPE_INT32, 4, &zero}, {KEX_TYPE_UINT32, 4, &uzero}, textCell(QString()),
                                        bytesCell(QByteArray())}),
             0);

    KEXSettings client(KEXSettings::UserSettings, 42);
    std::unique_ptr<KEXSettingsTable> table;
    QCOMPARE(client.getTable(QString::fromLatin1(name), table), 0);
    QVERIFY(table);
    QVariant result;
    QCOMPARE(table->toVariant(result), 0);

    const QVariantList expected{
        QVariantList{QVariant(int(-5)), QVariant(uint(4000000000u)), QVariant(text), QVariant(bytes)},
        QVariantList{QVariant(int(0)), QVariant(uint(0)), QVariant(QString()), QVariant(QByteArray())},
    };
    const QVariantList rows = result.toList();
    QCOMPARE(rows.size(), expected.size());
    for (int row = 0; row < rows.size(); ++row) {
        const QVariantList cells = rows.at(row).toList();
        const QVariantList wanted = expected.at(row).toList();
        QCOMPARE(cells.size(), wanted.size());
        for (int column = 0; column < cells.size(); ++column) {
            // Compared on its own because QVariant's equality converts between number types: int 0
            // equals uint 0.
            QCOMPARE(cells.at(column).userType(), wanted.at(column).userType());
            QCOMPARE(cells.at(column), wanted.at(column));
        }
    }

    // The same cells read as the other types the reader knows.
    QVariant flag(QVariant::Bool);
    // value() takes the column first, then the row. This is the -5 of the first row, and a nonzero
    // number reads as true.
    QCOMPARE(table->value(0, 0, flag), 0);
    QCOMPARE(flag, QVariant(true));
    QVariant notDate(QVariant::DateTime);
    // The text is no date, yet the read succeeds and yields an invalid QDateTime.
    QCOMPARE(table->value(2, 0, notDate), 0);
    QCOMPARE(notDate, QVariant(QDateTime()));
}

void TestKexSettingsStore::unreadableColumnType()
{
    const QByteArray name = "client.wide";
    QCOMPARE(m_writer->createTable(name, {KEX_TYPE_INT32, KEX_TYPE_INT64}), 0);
    const int32_t small = 1;
    const qint64 wide = 1;
    QCOMPARE(m_writer->appendRow(name, {{KEX_TYPE_INT32, 4, &small}, {KEX_TYPE_INT64, 8, &wide}}), 0);

    KEXSettings client(KEXSettings::UserSettings, 42);
    std::unique_ptr<KEXSettingsTable> table;
    QCOMPARE(client.getTable(QString::fromLatin1(name), table), 0);
    int type = -1;
    // Asking for the type of a 64-bit column works and gives type 2. Converting the table then
    // returns code 2 and keeps the earlier result, although the first column could be read.
    QCOMPARE(table->columnType(1, type), 0);
    QCOMPARE(type, 2);
    QVariant result(QStringLiteral("earlier"));
    QCOMPARE(table->toVariant(result), 2);
    QCOMPARE(result, QVariant(QStringLiteral("earlier")));
}

void TestKexSettingsStore::deleteAndEnumerate()
{
    // Two names share the prefix and are created out of order; the third must not be listed.
    for (const QByteArray &name : {QByteArray("client.list.b"), QByteArray("client.list.a"), QByteArray("other.c")})
        QCOMPARE(m_writer->createTable(name, {KEX_TYPE_INT32}), 0);

    KEXSettings client(KEXSettings::UserSettings, 42);
    QStringList names;
    QCOMPARE(client.enumerateSettings(QStringLiteral("client.list."), names), 0);
    // Sorted here so that the test does not depend on the order of the listing.
    names.sort();
    QCOMPARE(names, (QStringList{"client.list.a", "client.list.b"}));
    // No match is a success that replaces the names of the earlier call with an empty list.
    QCOMPARE(client.enumerateSettings(QStringLiteral("nothing."), names), 0);
    QCOMPARE(names, QStringList());

    KEXSettings admin(KEXSettings::AdminSettings, 42);
    QCOMPARE(admin.deleteSetting(QStringLiteral("client.list.a")), 0);
    // Deleting a missing setting gives 3, the code getTable() also returns for it below.
    QCOMPARE(admin.deleteSetting(QStringLiteral("client.list.a")), 3);
    QCOMPARE(admin.lastError(), 3);
    std::unique_ptr<KEXSettingsTable> table;
    QCOMPARE(client.getTable(QStringLiteral("client.list.b"), table), 0);
    // The pointer still holds the other table from the line above; a failed getTable() clears it.
    QCOMPARE(client.getTable(QStringLiteral("client.list.a"), table), 3);
    QVERIFY(!table);
    QCOMPARE(client.enumerateSettings(QStringLiteral("client.list."), names), 0);
    QCOMPARE(names, QStringList{"client.list.b"});
}

namespace {

int rewriteSetting(const char *name)
{
    StoreWriter writer;
    if (!writer.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(writer.error()));
        return 1;
    }
    // The low 31 bits of the clock in milliseconds fit a non-negative int32, and writes at
    // different milliseconds within about 24 days store different numbers.
    return writer.writeInt(name, int32_t(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff)) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Handled before QTest sees the arguments. The application object has to exist already,
    // because StoreWriter looks for the library in the application's directory.
    if (argc == 3 && qstrcmp(argv[1], "--change") == 0)
        return rewriteSetting(argv[2]);
    TestKexSettingsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kexsettingsstore.moc"
