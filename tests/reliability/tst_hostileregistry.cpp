// SPDX-License-Identifier: MIT
// A registry stand-in file of garbage: the search for the settings library
// reads it and goes on (here, with no library beside the program and none in
// the system directory, to nothing found), and the User Account Control
// policy reads as off. A good line among the garbage still counts. The test
// lives in a directory of its own, where no library lies.

#include "accounthelpers.h"
#include "delayloadtesting.h"
#include "kexsettingsapi.h"
#include "settingslibraryloader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Both section headers end in a newline, so a row can append a value line directly. The doubled
// backslashes are C++ escapes; the file gets single ones.
const QByteArray LoaderSection = "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\KEX\\Delay Loading\\100]\n";
const QByteArray PolicySection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System]\n";

// Fixed seed and unsigned wrap-around give the same bytes on each run, so a failing row can be
// repeated. Each call starts afresh: noise(100) equals the first 100 bytes of noise(4096).
QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (char &byte : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30, as the low bits of such a generator repeat quickly. The first state
        // is 3554416254; shifted it is 423, and the cast keeps 0xA7.
        byte = char(state >> 23);
    }
    return bytes;
}

} // namespace

// Each data row writes its bytes to one fixed path, named to the code under test by an environment
// variable set once in initTestCase(). The row then compares the loader's answer and the policy's
// with the two expected flags. init() and cleanup() reset the loader around each row, so that no
// result carries over to the next.
class TestHostileRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_file;
    const QByteArray m_library = QByteArray(NH_STORE_LIBRARY);
    // Built from m_library, which must stay declared above it: members are initialised in
    // declaration order.
    const QByteArray m_valueLine = "\"" + QByteArray(settingsLibraryFileName()) + "\"=\"" + m_library + "\"\n";

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Checked before anything else is set up, because a library found there would turn the
        // rows that expect false into true. A skip here skips the whole test.
        if (QFile::exists(QStringLiteral(SYSTEM_LIBRARY_DIR "/") + QString::fromLatin1(settingsLibraryFileName())))
            QSKIP("a settings library is installed in the system directory");
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                               + QString::fromLatin1(settingsLibraryFileName())));
        m_file = m_dir.filePath(QStringLiteral("registry-standin.reg"));
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(m_file));
    }
    void init() { resetDelayLoadingForTesting(); }
    void cleanup()
    {
        resetDelayLoadingForTesting();
        QFile::remove(m_file);
        // QFile::remove() does not delete a directory, so this handles the one
        // fileThatIsADirectory() makes. After an ordinary row the path is already gone and nothing
        // happens.
        QDir(m_file).removeRecursively();
    }

    void garbage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("uac");
        const QByteArray lua = "\"EnableLUA\"=dword:00000001\n";

        QTest::newRow("random bytes") << noise(64 * 1024) << false << false;
        QTest::newRow("random bytes in both sections")
            << LoaderSection + noise(4096) + "\n" + PolicySection + noise(4096) << false << false;
        // As on Windows, a text ends at its first NUL: the full path before it loads.
        QTest::newRow("NUL after the path") << LoaderSection + "\"" + QByteArray(settingsLibraryFileName()) + "\"=\""
                                                   + m_library + QByteArray("\0x", 2) + "\"\n"
                                            << true << false;
        // Cut at the NUL, the value is only the directory with its trailing slash, which cannot
        // load. The explicit length 1 is needed, since a plain literal would end before its NUL.
        QTest::newRow("NUL inside the path") << LoaderSection + "\"" + QByteArray(settingsLibraryFileName()) + "\"=\""
                                                    + m_library.left(m_library.lastIndexOf('/') + 1) + QByteArray("\0", 1)
                                                    + QByteArray(settingsLibraryFileName()) + "\"\n"
                                             << false << false;
        QTest::newRow("path without its closing quote")
            << LoaderSection + "\"" + QByteArray(settingsLibraryFileName()) + "\"=\"" + m_library + "\n" << false << false;
        QTest::newRow("path of the wrong type")
            << LoaderSection + "\"" + QByteArray(settingsLibraryFileName()) + "\"=dword:00000001\n" << false << false;
        QTest::newRow("policy of the wrong type") << PolicySection + "\"EnableLUA\"=\"1\"\n" << false << false;
        // Nine hex digits: cut to 32 bits, 0x100000001 would become 1 and read as on, so the row
        // expects the number to be refused.
        QTest::newRow("policy number too long") << PolicySection + "\"EnableLUA\"=dword:100000001\n" << false << false;
        QTest::newRow("bytes that are no UTF-8 in the value line")
            << LoaderSection + "\"" + QByteArray(settingsLibraryFileName()) + "\"=\"\xff\xfe" + m_library + "\"\n"
            << false << false;
        QTest::newRow("a million opening brackets") << QByteArray(1 << 20, '[') << false << false;
        QTest::newRow("a section that never closes") << "[HKEY_LOCAL_MACHINE\\Software\\Velmora" + noise(100) << false << false;
        QTest::newRow("4 MB on one line") << QByteArray(4 << 20, 'x') << false << false;
        // The newline after each noise block puts the next header or value at the start of its own
        // line. Noise and junk between a header and its value must not end the section.
        QTest::newRow("good lines after garbage")
            << noise(4096) + "\n" + LoaderSection + noise(100) + "\n" + m_valueLine + PolicySection + "junk\n" + lua
            << true << true;
    }
    void garbage()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loaded);
        QFETCH(bool, uac);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), qint64(content.size()));
        // Closing flushes QFile's buffer; without it the loader could read a shortened file.
        file.close();

        QCOMPARE(loadSettingsLibrary(), loaded);
        QCOMPARE(isUacEnabled(), uac);
    }

    void fileThatIsADirectory()
    {
        // The path exists but has no text to read, so a check for existence alone would not be
        // enough.
        QVERIFY(QDir().mkpath(m_file));
        QVERIFY(!loadSettingsLibrary());
        QVERIFY(!isUacEnabled());
    }
};

QTEST_GUILESS_MAIN(TestHostileRegistry)
#include "tst_hostileregistry.moc"
