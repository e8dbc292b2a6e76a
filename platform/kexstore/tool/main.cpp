// SPDX-License-Identifier: MIT
// kex-settings: the settings store's command-line tool, built on the library.
// Arguments are taken as UTF-8 bytes; setting names pass through unchanged.
// Every argument and input file is checked before a session opens, so a
// refusal writes nothing.

#include "commandline.h"
#include "stopwait.h"

#include "busytimeout.h"
#include "exitstatus.h"
#include "isodatetime.h"
#include "kexflyerrows.h"
#include "kexsettingswriter.h"
#include "librarysearch.h"
#include "sidtext.h"

#include "accounthelpers.h"

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Runs one command on the settings store and turns its outcome into an exit status. main reads the
// program's own options and looks the command up in Commands; parseCommandArguments then fills an
// Arguments for the command's run function. The commands work through a Session and report the
// library's result codes with failure. What goes to standard output passes through writeOut, which
// notes the first error in outputError for finishOutput to report. Flyers of add-flyer and import
// both end in addFlyers, and export puts its rows through import's readFlyer before writing them.
const char Program[] = "kex-settings";

// Standard output's first failed write, reported at exit as "write error"
// (watch, writing from the library's thread, reports it too).
std::mutex outputMutex;
int outputError = 0;

void noteOutputError()
{
    // Keeps the first cause, as later failures tend to follow from it. EIO replaces an errno of 0,
    // because 0 here means that nothing has failed.
    if (outputError == 0)
        outputError = errno != 0 ? errno : EIO;
}

void writeOut(const std::string &text)
{
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        noteOutputError();
}

// The status to exit with once standard output is flushed: 1 after a write error.
int finishOutput(int status)
{
    // fwrite may merely have filled the buffer, so a full disk can show up first at this flush.
    // ferror finds a failure that the stream still remembers.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        noteOutputError();
    if (outputError == 0)
        return status;
    std::fprintf(stderr, "%s: write error: %s\n", Program, std::strerror(outputError));
    return ExitStatus::Failed;
}

// What the parser leaves for a command. values is keyed by the option's name without dashes and
// has no entry for an option not given, so an empty value differs from a missing one.
struct Arguments
{
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    bool user = false;
};

// One line naming the command (none before the command is known), then where to read more.
int usageError(const std::string &command, const std::string &message)
{
    // Returns a status of 0 or more, so that functions which answer -1 for "go on" can return this
    // result directly.
    if (command.empty())
        std::fprintf(stderr, "%s: %s\nTry '%s help'.\n", Program, message.c_str(), Program);
    else
        std::fprintf(stderr, "%s %s: %s\nTry '%s help %s'.\n", Program, command.c_str(), message.c_str(), Program,
                     command.c_str());
    return ExitStatus::UsageError;
}

// Ends a command whose library call failed: prints the code with the library's own description and
// hands back the status to return.
int failure(const std::string &what, int32_t code)
{
    std::fprintf(stderr, "kex-settings: %s: error %d: %s\n", what.c_str(), static_cast<int>(code),
                 KEXSettingsGetErrorDescription(code));
    return ExitStatus::Failed;
}

// A value of the user's as the messages quote it: control characters written out, so
// that a message stays one line.
bool isUtf8(const std::string &text)
{
    const QByteArray bytes = QByteArray::fromStdString(text);
    // Decoding replaces a bad byte with U+FFFD, which encodes to other bytes than were given, so a
    // lone 0xff does not survive the round trip.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// In valid text "é" stays as it is; with a stray 0xff after it the result is \xc3\xa9\xff, so that
// bytes and characters are not mixed in one message.
std::string quoted(const std::string &text)
{
    // Bytes that are no UTF-8 are written out too, all of them when any is.
    const bool utf8 = isUtf8(text);
    std::string quoted = "'";
    for (const char c : text) {
        // Room for a backslash, "x", two digits and the NUL. The cast to unsigned char below keeps
        // a negative char from printing as more than two digits.
        char escape[5];
        if (c == '\n')
            quoted += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || (!utf8 && static_cast<unsigned char>(c) >= 0x80))
            quoted.append(escape, size_t(std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c))));
        else
            quoted += c;
    }
    return quoted + "'";
}

// The forms of a flyer's time that are stored: those the history reads as
// exactly the instant written, nothing before or after it.
const char TimeForms[] = "YYYY-MM-DD, or YYYY-MM-DDTHH:MM with optionally :SS and .F to .FFF, then optionally Z, +HH:MM or -HH:MM";

// The text in one of TimeForms that the plugin's own reading of a row's time
// takes (what it cannot read it publishes as null).
bool readableTime(const QString &text)
{
    // The optional parts are nested: seconds need minutes, a fraction needs seconds, and a zone
    // needs a time, so a date followed directly by "Z" is refused.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}(T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\\.[0-9]{1,3})?)?(Z|[+-][0-9]{2}:[0-9]{2})?)?")));
    // The pattern checks the shape alone and lets a month 13 through; the reading after it has to
    // find a real date.
    return form.match(text).hasMatch() && variantToDateTime(QVariant(text)).isValid();
}

bool readableTime(const std::string &text)
{
    // Checked as bytes first, since the conversion would silently replace whatever is not UTF-8.
    return isUtf8(text) && readableTime(QString::fromStdString(text));
}

const char SidForm[] = "S-1-, an authority below 2^48 and up to 15 sub-authorities of 32 bits, joined by -";

// Why the SID text of a flyer's table cannot be taken (what names it, then
// the text); empty when it can: a SID text in canonical form.
std::string sidRefusal(const std::string &what, const std::string &text)
{
    // A SID becomes part of a table's name, so two spellings of one SID would name two tables. A
    // readable text that differs from its canonical form is therefore refused, and the message
    // shows the form to use.
    std::string canonical;
    if (!SidText::read(text, canonical))
        return what + " needs a SID text (" + SidForm + "), not " + quoted(text);
    if (canonical != text)
        return what + " needs the canonical form, without leading zeros: " + canonical + ", not " + quoted(text);
    return std::string();
}

std::string currentUserSid()
{
    std::string sid;
    CurrentUserSid().toString(sid);
    return sid;
}

std::u16string utf16(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())).toStdU16String();
}

std::u16string utf16(const QString &text)
{
    return text.toStdU16String();
}

// Converted to a fixed offset first, because Qt writes a local time in ISO form without its
// offset. The text then ends like "+02:00" and names one instant wherever it is read.
std::u16string nowIso8601()
{
    const QDateTime now = QDateTime::currentDateTime();
    return utf16(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
}

// The session a change of name needs: the user's own settings take a user session.
int32_t sessionKindFor(const std::string &name)
{
    const std::string own = "." + currentUserSid();
    // The name has to end in "." and the user's SID with something before it. Without the test for
    // more than 1, an empty SID would leave just ".", and a name ending in a dot would pass as the
    // user's own.
    const bool isOwn = own.size() > 1 && name.size() > own.size()
                       && name.compare(name.size() - own.size(), own.size(), own) == 0;
    // 0 is a user session and 1 an administrator one. addFlyers takes the maximum over its tables,
    // so the order of these numbers matters.
    return isOwn ? 0 : 1;
}

// A store session, closed when it goes.
class Session
{
public:
    // To be called once for a Session: a second call would overwrite the handle that the
    // destructor has to close.
    int32_t open(int32_t kind)
    {
        const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
        return kind == 0 ? KEXSettingsInitialize(&init, &m_handle)
                         : KEXSettingsInitializeAdminSettings(&init, &m_handle);
    }
    ~Session()
    {
        // A handle of 0 means that no session was opened. Commands close their tables,
        // enumerations and notifications before their Session goes out of scope.
        if (m_handle)
            KEXSettingsUninitialize(m_handle);
    }
    KEXHandle handle() const { return m_handle; }

private:
    KEXHandle m_handle = 0;
};

bool parseInt(const std::string &text, int32_t &value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on an error but does not clear it, so an old value would look like a
    // failure here.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // "12x" stops before the end and is refused. "3000000000" fits a long long but not 32 bits and
    // is refused as well. value is left alone in these cases.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

int listCommand(const Arguments &arguments)
{
    if (arguments.positional.size() > 1)
        return usageError("list", "expects at most one PREFIX");
    // A missing PREFIX is handed to the library as an empty text.
    const std::string prefix = arguments.positional.empty() ? std::string() : arguments.positional[0];
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    KEXHandle enumeration = 0;
    if ((result = KEXSettingsEnumerateSettings(session.handle(), prefix.c_str(), &enumeration)) != KEX_OK)
        return failure("listing", result);
    // A null name ends the list. The name is copied into a string of its own before the next one
    // is asked for.
    while (const char *name = KEXSettingsGetNextSettingName(enumeration))
        writeOut(std::string(name) + '\n');
    KEXSettingsCloseEnumeration(enumeration);
    return 0;
}

int32_t readCell(KEXHandle table, uint32_t row, uint32_t column, int32_t type, QJsonValue &cell)
{
    uint32_t size = 0;
    // The call without a buffer asks for the size in bytes; the second one below fills a buffer of
    // that size. For a size of 0 there is nothing to fetch and the second call is left out.
    int32_t result = KEXSettingsTableGetValue(table, row, column, type, nullptr, &size);
    if (result != KEX_OK)
        return result;
    QByteArray bytes(static_cast<int>(size), '\0');
    if (size != 0 && (result = KEXSettingsTableGetValue(table, row, column, type, bytes.data(), &size)) != KEX_OK)
        return result;
    switch (type) {
    case KEX_TYPE_INT32: {
        int32_t value;
        // Copied instead of read through a cast pointer, since the byte array is not an object of
        // that type.
        std::memcpy(&value, bytes.constData(), sizeof value);
        cell = value;
        break;
    }
    case KEX_TYPE_UINT32: {
        uint32_t value;
        std::memcpy(&value, bytes.constData(), sizeof value);
        // Goes through a signed 64-bit number, which holds the whole unsigned range, so 4000000000
        // does not turn negative.
        cell = static_cast<qint64>(value);
        break;
    }
    case KEX_TYPE_INT64: {
        qint64 value;
        std::memcpy(&value, bytes.constData(), sizeof value);
        cell = value;
        break;
    }
    case KEX_TYPE_DOUBLE: {
        double value;
        std::memcpy(&value, bytes.constData(), sizeof value);
        cell = value;
        break;
    }
    case KEX_TYPE_TEXT:
        // The size is in bytes and includes the NUL: "ab" takes 6 bytes, and 6 / 2 - 1 gives 2
        // characters.
        cell = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                                  static_cast<int>(size / 2) - 1);
        break;
    default:
        // JSON has no type for raw bytes, so a column of another type is written as Base64.
        cell = QString::fromLatin1(bytes.toBase64());
        break;
    }
    return KEX_OK;
}

// Every cell of table, row by row, with the type of each column; the library's result.
int32_t readTableCells(KEXHandle table, std::vector<int32_t> &types, QJsonArray &rowList)
{
    uint32_t rows = 0;
    uint32_t columns = 0;
    KEXSettingsTableGetDimensions(table, &rows, &columns);
    types.assign(columns, 0);
    for (uint32_t column = 0; column < columns; ++column)
        KEXSettingsTableGetColumnType(table, column, &types[column]);
    int32_t result = KEX_OK;
    // Both loops end at the first failing cell. rowList may then hold an incomplete row, so a
    // caller has to drop it unless the result is KEX_OK.
    for (uint32_t row = 0; row < rows && result == KEX_OK; ++row) {
        QJsonArray cells;
        for (uint32_t column = 0; column < columns && result == KEX_OK; ++column) {
            QJsonValue cell;
            result = readCell(table, row, column, types[column], cell);
            cells.append(cell);
        }
        rowList.append(cells);
    }
    return result;
}

int showCommand(const Arguments &arguments)
{
    if (arguments.positional.size() != 1)
        return usageError("show", "expects one NAME");
    if (arguments.positional[0].empty())
        return usageError("show", "NAME is empty");
    const std::string &name = arguments.positional[0];
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    // Asked separately because a single value is also read through a table of one cell; the kind
    // tells it from a real table that happens to have one row and one column.
    int32_t kind = 0;
    if ((result = KEXSettingsGetSettingKind(session.handle(), name.c_str(), &kind)) != KEX_OK)
        return failure("showing " + name, result);
    KEXHandle table = 0;
    if ((result = KEXSettingsGetTable(session.handle(), name.c_str(), &table)) != KEX_OK)
        return failure("showing " + name, result);

    std::vector<int32_t> types;
    QJsonArray rowList;
    result = readTableCells(table, types, rowList);
    // Released before the result is looked at, so that the failure path releases it too.
    KEXSettingsTableDelete(table);
    if (result != KEX_OK)
        return failure("showing " + name, result);
    QJsonArray typeList;
    for (const int32_t type : types)
        typeList.append(type);
    const size_t rows = size_t(rowList.size());
    const size_t columns = types.size();

    QJsonObject shown {{"name", QString::fromUtf8(name.c_str())}};
    // Types are shown as the library's numbers. A setting that fails one of these tests is printed
    // in the table form with its rows.
    if (kind == KEX_KIND_VALUE && rows == 1 && columns == 1) {
        shown.insert("kind", "value");
        shown.insert("type", types[0]);
        shown.insert("value", rowList[0].toArray()[0]);
    } else {
        shown.insert("kind", "table");
        shown.insert("columnTypes", typeList);
        shown.insert("rows", rowList);
    }
    const QByteArray json = QJsonDocument(shown).toJson(QJsonDocument::Indented);
    writeOut(json.toStdString());
    return 0;
}

// Adds the flyers of every table in one transaction (all or nothing), with
// the session the tables need: an administrator session unless all are the
// user's own.
int addFlyers(const std::vector<KexFlyerRows::TableFlyers> &tables)
{
    // One table that is not the user's own raises the session for them all, since a transaction
    // runs in one session. With no tables, as from an empty import file, it stays a user session.
    int32_t kind = 0;
    for (const auto &table : tables)
        kind = std::max(kind, sessionKindFor(table.table));
    Session session;
    int32_t result = session.open(kind);
    if (result != KEX_OK)
        return failure("opening the store", result);
    if ((result = KexFlyerRows::writeFlyers(session.handle(), tables)) != KEX_OK)
        return failure(tables.size() == 1 ? "adding to " + tables.front().table : std::string("adding the flyers"),
                       result);
    // Printed after the write has succeeded, so no row is announced that was not stored.
    for (const auto &table : tables)
        writeOut(table.table + ": " + std::to_string(table.flyers.size()) + " row"
                 + (table.flyers.size() == 1 ? "" : "s") + " added\n");
    return 0;
}

// A SID wins over user, but both callers refuse the two together beforehand. sid has to have
// passed sidRefusal, as it goes into the name unchanged.
std::string flyerTable(bool user, const std::string &sid)
{
    if (!sid.empty())
        return KexFlyerRows::UserTablePrefix + sid;
    if (user)
        return KexFlyerRows::UserTablePrefix + currentUserSid();
    return KexFlyerRows::CommonTable;
}

// The values of add-flyer's --type and --importance that the history tells
// apart, with what each means there; the first is the default (a new flyer
// record's). import takes any number, as a store may hold it.
struct FlyerValue
{
    int32_t number;
    const char *meaning; // null ends a list
};
// The list ends at a null meaning and not at the number 0, because 0 is itself an importance
// ("error"). Four values and the end mark fill the five places, so a fifth value needs a larger
// array.
struct FlyerValues
{
    const char *option;
    bool type; // else importance
    FlyerValue values[5];
};
// The order counts twice: commandOptions takes type by index 0 and importance by index 1, and
// values[0] is what the help prints as the default.
const FlyerValues AddFlyerValues[] = {
    {"type",
     true,
     {{2000, "no kind: the unknown-status icon"},
      {101, "status: the icon of its --importance"},
      {102, "marketing: the marketing image"},
      {103, "marketing: the marketing image"},
      {0, nullptr}}},
    {"importance",
     false,
     {{2, "ok"}, {0, "error"}, {1, "warning"}, {3, "info"}, {0, nullptr}}},
};

// "101, 102, 103 or 2000", ascending.
std::string valueList(const FlyerValues &option)
{
    std::vector<int32_t> numbers;
    for (const FlyerValue &value : option.values) {
        if (value.meaning)
            numbers.push_back(value.number);
    }
    std::sort(numbers.begin(), numbers.end());
    std::string list;
    // The first number gets no separator, the last one " or ", those between them a comma.
    for (size_t i = 0; i < numbers.size(); ++i)
        list += (i == 0 ? "" : i + 1 == numbers.size() ? " or " : ", ") + std::to_string(numbers[i]);
    return list;
}

// The help of --type or --importance: its values, ascending, with their meanings.
QString valueHelp(const FlyerValues &option)
{
    std::vector<FlyerValue> values;
    for (const FlyerValue &value : option.values) {
        if (value.meaning)
            values.push_back(value);
    }
    // Sorted for display in a copy, so that values[0] of the table still holds the default, which
    // is printed below.
    std::sort(values.begin(), values.end(), [](const FlyerValue &a, const FlyerValue &b) { return a.number < b.number; });
    QString text = option.type ? QStringLiteral("the flyer's kind (default %1):") : QStringLiteral("the status icon of --type 101 (default %1):");
    text = text.arg(option.values[0].number);
    // One value a line, each but the last ending in ";", as the manual page joins the lines.
    for (size_t i = 0; i < values.size(); ++i)
        text += QStringLiteral("\n%1 %2%3")
                    .arg(values[i].number)
                    .arg(QLatin1String(values[i].meaning), QLatin1String(i + 1 < values.size() ? ";" : ""));
    return text;
}

// The flyer and table that add-flyer's options give; the usage error's status, or -1 to go on.
int readAddFlyerOptions(const Arguments &arguments, KexFlyerRows::Flyer &flyer, std::string &table)
{
    const char Command[] = "add-flyer";
    if (!arguments.positional.empty())
        return usageError(Command, "takes options only, not " + quoted(arguments.positional.front()));
    // An option that was not given leaves the number a new Flyer starts with.
    for (const FlyerValues &option : AddFlyerValues) {
        const auto found = arguments.values.find(option.option);
        if (found == arguments.values.end())
            continue;
        // parseInt writes straight into the flyer; when the value is then refused, the caller
        // drops the flyer.
        int32_t &member = option.type ? flyer.type : flyer.importance;
        // parseInt runs first, and the lambda copies member after that, so it compares the number
        // just read. The number must be one of the listed ones: "--importance 7" is refused
        // although it is an integer.
        if (!parseInt(found->second, member) || !std::any_of(std::begin(option.values), std::end(option.values),
                                                             [member](const FlyerValue &value) {
                                                                 return value.meaning && value.number == member;
                                                             }))
            return usageError(Command, std::string("--") + option.option + " takes " + valueList(option) + ", not "
                                           + quoted(found->second));
    }
    // The fallback is for an option that is absent; --title with an empty text stores an empty
    // title.
    auto text = [&arguments](const char *key, std::u16string fallback) {
        const auto found = arguments.values.find(key);
        return found == arguments.values.end() ? fallback : utf16(found->second);
    };
    const auto sid = arguments.values.find("sid");
    const std::string sidText = sid == arguments.values.end() ? std::string() : sid->second;
    // Depends on the option being given, not on its text, so that an empty --sid goes to the check
    // instead of quietly meaning the common table.
    const std::string sidProblem = sid == arguments.values.end() ? std::string() : sidRefusal("--sid", sidText);
    if (!sidProblem.empty())
        return usageError(Command, sidProblem);
    if (sid != arguments.values.end() && arguments.user)
        return usageError(Command, "--user and --sid name two tables; give one of them");
    const auto time = arguments.values.find("time");
    if (time != arguments.values.end() && !readableTime(time->second))
        return usageError(Command, std::string("--time needs a date-time in the form ") + TimeForms + ", not "
                                       + quoted(time->second));
    flyer.title = text("title", u"");
    flyer.message = text("message", u"");
    flyer.timestamp = text("time", nowIso8601());
    // The row names the user of --sid, or else the current user, even when it goes into the common
    // table.
    flyer.userSid = utf16(sidText.empty() ? currentUserSid() : sidText);
    table = flyerTable(arguments.user, sidText);
    return -1;
}

int addFlyerCommand(const Arguments &arguments)
{
    KexFlyerRows::Flyer flyer;
    std::string table;
    const int status = readAddFlyerOptions(arguments, flyer, table);
    // A status of 0 or more is a usage error that is already printed; -1 means that flyer and
    // table are filled in.
    if (status >= 0)
        return status;
    return addFlyers({{table, {flyer}}});
}

// The keys of an import file's flyer objects: one for each column of a history
// row, in the row's order (export writes them by column), then the table's.
const char *const ImportKeys[] = {"version", "type", "importance", "familyId", "flags", "upstreamIdentifier", "title",
                                  "message", "closeButtonText", "actionButtonText", "actionButtonContext", "action",
                                  "time", "userSid", "sid", "user"};
// exportTable takes a key by its column number, so a key in the wrong place would export a column
// under another name. The count is checked here, the order is not.
static_assert(sizeof ImportKeys / sizeof *ImportKeys == FlyerRow::ColumnCount + 2,
              "one key for each column of a row, then sid and user");

// Reads one flyer object of an import file; false with a message when a key is unknown, has
// the wrong type or a value the flyer cannot have.
bool readFlyer(const QJsonObject &object, KexFlyerRows::Flyer &flyer, std::string &table, std::string &error)
{
    // A misspelt key is refused rather than skipped; otherwise the flyer would be stored with a
    // default in place of the value that was meant.
    for (auto key = object.begin(); key != object.end(); ++key) {
        if (std::find(std::begin(ImportKeys), std::end(ImportKeys), key.key().toStdString()) == std::end(ImportKeys)) {
            error = "unknown key \"" + key.key().toStdString() + "\"";
            return false;
        }
    }
    // Pairs each key with the field it fills. A key that is absent leaves the field as a new Flyer
    // has it.
    const std::pair<const char *, int32_t *> numbers[] = {
        {"version", &flyer.version}, {"type", &flyer.type},   {"importance", &flyer.importance},
        {"familyId", &flyer.familyId}, {"flags", &flyer.flags}, {"action", &flyer.action}};
    for (const auto &number : numbers) {
        const QJsonValue value = object.value(number.first);
        if (value.isUndefined())
            continue;
        const double parsed = value.toDouble();
        if (!value.isDouble() || parsed != static_cast<double>(static_cast<int32_t>(parsed))) {
            error = std::string("\"") + number.first + "\" must be a 32-bit integer";
            return false;
        }
        *number.second = static_cast<int32_t>(parsed);
    }
    const std::pair<const char *, std::u16string *> texts[] = {
        {"upstreamIdentifier", &flyer.upstreamIdentifier}, {"title", &flyer.title},
        {"message", &flyer.message}, {"closeButtonText", &flyer.closeButtonText},
        {"actionButtonText", &flyer.actionButtonText}, {"actionButtonContext", &flyer.actionButtonContext},
        {"time", &flyer.timestamp}, {"userSid", &flyer.userSid}, {"sid", nullptr}};
    // "sid" has no field in the flyer and is listed with a null target, so that it shares the
    // check for a text; its value is read below.
    for (const auto &text : texts) {
        const QJsonValue value = object.value(text.first);
        if (value.isUndefined())
            continue;
        if (!value.isString()) {
            error = std::string("\"") + text.first + "\" must be a text";
            return false;
        }
        if (text.second)
            *text.second = utf16(value.toString());
    }
    const QJsonValue user = object.value("user");
    if (!user.isUndefined() && !user.isBool()) {
        error = "\"user\" must be true or false";
        return false;
    }
    // By now a "sid" that is present is known to be a text, so an empty result means a missing key
    // or an empty text, which contains tells apart below.
    const std::string sid = object.value("sid").toString().toStdString();
    // The assignment inside the condition leaves the refusal in error for the caller, or empties
    // error when the SID is accepted.
    if (object.contains("sid") && !(error = sidRefusal("\"sid\"", sid)).empty())
        return false;
    if (object.contains("sid") && user.toBool()) {
        error = "\"user\": true and \"sid\" name two tables; give one of them";
        return false;
    }
    if (object.contains("time") && !readableTime(object.value("time").toString())) {
        error = std::string("\"time\" needs a date-time in the form ") + TimeForms + ", not "
                + quoted(object.value("time").toString().toStdString());
        return false;
    }
    // From here on nothing is refused; what remains is the table and the defaults for the keys
    // that were left out.
    table = flyerTable(user.toBool(), sid);
    if (!object.contains("time"))
        flyer.timestamp = nowIso8601();
    // As in add-flyer, the row names the user of "sid", or else the current one; an explicit
    // "userSid" is kept as given.
    if (!object.contains("userSid"))
        flyer.userSid = utf16(sid.empty() ? currentUserSid() : sid);
    return true;
}

int importCommand(const Arguments &arguments)
{
    if (arguments.positional.size() != 1)
        return usageError("import", "expects one FILE");
    if (arguments.positional[0].empty())
        return usageError("import", "FILE is empty (- reads standard input)");
    const bool standardInput = arguments.positional[0] == "-";
    // Serves as the file's name and as its name in messages.
    const std::string path = standardInput ? std::string("standard input") : arguments.positional[0];
    QFile file;
    if (standardInput) {
        file.open(stdin, QIODevice::ReadOnly);
    } else {
        file.setFileName(QString::fromUtf8(path.c_str()));
        // Only a regular file: opening a FIFO or a device could wait forever.
        const QFileInfo info(file);
        // A path that does not exist passes this test, so that the open below reports it with the
        // system's reason.
        if (info.exists() && !info.isFile()) {
            std::fprintf(stderr, "kex-settings: import: %s is not a regular file\n", path.c_str());
            return ExitStatus::Failed;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kex-settings: import: cannot read %s: %s\n", path.c_str(),
                         file.errorString().toLocal8Bit().constData());
            return ExitStatus::Failed;
        }
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        std::fprintf(stderr, "kex-settings: import: %s is not JSON: %s at offset %d\n", path.c_str(),
                     qPrintable(parseError.errorString()), parseError.offset);
        return ExitStatus::Failed;
    }
    // Valid JSON of another form, such as a single flyer object without brackets, ends here.
    if (!document.isArray()) {
        std::fprintf(stderr, "kex-settings: import: %s is not a JSON array of flyers\n", path.c_str());
        return ExitStatus::Failed;
    }

    // Tables in the order they first appear, all written in one transaction.
    std::vector<KexFlyerRows::TableFlyers> groups;
    const QJsonArray flyers = document.array();
    for (int index = 0; index < flyers.size(); ++index) {
        KexFlyerRows::Flyer flyer;
        std::string table;
        // Set beforehand for an entry that is no object: the condition then stops before readFlyer
        // could give a message.
        std::string error = "not an object";
        if (!flyers[index].isObject() || !readFlyer(flyers[index].toObject(), flyer, table, error)) {
            std::fprintf(stderr, "kex-settings: import: %s: flyer %d: %s\n", path.c_str(), index, error.c_str());
            // Leaving here adds nothing, even from the flyers before this one, as addFlyers opens
            // the session after the loop. The index in the message counts from 0.
            return ExitStatus::Failed;
        }
        // Searched in turn instead of through a map, which would lose the order of first
        // appearance.
        auto group = groups.begin();
        while (group != groups.end() && group->table != table)
            ++group;
        // insert returns an iterator that is valid after the vector has grown; the old one might
        // not be.
        if (group == groups.end())
            group = groups.insert(groups.end(), {table, {}});
        group->flyers.push_back(flyer);
    }
    return addFlyers(groups);
}

bool isHistoryTable(const std::string &name)
{
    const std::string userPrefix = KexFlyerRows::UserTablePrefix;
    // compare stops at the end of a shorter name and finds it unequal, so no length test is
    // needed.
    return name == KexFlyerRows::CommonTable || name.compare(0, userPrefix.size(), userPrefix) == 0;
}

// The flyers of one history table as import's objects, appended to lines one
// object a line; an empty text, or why import could not take the table back.
std::string exportTable(KEXHandle session, const std::string &name, std::string &lines)
{
    // The steps below run while result is KEX_OK, so the first failure skips the rest and is
    // reported in one place.
    int32_t kind = 0;
    int32_t result = KEXSettingsGetSettingKind(session, name.c_str(), &kind);
    KEXHandle table = 0;
    if (result == KEX_OK && kind != KEX_KIND_TABLE)
        return name + " is a value, not a table of flyers";
    if (result == KEX_OK)
        result = KEXSettingsGetTable(session, name.c_str(), &table);
    std::vector<int32_t> types;
    QJsonArray rows;
    if (result == KEX_OK) {
        result = readTableCells(table, types, rows);
        // Released whether or not the cells could be read.
        KEXSettingsTableDelete(table);
    }
    if (result != KEX_OK)
        return "reading " + name + ": error " + std::to_string(result) + ": " + KEXSettingsGetErrorDescription(result);
    if (rows.isEmpty())
        return std::string(); // import makes no table without flyers
    // Compares the lengths as well, so a table with a column more or less is refused too. This
    // lets the loop below use the column number as an index into ImportKeys.
    if (!std::equal(types.begin(), types.end(), KexFlyerRows::columnTypes(),
                    KexFlyerRows::columnTypes() + KexFlyerRows::ColumnCount))
        return name + " does not have the columns of a flyer's row";

    const std::string userPrefix = KexFlyerRows::UserTablePrefix;
    const bool common = name == KexFlyerRows::CommonTable;
    const bool own = name == userPrefix + currentUserSid();
    for (int index = 0; index < rows.size(); ++index) {
        const QJsonArray cells = rows.at(index).toArray();
        QJsonObject object;
        for (int column = 0; column < cells.size(); ++column)
            object.insert(QLatin1String(ImportKeys[column]), cells.at(column));
        // The current user's own table goes to the importing user's, any other to that SID's.
        if (own)
            object.insert(QLatin1String("user"), true);
        else if (!common)
            object.insert(QLatin1String("sid"), QString::fromStdString(name.substr(userPrefix.size())));
        // Written only when import takes it back into the same table.
        KexFlyerRows::Flyer flyer;
        std::string importedTable;
        std::string error;
        // Import's own check is used, so export and import cannot drift apart: a time that import
        // could not read, for instance, stops the export here.
        if (!readFlyer(object, flyer, importedTable, error))
            return name + ": row " + std::to_string(index) + ": import would refuse it: " + error;
        // A row that passes must also lead back to this table; otherwise importing would move it
        // to another one.
        if (importedTable != name)
            return name + " is not named as import names a table (" + importedTable + ")";
        // lines is shared by the calls for all tables, so the opening bracket is written once,
        // before the first object of the first table that has rows. exportCommand adds the closing
        // one.
        lines += (lines.empty() ? "[\n" : ",\n") + QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    }
    return std::string();
}

int exportCommand(const Arguments &arguments)
{
    if (arguments.positional.size() > 1)
        return usageError("export", "expects at most one FILE");
    if (!arguments.positional.empty() && arguments.positional[0].empty())
        return usageError("export", "FILE is empty (- writes standard output)");
    // No FILE and "-" mean the same.
    const bool standardOutput = arguments.positional.empty() || arguments.positional[0] == "-";
    const std::string path = standardOutput ? std::string("standard output") : arguments.positional[0];
    if (!standardOutput && QFileInfo::exists(QString::fromUtf8(path.c_str()))
        && !QFileInfo(QString::fromUtf8(path.c_str())).isFile()) {
        std::fprintf(stderr, "kex-settings: export: %s is not a regular file\n", path.c_str());
        return ExitStatus::Failed;
    }
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    KEXHandle enumeration = 0;
    // This prefix is wider than needed, so that one enumeration finds the common table and those
    // of the users; isHistoryTable then sorts out other names.
    if ((result = KEXSettingsEnumerateSettings(session.handle(), "NQ_Historical", &enumeration)) != KEX_OK)
        return failure("listing", result);
    // The names are collected first, so that the enumeration is closed before the tables are read.
    std::vector<std::string> names;
    while (const char *name = KEXSettingsGetNextSettingName(enumeration)) {
        if (isHistoryTable(name))
            names.emplace_back(name);
    }
    KEXSettingsCloseEnumeration(enumeration);

    // Everything is read and checked before anything is written.
    std::string lines;
    for (const std::string &name : names) {
        const std::string problem = exportTable(session.handle(), name, lines);
        if (!problem.empty()) {
            std::fprintf(stderr, "kex-settings: export: %s; nothing written\n", problem.c_str());
            return ExitStatus::Failed;
        }
    }
    // Without a single row the result is an empty array, which import accepts. Otherwise this
    // closes the bracket that exportTable opened: two rows give "[", two lines joined by a comma,
    // and "]".
    lines += lines.empty() ? "[]\n" : "\n]\n";
    if (standardOutput) {
        writeOut(lines);
        return ExitStatus::Success;
    }
    // A file that is written in full or not at all; one that exists is replaced.
    QSaveFile file(QString::fromUtf8(path.c_str()));
    // QSaveFile writes to a temporary file and commit puts it in place of the target. If a step
    // before that fails, the temporary file is discarded and the old file remains.
    if (!file.open(QIODevice::WriteOnly) || file.write(lines.data(), qint64(lines.size())) != qint64(lines.size())
        || !file.commit()) {
        std::fprintf(stderr, "kex-settings: export: cannot write %s: %s\n", path.c_str(),
                     file.errorString().toLocal8Bit().constData());
        return ExitStatus::Failed;
    }
    return ExitStatus::Success;
}

int deleteCommand(const Arguments &arguments)
{
    if (arguments.positional.size() != 1)
        return usageError("delete", "expects one NAME");
    if (arguments.positional[0].empty())
        return usageError("delete", "NAME is empty");
    const std::string &name = arguments.positional[0];
    Session session;
    // Deleting one's own table needs a user session; another name takes an administrator one.
    int32_t result = session.open(sessionKindFor(name));
    if (result != KEX_OK)
        return failure("opening the store", result);
    if ((result = KEXSettingsDelete(session.handle(), name.c_str())) != KEX_OK)
        return failure("deleting " + name, result);
    return 0;
}

// Each line is flushed as it comes; the first that cannot be written ends the watch.
void KEX_SETTINGS_CALL printChange(const char *name, void *)
{
    // The library may call this from its own thread, so the lock keeps the output and outputError
    // from being used by two threads at once.
    std::lock_guard<std::mutex> lock(outputMutex);
    if (outputError != 0)
        return;
    writeOut(std::string(name) + '\n');
    // Without this flush, names would sit in the buffer when the output goes to a pipe or a file,
    // and a reader would get them late.
    if (std::fflush(stdout) != 0)
        noteOutputError();
    // Ends waitForStopRequest in watchCommand, which then cleans up as for an ordinary stop;
    // finishOutput reports the error after that.
    if (outputError != 0)
        requestStop();
}

int watchCommand(const Arguments &arguments)
{
    if (arguments.positional.empty())
        return usageError("watch", "expects one or more NAMEs");
    if (std::find(arguments.positional.begin(), arguments.positional.end(), std::string()) != arguments.positional.end())
        return usageError("watch", "a NAME is empty");
    // Comes before the session and its notifications are opened; waitForStopRequest below is where
    // a stop request is then taken. Keep the order.
    blockStopRequests();
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    // A name can be watched before it exists; warn in case it is misspelt.
    for (const std::string &name : arguments.positional) {
        int32_t kind = 0;
        // Other errors are passed over here, as this is just a hint; registering the name below
        // reports the ones that matter.
        if (KEXSettingsGetSettingKind(session.handle(), name.c_str(), &kind) == KEX_ERROR_NOT_FOUND) {
            std::fprintf(stderr, "kex-settings: watch: warning: no table or setting %s yet; watching it all the same\n",
                         quoted(name).c_str());
        }
    }
    // A null handle carries no error code, hence the general one in the message.
    const KEXHandle notifications = KEXSettingsInitNotifications(session.handle());
    if (!notifications)
        return failure("starting notifications", KEX_ERROR_GENERAL);
    for (const std::string &name : arguments.positional) {
        result = KEXSettingsRegisterChangeNotificationCallbackExt(notifications, name.c_str(), printChange, nullptr);
        // The same NAME given twice is no error: the first registration serves both.
        if (result != KEX_OK && result != KEX_ERROR_ALREADY_EXISTS) {
            KEXSettingsUninitNotifications(notifications);
            return failure("watching " + name, result);
        }
    }
    {
        // Callbacks may already be running, so this line takes the lock too. It goes to standard
        // error, which leaves nothing but names on standard output.
        std::lock_guard<std::mutex> lock(outputMutex);
        std::fprintf(stderr, "kex-settings: watching %zu setting%s\n", arguments.positional.size(),
                     arguments.positional.size() == 1 ? "" : "s");
        std::fflush(stderr);
    }
    waitForStopRequest();
    // The callbacks go before the notifications handle, and the session closes last, at the end of
    // the function. A NAME given twice is unregistered twice, and the second result is not looked
    // at.
    for (const std::string &name : arguments.positional)
        KEXSettingsUnRegisterChangeNotificationCallback(notifications, name.c_str());
    KEXSettingsUninitNotifications(notifications);
    return 0;
}

int policyCommand(const Arguments &arguments)
{
    // The count is tested before the first argument is read, so an empty list is not indexed.
    if (arguments.positional.empty() || arguments.positional.size() > 2
        || arguments.positional[0] != KEX_POLICY_DENY_ELEVATION)
        return usageError("policy", "expects deny-elevation and optionally on or off");
    Session session;
    // Showing the policy takes a user session, while setting it further down takes an
    // administrator one.
    if (arguments.positional.size() == 1) {
        int32_t result = session.open(0);
        if (result != KEX_OK)
            return failure("opening the store", result);
        int32_t value = 0;
        if ((result = KEXSettingsGetPolicy(session.handle(), KEX_POLICY_DENY_ELEVATION, &value)) != KEX_OK)
            return failure("reading the policy", result);
        writeOut(std::string(KEX_POLICY_DENY_ELEVATION) + (value ? " on\n" : " off\n"));
        return 0;
    }
    const std::string &state = arguments.positional[1];
    // Checked before the session opens, so a mistyped state does not ask for administrator rights
    // first.
    if (state != "on" && state != "off")
        return usageError("policy", "deny-elevation takes on or off, not " + quoted(state));
    int32_t result = session.open(1);
    if (result != KEX_OK)
        return failure("opening the store", result);
    if ((result = KEXSettingsSetPolicy(session.handle(), KEX_POLICY_DENY_ELEVATION, state == "on")) != KEX_OK)
        return failure("setting the policy", result);
    return 0;
}

// Declared ahead because Commands points to helpCommand, which in turn reads Commands to print the
// help.
int helpCommand(const Arguments &arguments);

// One entry of the table that both finds and documents the commands. A line break in summary is
// indented by helpRow, and commandHelp adds the capital letter and the full stop.
struct Command
{
    const char *name;
    const char *synopsis; // its arguments, after the name
    const char *summary;  // lines of at most 57 characters
    int (*run)(const Arguments &);
};

// The order here is the order in the help. A new entry is found and listed without further
// changes; options of its own have to be added in commandOptions, which compares the name as text.
const Command Commands[] = {
    {"list", "[PREFIX]", "print the names of all settings that begin with PREFIX,\none a line", listCommand},
    {"show", "NAME", "print a table or setting as JSON", showCommand},
    {"add-flyer", "[OPTIONS]",
     "add one flyer row to \"NQ_HistoricalFlyers\", or with --user\nto \"NQ_HistoricalUserFlyers.\" and the current "
     "user's SID",
     addFlyerCommand},
    {"import", "FILE",
     "add the flyers of a JSON file: an array of objects with the\nkeys of add-flyer's options (\"type\", \"importance\", "
     "\"title\",\n\"message\", \"time\", \"user\": true, \"sid\"), and optionally\n\"version\", \"familyId\", \"flags\", "
     "\"upstreamIdentifier\",\n\"closeButtonText\", \"actionButtonText\", \"actionButtonContext\",\n\"action\", "
     "\"userSid\"; nothing is added when one flyer is refused",
     importCommand},
    {"export", "[FILE]",
     "write the flyers of every history table to FILE (default\nstandard output) as an import file: the current user's\n"
     "table as \"user\": true, other users' by \"sid\"; importing\nit into an empty store gives the same history",
     exportCommand},
    {"delete", "NAME", "delete a table or setting", deleteCommand},
    {"watch", "NAME...",
     "print the name of every change notification, one a line,\nuntil stopped; names that do not exist yet are watched "
     "too",
     watchCommand},
    {"policy", "deny-elevation [on|off]", "show or set the store's policy that refuses elevated sessions",
     policyCommand},
    {"help", "[COMMAND]", "print the program's help, or the help of COMMAND", helpCommand},
};

// The name must match in full, without abbreviations. The result points into Commands and stays
// valid; null means an unknown command.
const Command *findCommand(const std::string &name)
{
    for (const Command &command : Commands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

// The program has no options but its own: --help-all prints what --help does.
const QCommandLineOption HelpOption({QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("help-all")},
                                    QStringLiteral("print the help and exit"));
const QCommandLineOption VersionOption({QStringLiteral("v"), QStringLiteral("version")},
                                       QStringLiteral("print the program's version and exit"));

// The options of a command besides --help; only add-flyer has any.
QList<QCommandLineOption> commandOptions(const std::string &command)
{
    // The first name of an option is also its key in Arguments::values. An option without a value
    // name is a switch, and parseCommandArguments stores it in user, so a second switch would need
    // a place of its own.
    if (command != "add-flyer")
        return {};
    return {{QStringLiteral("user"), QStringLiteral("the current user's table")},
            {QStringLiteral("sid"),
             QStringLiteral("that user's table (an administrator session), the SID\nin canonical form; not with --user"),
             QStringLiteral("SID")},
            {QStringLiteral("type"), valueHelp(AddFlyerValues[0]), QStringLiteral("N")},
            {QStringLiteral("importance"), valueHelp(AddFlyerValues[1]), QStringLiteral("N")},
            {QStringLiteral("title"), QStringLiteral("title (default empty)"), QStringLiteral("TEXT")},
            {QStringLiteral("message"), QStringLiteral("body text (default empty)"), QStringLiteral("TEXT")},
            {QStringLiteral("time"),
             QStringLiteral("the flyer's time, stored as given (default now):\nYYYY-MM-DD, or YYYY-MM-DDTHH:MM with "
                            "optionally\n:SS and .F to .FFF, then optionally Z, +HH:MM\nor -HH:MM"),
             QStringLiteral("ISO8601")}};
}

const char Description[] = "Reads and changes the settings store named by KEX_SETTINGS_STORE\n"
                           "(default: $XDG_DATA_HOME/kex/settings.db). Changes to machine-wide\n"
                           "settings open an administrator session, changes to the user's own\n"
                           "settings a user session. FILE - is standard input, or output for\n"
                           "export.\n";

// "name  description" lines as help texts lay them out: the description from column 24.
std::string helpRow(const std::string &name, const std::string &description)
{
    const size_t Column = 23;
    std::string row = "  " + name;
    // Leaves at least two spaces between name and description. "show NAME" makes a row of 11
    // characters and gets 12 spaces; a name that brings the row to 22 or more puts the description
    // on a line of its own.
    row += row.size() < Column - 1 ? std::string(Column - row.size(), ' ') : "\n" + std::string(Column, ' ');
    for (const char c : description) {
        row += c;
        if (c == '\n')
            row += std::string(Column, ' ');
    }
    return row + '\n';
}

std::string optionRows(const QList<QCommandLineOption> &options)
{
    std::string rows;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        // One-letter names get one dash, longer ones two: "-h, --help, --help-all".
        for (const QString &name : option.names())
            names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        QString name = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            name += QLatin1Char(' ') + option.valueName();
        rows += helpRow(name.toStdString(), option.description().toStdString());
    }
    return rows;
}

std::string exitStatusHelp()
{
    return std::string(ExitStatus::SharedHelp) + "\n";
}

std::string programHelp()
{
    std::string text = std::string("Usage: ") + Program + " COMMAND [ARGUMENTS] [OPTIONS]\n\n" + Description
                       + "\n" + exitStatusHelp() + "\nCommands:\n";
    for (const Command &command : Commands)
        text += helpRow(std::string(command.name) + " " + command.synopsis, command.summary);
    // A second pass, so that the list of commands is complete before the options of single
    // commands follow. Commands without options get no heading.
    for (const Command &command : Commands) {
        const QList<QCommandLineOption> options = commandOptions(command.name);
        if (!options.isEmpty())
            text += std::string("\nOptions of ") + command.name + ":\n" + optionRows(options);
    }
    text += "\nOptions:\n" + optionRows({HelpOption, VersionOption});
    return text;
}

std::string commandHelp(const Command &command)
{
    std::string text = std::string("Usage: ") + Program + " " + command.name + " " + command.synopsis + "\n\n";
    std::string summary = command.summary;
    // toupper is defined for unsigned char values, hence the cast before it.
    summary[0] = char(std::toupper(static_cast<unsigned char>(summary[0])));
    text += summary + ".\n\n" + exitStatusHelp() + "\nOptions:\n";
    // Help is appended for display alone; commandOptions does not contain it.
    text += optionRows(commandOptions(command.name) << HelpOption);
    return text;
}

int printHelp(const std::string &text)
{
    writeOut(text);
    return ExitStatus::Success;
}

int helpCommand(const Arguments &arguments)
{
    if (arguments.positional.size() > 1)
        return usageError("help", "expects at most one COMMAND");
    if (arguments.positional.empty())
        return printHelp(programHelp());
    const Command *command = findCommand(arguments.positional[0]);
    // The command is passed as empty, so that the hint says "help" without repeating a name that
    // does not exist.
    if (!command)
        return usageError(std::string(), "unknown command " + quoted(arguments.positional[0]));
    return printHelp(commandHelp(*command));
}

// The arguments as QCommandLineParser reads them. Every argument that is no
// option (and every one after "--") goes to the parser as a token and comes
// back as the bytes given: names pass unchanged, whether UTF-8 or not.
class ParserArguments
{
public:
    explicit ParserArguments(const std::vector<std::string> &argv)
    {
        m_list.append(QString::fromLatin1(Program));
        bool optionsEnd = false;
        for (size_t i = 1; i < argv.size(); ++i) {
            const std::string &argument = argv[i];
            // A lone "-" has size 1 and is not an option here: import and export take it as a
            // FILE.
            if (!optionsEnd && argument.size() > 1 && argument[0] == '-') {
                m_list.append(QString::fromUtf8(argument.data(), int(argument.size())));
                // After "--" even an argument that begins with a dash becomes a token and comes
                // back as a name.
                optionsEnd = argument == "--";
                continue;
            }
            // A private-use character and the position: argument 2 becomes U+E000 followed by "2".
            // It does not start with a dash, so the parser cannot take it for an option, and the
            // position keeps equal arguments apart.
            const QString token = QChar(0xE000) + QString::number(i);
            m_bytes.insert(token, argument);
            m_list.append(token);
        }
    }

    const QStringList &list() const { return m_list; }
    std::string bytes(const QString &parsed) const
    {
        const auto found = m_bytes.constFind(parsed);
        // The value in "--title=x" is part of the option and was not replaced by a token, so it is
        // converted from the parser's text.
        return found != m_bytes.constEnd() ? *found : parsed.toStdString();
    }

private:
    QStringList m_list;
    QHash<QString, std::string> m_bytes;
};

// An option's name as the arguments spell it ("-x", "--name"), from the name the parser gives.
std::string spelledOption(const QStringList &arguments, const QString &name)
{
    // The parser gives the bare name, so the argument is looked up again to show the dashes that
    // were typed: for "foo", "-foo=1" gives "-foo". The search ends at "--", after which there are
    // no options.
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : 1;
        if (argument.startsWith(QLatin1Char('-')) && argument.mid(dashes).section(QLatin1Char('='), 0, 0) == name)
            return argument.left(dashes).toStdString() + name.toStdString();
    }
    // Used when no argument has exactly that name; the dashes then follow from its length.
    return (name.size() == 1 ? "-" : "--") + name.toStdString();
}

// The parser's error as one line naming the option.
std::string parseError(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    // The parser failed for another reason, so its own text is used.
    if (unknown.isEmpty())
        return parser.errorText().toStdString();
    const QString &name = unknown.first();
    const std::string option = spelledOption(arguments, name);
    // An option that exists elsewhere gets a more helpful message: "list --user" answers that
    // --user is an option of add-flyer only.
    for (const Command &command : Commands) {
        for (const QCommandLineOption &known : commandOptions(command.name)) {
            if (known.names().contains(name))
                return option + " is an option of " + command.name + " only";
        }
    }
    return "unknown option " + option;
}

bool namesOption(const QList<QCommandLineOption> &options, const QString &argument)
{
    // Strips the dashes and a value after "=", so "--title=x" and "-title" both give "title".
    const QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
    return argument.startsWith(QLatin1Char('-'))
           && std::any_of(options.begin(), options.end(),
                          [&name](const QCommandLineOption &option) { return option.names().contains(name); });
}

// Reads a command's arguments (after its name) into arguments; the status to exit with, or -1 to go on.
int parseCommandArguments(const Command &command, const QStringList &rest, const ParserArguments &given,
                          Arguments &arguments)
{
    const QList<QCommandLineOption> options = commandOptions(command.name);
    // The parser skips the first entry as the program's name, so one is put in front of the
    // command's arguments.
    const QStringList list = QStringList(QString::fromLatin1(Program)) + rest;
    // The parser would take whatever follows as the value; an option there is a value forgotten.
    for (int i = 1; i < list.size() && list.at(i) != QLatin1String("--"); ++i) {
        const QString &argument = list.at(i);
        // Matches the long form without "=", as "--title=x" carries its value with it.
        const bool takesValue = std::any_of(options.begin(), options.end(), [&argument](const QCommandLineOption &option) {
            return !option.valueName().isEmpty() && argument == QLatin1String("--") + option.names().constFirst();
        });
        if (!takesValue)
            continue;
        if (i + 1 == list.size())
            return usageError(command.name, argument.toStdString() + " needs a value");
        const QString &next = list.at(i + 1);
        // "--title --message" would otherwise store "--message" as the title. A text that really
        // reads like that can still be given as "--title=--message", as the message says.
        if (namesOption(options + QList<QCommandLineOption> {HelpOption}, next)) {
            return usageError(command.name, argument.toStdString() + " needs a value, not the option "
                                                + next.toStdString() + " (for that text write "
                                                + argument.toStdString() + "=" + next.toStdString() + ")");
        }
        // Steps over the value, so that it is not examined as an option in its turn.
        ++i;
    }

    QCommandLineParser parser;
    // "-user" is --user, and an unknown "-xyz" is named whole, as in the program's options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(HelpOption);
    parser.addOptions(options);
    if (!parser.parse(list))
        return usageError(command.name, parseError(parser, list));
    // Asking for help comes before the command's own checks, so it works with arguments missing.
    if (parser.isSet(HelpOption))
        return printHelp(commandHelp(command));
    // value gives the last one when an option is repeated. bytes turns a token back into the
    // argument as it was typed.
    for (const QCommandLineOption &option : options) {
        const QString name = option.names().constFirst();
        if (option.valueName().isEmpty())
            arguments.user = arguments.user || parser.isSet(name);
        else if (parser.isSet(name))
            arguments.values[name.toStdString()] = given.bytes(parser.value(name));
    }
    for (const QString &positional : parser.positionalArguments())
        arguments.positional.push_back(given.bytes(positional));
    return -1;
}

// The store library ignores a busy timeout it cannot use; say so once.
void warnOfIgnoredEnvironment()
{
    // An unset variable reads as an empty text, and BusyTimeout decides whether that is valid. The
    // number it settles on is named in the warning.
    const std::string text = qgetenv(BusyTimeout::Variable).toStdString();
    bool valid = true;
    const int used = BusyTimeout::fromText(text, valid);
    if (!valid)
        std::fprintf(stderr, "%s: warning: %s=%s is no number of milliseconds from 0 to %d; using %d\n", Program,
                     BusyTimeout::Variable, quoted(text).c_str(), BusyTimeout::MaximumMs, used);
}

} // namespace

int main(int argc, char **argv)
{
    restrictLibrarySearch();
    // Set before anything is printed, so that the version and help texts are covered as well.
    useByteExactOutput();
    const ParserArguments given(utf8Arguments(argc, argv));

    // Options before the command are the program's; the command's come after it.
    QCommandLineParser parser;
    // Parsing of options stops at the first argument that is none. In "add-flyer --user" the
    // option therefore comes back in positionalArguments and is left for parseCommandArguments.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({HelpOption, VersionOption});
    if (!parser.parse(given.list()))
        return usageError(std::string(), parseError(parser, given.list()));
    // The version wins when both options are given, and neither needs a command.
    if (parser.isSet(VersionOption))
        return finishOutput(printHelp(std::string(Program) + " " + NH_VERSION + "\n"));
    if (parser.isSet(HelpOption))
        return finishOutput(printHelp(programHelp()));
    QStringList rest = parser.positionalArguments();
    if (rest.isEmpty())
        return usageError(std::string(), "no command given");
    // Takes the command off the list; what remains still holds tokens, which is why given is
    // passed on with it.
    const std::string name = given.bytes(rest.takeFirst());
    const Command *command = findCommand(name);
    if (!command)
        return usageError(std::string(), "unknown command " + quoted(name));

    Arguments arguments;
    const int status = parseCommandArguments(*command, rest, given, arguments);
    // Either a usage error or the command's help has been printed. The help went to standard
    // output, so the status passes through finishOutput.
    if (status >= 0)
        return finishOutput(status);
    // The help command opens no store, so a warning about its timeout would be out of place.
    if (command->run != helpCommand)
        warnOfIgnoredEnvironment();
    return finishOutput(command->run(arguments));
}
