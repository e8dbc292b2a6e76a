// SPDX-License-Identifier: MIT
#include "registrystandin.h"
#include "utf8text.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <vector>

using namespace RegistryStandIn;

namespace {

// The value as the stand-in gives it: a text, a list of texts or a number.
QVariant decoded(std::uint32_t type, const std::vector<std::uint8_t> &data)
{
    if (type == TypeDword && data.size() == 4) {
        std::uint32_t number;
        // Copied rather than cast, as a byte buffer gives no promise of alignment for a 32-bit
        // read. The bytes are taken in the machine's own order.
        std::memcpy(&number, data.data(), 4);
        return QVariant::fromValue(number);
    }
    // Text must fill whole wchar_t units. The invalid QVariant returned here and below equals no
    // expected value, so bad data fails the comparison.
    if (data.size() % sizeof(wchar_t) != 0)
        return QVariant();
    std::wstring units(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(&units[0], data.data(), data.size());
    if (type == TypeMultiString) {
        QStringList strings;
        std::size_t start = 0;
        // Each text runs up to its null, and an empty one ends the list. For "a", "b c" the seven
        // units are a, null, b, blank, c, null, null: start moves from 0 to 2 to 6, where end
        // equals start and the loop stops.
        for (std::size_t end; (end = units.find(L'\0', start)) != std::wstring::npos && end != start; start = end + 1)
            strings << QString::fromStdWString(units.substr(start, end - start));
        // After the loop start is the index of the closing null, which must be the last unit: 7 ==
        // 6 + 1 for the list above. Units after it are refused as well. An empty list is one null,
        // 1 == 0 + 1.
        if (units.size() != start + 1)
            return QVariant(); // not ended by an empty string
        return strings;
    }
    // The test for empty comes first because back() on an empty string is undefined.
    if (units.empty() || units.back() != L'\0')
        return QVariant();
    // Takes off a single null. A second one would stay in the text and make the comparison fail.
    units.pop_back();
    return QString::fromStdWString(units);
}

} // namespace

// The reading tests write a registry file, open a key in it and query values through the handle.
// They share one file path, so each writes the content it needs before it opens a key.
class TestRegistryStandIn : public QObject
{
    Q_OBJECT

private:
    // Replaces the whole file. It is closed when the helper returns, so a following openKey()
    // finds the complete content.
    void writeFile(const QByteArray &content)
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Deletes the directory and the registry file in it when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_path;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath("registry-standin.reg");
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(m_path));
    }

    // Rows whose openStatus is not Success end after the open, so their later columns are only
    // placeholders.
    void readsValues_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("keyPath");
        QTest::addColumn<QString>("valueName");
        QTest::addColumn<long>("openStatus");
        QTest::addColumn<long>("queryStatus");
        QTest::addColumn<uint>("type");
        QTest::addColumn<QVariant>("value");

        const QByteArray section = "[HKEY_LOCAL_MACHINE\\Software\\Test]\n";
        const QString key = "Software\\Test";
        // Held as long because a row takes the type of each value from its argument, and that type
        // must match the column's exactly. The uint() casts below serve the same end.
        const long ok = Success;
        const long absent = FileNotFound;

        QTest::newRow("string") << section + "\"Path\"=\"/opt/kex/lib.so\"\n" << key << "Path" << ok << ok
                                << uint(TypeString) << QVariant("/opt/kex/lib.so");
        // After the C++ escapes the file holds "a\\b \"c\"", which reads as a\b "c".
        QTest::newRow("escapes") << section + "\"Path\"=\"a\\\\b \\\"c\\\"\"\n" << key << "Path" << ok << ok
                                 << uint(TypeString) << QVariant("a\\b \"c\"");
        // The literal is split after \xbc because a hex escape takes every hex digit that follows,
        // and the c of "cher" is one.
        QTest::newRow("non-ASCII text") << section + "\"Path\"=\"/opt/b\xc3\xbc" "cher\"\n" << key << "Path" << ok
                                        << ok << uint(TypeString) << QVariant(QString::fromUtf8("/opt/b\xc3\xbc" "cher"));
        // Neither the percent form nor the dollar form is replaced; the type alone tells the
        // caller that the text is meant for expansion.
        QTest::newRow("expand string kept unexpanded") << section + "\"Path\"=expand:\"%KEXDIR%/$HOME\"\n" << key
                                                       << "Path" << ok << ok << uint(TypeExpandString)
                                                       << QVariant("%KEXDIR%/$HOME");
        QTest::newRow("multi string") << section + "\"List\"=multi:\"a\", \"b c\"\n" << key << "List" << ok << ok
                                      << uint(TypeMultiString) << QVariant(QStringList{"a", "b c"});
        // No texts at all is still a value: decoded() accepts it only as a single null.
        QTest::newRow("empty multi string") << section + "\"List\"=multi:\n" << key << "List" << ok << ok
                                            << uint(TypeMultiString) << QVariant(QStringList());
        // Hexadecimal digits: 0x2a is 2 * 16 + 10 = 42.
        QTest::newRow("dword") << section + "\"EnableLUA\"=dword:0000002a\n" << key << "EnableLUA" << ok << ok
                               << uint(TypeDword) << QVariant::fromValue(std::uint32_t(42));
        // Covers uppercase digits and the top of the unsigned range, where a signed reading would
        // go wrong.
        QTest::newRow("largest dword") << section + "\"N\"=dword:FFFFFFFF\n" << key << "N" << ok << ok
                                       << uint(TypeDword) << QVariant::fromValue(std::uint32_t(0xFFFFFFFF));
        // The @ line, written without quotes, is the value found under the empty name.
        QTest::newRow("default value") << section + "@=\"x\"\n" << key << "" << ok << ok << uint(TypeString)
                                       << QVariant("x");
        // Root, key and value name each differ in case between the file and the query.
        QTest::newRow("names ignore case") << QByteArray("[hkey_local_machine\\SOFTWARE\\TEST]\n\"path\"=\"x\"\n")
                                           << "software\\Test" << "PATH" << ok << ok << uint(TypeString)
                                           << QVariant("x");
        // The byte order mark and the header line are skipped, and the carriage return must not
        // end up in the key or the value.
        QTest::newRow("export header, BOM and CRLF")
            << QByteArray("\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Test]\r\n\"Path\"=\"x\"\r\n")
            << key << "Path" << ok << ok << uint(TypeString) << QVariant("x");
        // A is first 1, the 2 belongs to another key, and the repeated section sets A to 3.
        QTest::newRow("sections merge, last line wins")
            << section + "\"A\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=\"2\"\n" + section + "\"A\"=\"3\"\n"
            << key << "A" << ok << ok << uint(TypeString) << QVariant("3");
        // Blanks around the name, the equals sign and the line's end do not count.
        QTest::newRow("comments and blanks") << "; comment\n# comment\n\n" + section + "  \"A\" = \"1\"  \n" << key
                                             << "A" << ok << ok << uint(TypeString) << QVariant("1");

        // Only Software\Test has a section, yet its parent can be opened. The value A is not
        // passed up to the parent, so the query finds nothing.
        QTest::newRow("parent of a listed key exists") << section + "\"A\"=\"1\"\n" << "Software" << "A" << ok
                                                       << absent << uint(0) << QVariant();
        QTest::newRow("missing key") << section << "Software\\Missing" << "A" << absent << absent << uint(0)
                                     << QVariant();
        // Key names are matched by whole components, not by their first letters.
        QTest::newRow("prefix of a key name is no key") << section << "Software\\Tes" << "A" << absent << absent
                                                        << uint(0) << QVariant();
        QTest::newRow("missing value") << section + "\"A\"=\"1\"\n" << key << "B" << ok << absent << uint(0)
                                       << QVariant();
        // The key is opened under localMachine(), so the same path below another root must not be
        // found.
        QTest::newRow("other root") << QByteArray("[HKEY_CURRENT_USER\\Software\\Test]\n\"A\"=\"1\"\n") << key << "A" << absent
                                    << absent << uint(0) << QVariant();
        // The null byte array tells readsValues() to remove the file instead of writing an empty
        // one.
        QTest::newRow("missing file") << QByteArray() << key << "A" << absent << absent << uint(0) << QVariant();
        // The length is given because the content starts with a null byte, where a plain literal
        // would end.
        QTest::newRow("binary file") << QByteArray("\x00\xff\xfe[\x80\n\x01\x02", 8) << key << "A" << absent
                                     << absent << uint(0) << QVariant();

        // Malformed lines read as absent and leave the others alone.
        const QByteArray malformed = section
            + "\"Open\"=\"unterminated\n"
              "\"Escape\"=\"C:\\dir\"\n"
              "\"Long\"=dword:123456789\n"
              "\"NoDigits\"=dword:\n"
              "\"Trailing\"=\"x\" y\n"
              "\"Kind\"=hex(2):41,00\n"
              "\"Bad\xff\"=\"x\"\n"
              "NoQuotes=\"x\"\n"
              "\"Good\"=\"fine\"\n";
        // The key opens and only the query fails, as each name here has one faulty line. The lines
        // "Bad" and NoQuotes are not queried; they are there for "Good", which must be read in
        // spite of them.
        for (const char *name : {"Open", "Escape", "Long", "NoDigits", "Trailing", "Kind"}) {
            QTest::newRow(qPrintable(QString("malformed value %1").arg(name)))
                << malformed << key << name << ok << absent << uint(0) << QVariant();
        }
        QTest::newRow("value beside malformed lines") << malformed << key << "Good" << ok << ok << uint(TypeString)
                                                      << QVariant("fine");
        // The header lacks its closing bracket. B must not be added to Software\Test, the section
        // that was open before it.
        QTest::newRow("malformed section ends the section")
            << section + "\"A\"=\"1\"\n[HKEY_LOCAL_MACHINE\\Broken\n\"B\"=\"2\"\n" << key << "B" << ok << absent
            << uint(0) << QVariant();
        // The doubled backslash is not folded into one, so this section does not count as
        // Software\Test.
        QTest::newRow("section with an empty component")
            << QByteArray("[HKEY_LOCAL_MACHINE\\Software\\\\Test]\n\"A\"=\"1\"\n") << key << "A" << absent << absent << uint(0)
            << QVariant();
    }

    void readsValues()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, keyPath);
        QFETCH(QString, valueName);
        QFETCH(long, openStatus);
        QFETCH(long, queryStatus);
        QFETCH(uint, type);
        QFETCH(QVariant, value);

        // isNull() is true for QByteArray() but not for an empty content, which keeps a missing
        // file apart from an empty one.
        if (content.isNull())
            QFile::remove(m_path);
        else
            writeFile(content);

        Key key = nullptr;
        QCOMPARE(openKey(localMachine(), keyPath.toStdWString().c_str(), 0, KeyRead, &key), openStatus);
        // A failed open must leave the handle null, so there is nothing to query or close.
        if (openStatus != Success) {
            QCOMPARE(key, Key(nullptr));
            return;
        }
        const std::wstring name = valueName.toStdWString();
        std::uint32_t readType = 0;
        std::uint32_t size = 0;
        // Without a buffer the call reports type and size only, which gives the length to allocate
        // for the second call.
        QCOMPARE(queryValue(key, name.c_str(), &readType, nullptr, &size), queryStatus);
        if (queryStatus == Success) {
            std::vector<std::uint8_t> data(size);
            // On input size is the buffer's capacity, on return the bytes used. The two must agree
            // here, as the buffer was made to measure.
            QCOMPARE(queryValue(key, name.c_str(), &readType, data.data(), &size), Success);
            QCOMPARE(readType, type);
            QCOMPARE(size, std::uint32_t(data.size()));
            QCOMPARE(decoded(readType, data), value);
        }
        QCOMPARE(closeKey(key), Success);
    }

    // The size protocol of RegQueryValueExW.
    void queryGivesSizeFirst()
    {
        writeFile("[HKEY_LOCAL_MACHINE\\Software\\Test]\n\"Path\"=\"abc\"\n");
        Key key = nullptr;
        QCOMPARE(openKey(localMachine(), L"Software\\Test", 0, KeyRead, &key), Success);
        // Three letters and the closing null, counted in bytes: 16 where wchar_t has four bytes, 8
        // where it has two.
        const std::uint32_t needed = 4 * sizeof(wchar_t);

        std::uint32_t type = 0;
        std::uint32_t size = 0;
        QCOMPARE(queryValue(key, L"Path", &type, nullptr, &size), Success);
        QCOMPARE(size, needed);
        QCOMPARE(type, std::uint32_t(TypeString));

        // Eight bytes more than needed, all set to 0xAA, so that a write where none is due shows
        // up.
        std::vector<std::uint8_t> data(needed + 8, 0xAA);
        // One byte short: the call must refuse, report the full size and leave the first byte
        // untouched rather than copy a part.
        size = needed - 1;
        QCOMPARE(queryValue(key, L"Path", nullptr, data.data(), &size), MoreData);
        QCOMPARE(size, needed);
        QCOMPARE(data[0], std::uint8_t(0xAA));

        // With room to spare, size comes back as the value's length, and the byte just behind the
        // value keeps its 0xAA.
        size = std::uint32_t(data.size());
        QCOMPARE(queryValue(key, L"Path", nullptr, data.data(), &size), Success);
        QCOMPARE(size, needed);
        QCOMPARE(data[needed], std::uint8_t(0xAA));

        // A buffer without a size has no known capacity and is refused. With neither, the call
        // still succeeds and can give the type.
        QCOMPARE(queryValue(key, L"Path", &type, data.data(), nullptr), InvalidParameter);
        QCOMPARE(queryValue(key, L"Path", &type, nullptr, nullptr), Success);
        QCOMPARE(closeKey(key), Success);
    }

    void keyHandles()
    {
        // Only the inner key has a section, so opening "Software" below relies on parents existing
        // implicitly.
        writeFile("[HKEY_LOCAL_MACHINE\\Software\\Test\\Inner]\n\"A\"=\"1\"\n");
        Key parent = nullptr;
        QCOMPARE(openKey(localMachine(), L"Software", 0, KeyRead, &parent), Success);
        Key inner = nullptr;
        // The path is relative to the open parent, and its case differs from the file's.
        QCOMPARE(openKey(parent, L"test\\inner", 0, KeyRead, &inner), Success);
        std::uint32_t size = 0;
        QCOMPARE(queryValue(inner, L"A", nullptr, nullptr, &size), Success);

        // An open key is a snapshot of the file.
        writeFile(QByteArray());
        QCOMPARE(queryValue(inner, L"A", nullptr, nullptr, &size), Success);

        // The parent goes first, to show that the inner handle can still be closed after it.
        QCOMPARE(closeKey(parent), Success);
        QCOMPARE(closeKey(inner), Success);
        // A closed handle is recognised and refused by all three functions: close, query and open.
        QCOMPARE(closeKey(inner), InvalidHandle);
        QCOMPARE(queryValue(inner, L"A", nullptr, nullptr, &size), InvalidHandle);
        Key reopened = nullptr;
        // The empty path would name the key itself, so the refusal can come only from the closed
        // handle.
        QCOMPARE(openKey(inner, L"", 0, KeyRead, &reopened), InvalidHandle);
        QCOMPARE(reopened, Key(nullptr));
        // Closing the root succeeds but does not use it up: the next opens start from
        // localMachine() again and get as far as their own errors.
        QCOMPARE(closeKey(localMachine()), Success);

        Key key = nullptr;
        // Only reading is offered; asking for write access is refused even for the root.
        QCOMPARE(openKey(localMachine(), L"", 0, 0x20006 /* KEY_WRITE */, &key), AccessDenied);
        QCOMPARE(openKey(localMachine(), L"", 0, KeyRead, nullptr), InvalidParameter);
    }

    void fileNamedByEnvironment()
    {
        QCOMPARE(QString::fromStdString(filePath()), m_path);
        qunsetenv("REGISTRY_STANDIN_FILE");
        const QString fallback = QString::fromStdString(filePath());
        // Restored before the check, because a failing check returns at once and would leave later
        // tests without their file.
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(m_path));
        // Only the end is compared, as the directory in front of it is not fixed here.
        QVERIFY2(fallback.endsWith("/etc/registry-standin.reg"), qPrintable(fallback));
    }

    // The shared encoder: Qt's UTF-8 where the text is valid; the escaped
    // bytes of file names only where asked for.
    void encodesUtf8_data()
    {
        QTest::addColumn<QList<int>>("units");
        QTest::addColumn<QByteArray>("refusing"); // "-": no text
        QTest::addColumn<QByteArray>("keeping");

        // Code points whose UTF-8 forms take 1, 2, 3, 4 and 4 bytes; the last is the highest there
        // is.
        const QList<int> all{'a', 0xE9, 0x20AC, 0x1F600, 0x10FFFF};
        const QByteArray utf8 = QStringLiteral("a\u00e9\u20ac\U0001F600\U0010FFFF").toUtf8();
        QTest::newRow("empty") << QList<int>() << QByteArray("") << QByteArray("");
        QTest::newRow("one to four bytes") << all << utf8 << utf8;
        // Units 0xDC80 to 0xDCFF each carry one raw byte, the unit less 0xDC00: 0xDC80 becomes
        // 0x80 and 0xDCFF becomes 0xFF.
        QTest::newRow("escaped bytes") << QList<int>{'a', 0xDC80, 0xDCFF} << QByteArray("-")
                                      << QByteArray("a\x80\xff");
        // A surrogate outside the escape range carries no byte, so it is refused in both modes.
        QTest::newRow("lone surrogate") << QList<int>{'a', 0xD800} << QByteArray("-") << QByteArray("-");
        // 0xDC7F lies one below the first escape and pins the lower bound of the range.
        QTest::newRow("surrogate below the escapes") << QList<int>{0xDC7F} << QByteArray("-")
                                                    << QByteArray("-");
        QTest::newRow("beyond U+10FFFF") << QList<int>{0x110000} << QByteArray("-") << QByteArray("-");
    }
    void encodesUtf8()
    {
        QFETCH(QList<int>, units);
        QFETCH(QByteArray, refusing);
        QFETCH(QByteArray, keeping);
        std::wstring text;
        // Each number becomes one wchar_t, so the rows above 0xFFFF need a wchar_t wider than 16
        // bits.
        for (const int unit : units)
            text += wchar_t(unit);
        // Turns a refusal into "-", which keeps it distinct from the empty result that the first
        // row expects.
        const auto shown = [](const std::optional<std::string> &bytes) {
            return bytes ? QByteArray::fromStdString(*bytes) : QByteArray("-");
        };
        QCOMPARE(shown(Utf8Text::fromWide(text, Utf8Text::EscapedBytes::Refuse)), refusing);
        QCOMPARE(shown(Utf8Text::fromWide(text, Utf8Text::EscapedBytes::Keep)), keeping);
    }
};


QTEST_GUILESS_MAIN(TestRegistryStandIn)
#include "tst_registrystandin.moc"
