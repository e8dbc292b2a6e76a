// SPDX-License-Identifier: MIT
#include "accounthelpers.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>

#include <unistd.h>

// Checks the helpers that name the current user by SID, turn binary SIDs and wide strings into
// text, and read the UAC policy from the registry. The registry is a text file whose path
// initTestCase puts into the environment before the tests run, and isUacEnabled rewrites that file
// for each row. The other tests share no state.
class TestAccountHelpers : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_registryFile;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_registryFile = m_dir.filePath("registry-standin.reg");
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(m_registryFile));
    }

    void sidNamesThisUser()
    {
        std::string text;
        QVERIFY(CurrentUserSid().toString(text));
        const QByteArray sid = QByteArray::fromStdString(text);
        QVERIFY2(sid.startsWith("S-1-"), sid.constData());
        // The cast matters where char is signed: a byte of 0x80 or more would be negative and pass
        // the comparison.
        for (char c : text)
            QVERIFY2(static_cast<unsigned char>(c) < 0x80, sid.constData());
        // The expected SID ends in the effective user id, so user 1000 gives S-1-22-1-1000.
        QCOMPARE(sid, "S-1-22-1-" + QByteArray::number(geteuid()));
    }

    void emptyHolderLeavesStringUntouched()
    {
        std::string text = "kept";
        // A holder without a SID reports failure and leaves the output alone, so callers must test
        // the result and not the string.
        QVERIFY(!CurrentUserSid(nullptr).toString(text));
        QCOMPARE(text, std::string("kept"));
    }

    void sidToWideString_data()
    {
        // Lengths are given explicitly because the bytes include zeros. The domain account has 24:
        // 8 for the header and 4 for each of its four sub-authorities. Its last four, e9 03 00 00,
        // read as 0x3e9, which is 1001.
        QTest::addColumn<QByteArray>("sid");
        QTest::addColumn<QString>("text");
        // Binary SIDs: revision, count, big-endian authority, little-endian sub-authorities.
        QTest::newRow("domain account")
            << QByteArray("\x01\x04\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00"
                          "\xe9\x03\x00\x00", 24)
            << "S-1-5-21-1-2-1001";
        QTest::newRow("no sub-authority") << QByteArray("\x01\x00\x00\x00\x00\x00\x00\x01", 8) << "S-1-1";
        // The upper two authority bytes are not zero, so the value exceeds 32 bits and is written
        // in hexadecimal with all twelve digits.
        QTest::newRow("48-bit authority") << QByteArray("\x01\x00\x01\x02\x03\x04\x05\x06", 8)
                                          << "S-1-0x010203040506";
        QTest::newRow("wrong revision") << QByteArray("\x02\x00\x00\x00\x00\x00\x00\x01", 8) << "";
        // The count byte is 0x10, or 16, one more than a SID may have. The buffer ends after the
        // header, so the count must be rejected before a sub-authority is read.
        QTest::newRow("too many sub-authorities") << QByteArray("\x01\x10\x00\x00\x00\x00\x00\x01", 8) << "";
    }

    void sidToWideString()
    {
        QFETCH(QByteArray, sid);
        QFETCH(QString, text);
        // The leading :: is needed because this slot has the same name and would hide the global
        // function.
        QCOMPARE(QString::fromStdWString(::sidToWideString(sid.constData())), text);
    }

    void sidOfNothingIsEmpty()
    {
        QVERIFY(::sidToWideString(nullptr).empty());
    }

    void wideToAnsi_data()
    {
        QTest::addColumn<QString>("wide");
        QTest::addColumn<QByteArray>("ansi");
        QTest::newRow("ASCII") << "S-1-22-1-1000" << QByteArray("S-1-22-1-1000");
        QTest::newRow("empty") << "" << QByteArray("");
        // Covers characters that take two, three and four bytes in UTF-8.
        QTest::newRow("non-ASCII in UTF-8") << QString::fromUtf8("b\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80")
                                            << QByteArray("b\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80");
    }

    void wideToAnsi()
    {
        QFETCH(QString, wide);
        QFETCH(QByteArray, ansi);
        QCOMPARE(QByteArray::fromStdString(::wideToAnsi(wide.toStdWString())), ansi);
    }

    void wideToAnsiFailsOnBadUnits()
    {
        // 0xD800 is half of a surrogate pair, and 0x110000 lies just past the last code point,
        // 0x10FFFF. Either one empties the whole result, including the valid "a".
        QVERIFY(::wideToAnsi(std::wstring(L"a") + wchar_t(0xD800)).empty());
        QVERIFY(::wideToAnsi(std::wstring(L"a") + wchar_t(0x110000)).empty());
    }

    void isUacEnabled_data()
    {
        QTest::addColumn<QByteArray>("registry");
        QTest::addColumn<bool>("enabled");
        const QByteArray key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System]\n";
        // A null array means that no file is written at all, which the test tells apart by
        // isNull().
        QTest::newRow("no registry file") << QByteArray() << false;
        QTest::newRow("no policy key") << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft]\n") << false;
        QTest::newRow("value absent") << key + "\"Other\"=dword:00000001\n" << false;
        // The value's type counts and not just its content: a "1" stored as a string does not
        // enable UAC, while a nonzero DWORD such as 42 does.
        QTest::newRow("REG_SZ") << key + "\"EnableLUA\"=\"1\"\n" << false;
        QTest::newRow("REG_EXPAND_SZ") << key + "\"EnableLUA\"=expand:\"1\"\n" << false;
        QTest::newRow("REG_MULTI_SZ") << key + "\"EnableLUA\"=multi:\"1\"\n" << false;
        QTest::newRow("REG_DWORD 0") << key + "\"EnableLUA\"=dword:00000000\n" << false;
        QTest::newRow("REG_DWORD 1") << key + "\"EnableLUA\"=dword:00000001\n" << true;
        QTest::newRow("REG_DWORD 42") << key + "\"EnableLUA\"=dword:0000002a\n" << true;
        QTest::newRow("REG_DWORD 0xffffffff") << key + "\"EnableLUA\"=dword:ffffffff\n" << true;
        QTest::newRow("names in other case")
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\microsoft\\windows\\currentversion\\policies\\system]\n"
                          "\"enablelua\"=dword:00000001\n")
            << true;
        QTest::newRow("malformed value") << key + "\"EnableLUA\"=dword:1x\n" << false;
    }

    void isUacEnabled()
    {
        QFETCH(QByteArray, registry);
        QFETCH(bool, enabled);
        // Removes the previous row's file, or the row without a registry would read old data.
        QFile::remove(m_registryFile);
        if (!registry.isNull()) {
            // Its scope ends before isUacEnabled is called, so the destructor has flushed and
            // closed the file by then.
            QFile file(m_registryFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(registry);
        }
        QCOMPARE(::isUacEnabled(), enabled);
    }
};

QTEST_GUILESS_MAIN(TestAccountHelpers)
#include "tst_accounthelpers.moc"
