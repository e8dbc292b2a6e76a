// kex-settings: the settings store's command-line tool, built on the library.
// Arguments are taken as UTF-8 bytes; setting names pass through unchanged.

#include "commandline.h"
#include "stopwait.h"

#include "kexflyerrows.h"
#include "kexsettingswriter.h"

#include "accounthelpers.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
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

const char Usage[] =
    "Usage: kex-settings COMMAND [ARGUMENTS] [OPTIONS]\n"
    "\n"
    "Reads and changes the settings store named by KEX_SETTINGS_STORE\n"
    "(default: $XDG_DATA_HOME/kex/settings.db).\n"
    "\n"
    "Commands:\n"
    "  list [PREFIX]        print the names of all settings that begin with PREFIX, one a line\n"
    "  show NAME            print a table or setting as JSON\n"
    "  add-flyer [OPTIONS]  add one flyer row to \"NQ_HistoricalFlyers\", or with --user\n"
    "                       to \"NQ_HistoricalUserFlyers.\" and the current user's SID\n"
    "  import FILE          add the flyers of a JSON file: an array of objects with the\n"
    "                       keys of add-flyer's options (\"type\", \"importance\", \"title\",\n"
    "                       \"message\", \"time\", \"user\": true, \"sid\"), and optionally\n"
    "                       \"version\", \"familyId\", \"flags\", \"upstreamIdentifier\",\n"
    "                       \"closeButtonText\", \"actionButtonText\", \"actionButtonContext\",\n"
    "                       \"action\", \"userSid\"\n"
    "  delete NAME          delete a table or setting\n"
    "  watch NAME...        print the name of every change notification, one a line,\n"
    "                       until stopped\n"
    "  policy deny-elevation [on|off]\n"
    "                       show or set the store's policy that refuses elevated sessions\n"
    "\n"
    "Options of add-flyer:\n"
    "  --user               the current user's table\n"
    "  --sid SID            that user's table (an administrator session)\n"
    "  --type N             flyer type (default 2000)\n"
    "  --importance N       importance (default 2)\n"
    "  --title TEXT         title (default empty)\n"
    "  --message TEXT       body text (default empty)\n"
    "  --time ISO8601       the flyer's time, stored as given (default now)\n"
    "\n"
    "  -h, --help           show this text\n"
    "\n"
    "Changes to machine-wide settings open an administrator session, changes to\n"
    "the user's own settings a user session. On failure the library's code and\n"
    "description are printed and the exit status is 1; usage errors exit with 2.\n";

struct Arguments
{
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    bool user = false;
};

int usageError(const std::string &message)
{
    std::fprintf(stderr, "kex-settings: %s\nTry 'kex-settings --help'.\n", message.c_str());
    return 2;
}

int failure(const std::string &what, int32_t code)
{
    std::fprintf(stderr, "kex-settings: %s: error %d: %s\n", what.c_str(), static_cast<int>(code),
                 KEXSettingsGetErrorDescription(code));
    return 1;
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

std::u16string nowIso8601()
{
    const QDateTime now = QDateTime::currentDateTime();
    return utf16(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate));
}

// The session a change of name needs: the user's own settings take a user session.
int32_t sessionKindFor(const std::string &name)
{
    const std::string own = "." + currentUserSid();
    const bool isOwn = own.size() > 1 && name.size() > own.size()
                       && name.compare(name.size() - own.size(), own.size(), own) == 0;
    return isOwn ? 0 : 1;
}

// A store session, closed when it goes.
class Session
{
public:
    int32_t open(int32_t kind)
    {
        const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
        return kind == 0 ? KEXSettingsInitialize(&init, &m_handle)
                         : KEXSettingsInitializeAdminSettings(&init, &m_handle);
    }
    ~Session()
    {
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
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

int listCommand(const Arguments &arguments)
{
    if (arguments.positional.size() > 1)
        return usageError("list takes at most one prefix");
    const std::string prefix = arguments.positional.empty() ? std::string() : arguments.positional[0];
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    KEXHandle enumeration = 0;
    if ((result = KEXSettingsEnumerateSettings(session.handle(), prefix.c_str(), &enumeration)) != KEX_OK)
        return failure("listing", result);
    while (const char *name = KEXSettingsGetNextSettingName(enumeration)) {
        std::fputs(name, stdout);
        std::fputc('\n', stdout);
    }
    KEXSettingsCloseEnumeration(enumeration);
    return 0;
}

int32_t readCell(KEXHandle table, uint32_t row, uint32_t column, int32_t type, QJsonValue &cell)
{
    uint32_t size = 0;
    int32_t result = KEXSettingsTableGetValue(table, row, column, type, nullptr, &size);
    if (result != KEX_OK)
        return result;
    QByteArray bytes(static_cast<int>(size), '\0');
    if (size != 0 && (result = KEXSettingsTableGetValue(table, row, column, type, bytes.data(), &size)) != KEX_OK)
        return result;
    switch (type) {
    case KEX_TYPE_INT32: {
        int32_t value;
        std::memcpy(&value, bytes.constData(), sizeof value);
        cell = value;
        break;
    }
    case KEX_TYPE_UINT32: {
        uint32_t value;
        std::memcpy(&value, bytes.constData(), sizeof value);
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
        cell = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()),
                                  static_cast<int>(size / 2) - 1);
        break;
    default:
        cell = QString::fromLatin1(bytes.toBase64());
        break;
    }
    return KEX_OK;
}

int showCommand(const Arguments &arguments)
{
    if (arguments.positional.size() != 1)
        return usageError("show takes one name");
    const std::string &name = arguments.positional[0];
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    int32_t kind = 0;
    if ((result = KEXSettingsGetSettingKind(session.handle(), name.c_str(), &kind)) != KEX_OK)
        return failure("showing " + name, result);
    KEXHandle table = 0;
    if ((result = KEXSettingsGetTable(session.handle(), name.c_str(), &table)) != KEX_OK)
        return failure("showing " + name, result);

    uint32_t rows = 0;
    uint32_t columns = 0;
    KEXSettingsTableGetDimensions(table, &rows, &columns);
    std::vector<int32_t> types(columns);
    QJsonArray typeList;
    for (uint32_t column = 0; column < columns; ++column) {
        KEXSettingsTableGetColumnType(table, column, &types[column]);
        typeList.append(types[column]);
    }
    QJsonArray rowList;
    for (uint32_t row = 0; row < rows && result == KEX_OK; ++row) {
        QJsonArray cells;
        for (uint32_t column = 0; column < columns && result == KEX_OK; ++column) {
            QJsonValue cell;
            result = readCell(table, row, column, types[column], cell);
            cells.append(cell);
        }
        rowList.append(cells);
    }
    KEXSettingsTableDelete(table);
    if (result != KEX_OK)
        return failure("showing " + name, result);

    QJsonObject shown {{"name", QString::fromUtf8(name.c_str())}};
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
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    return 0;
}

// Adds the flyers of every table in one transaction (all or nothing), with
// the session the tables need: an administrator session unless all are the
// user's own.
int addFlyers(const std::vector<KexFlyerRows::TableFlyers> &tables)
{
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
    for (const auto &table : tables)
        std::printf("%s: %zu row%s added\n", table.table.c_str(), table.flyers.size(),
                    table.flyers.size() == 1 ? "" : "s");
    return 0;
}

std::string flyerTable(bool user, const std::string &sid)
{
    if (!sid.empty())
        return KexFlyerRows::UserTablePrefix + sid;
    if (user)
        return KexFlyerRows::UserTablePrefix + currentUserSid();
    return KexFlyerRows::CommonTable;
}

int addFlyerCommand(const Arguments &arguments)
{
    if (!arguments.positional.empty())
        return usageError("add-flyer takes options only");
    KexFlyerRows::Flyer flyer;
    for (const auto &option : {std::make_pair("type", &flyer.type), std::make_pair("importance", &flyer.importance)}) {
        const auto found = arguments.values.find(option.first);
        if (found != arguments.values.end() && !parseInt(found->second, *option.second))
            return usageError(std::string("--") + option.first + " needs a 32-bit integer");
    }
    auto text = [&arguments](const char *key, std::u16string fallback) {
        const auto found = arguments.values.find(key);
        return found == arguments.values.end() ? fallback : utf16(found->second);
    };
    const auto sid = arguments.values.find("sid");
    if (sid != arguments.values.end() && sid->second.empty())
        return usageError("--sid needs a SID text");
    const std::string sidText = sid == arguments.values.end() ? std::string() : sid->second;
    flyer.title = text("title", u"");
    flyer.message = text("message", u"");
    flyer.timestamp = text("time", nowIso8601());
    flyer.userSid = utf16(sidText.empty() ? currentUserSid() : sidText);
    return addFlyers({{flyerTable(arguments.user, sidText), {flyer}}});
}

// Reads one flyer object of an import file; false with a message when a key has the wrong type.
bool readFlyer(const QJsonObject &object, KexFlyerRows::Flyer &flyer, std::string &table, std::string &error)
{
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
    const std::string sid = object.value("sid").toString().toStdString();
    table = flyerTable(user.toBool(), sid);
    if (!object.contains("time"))
        flyer.timestamp = nowIso8601();
    if (!object.contains("userSid"))
        flyer.userSid = utf16(sid.empty() ? currentUserSid() : sid);
    return true;
}

int importCommand(const Arguments &arguments)
{
    if (arguments.positional.size() != 1)
        return usageError("import takes one file");
    const std::string &path = arguments.positional[0];
    QFile file(QString::fromUtf8(path.c_str()));
    // Only a regular file: opening a FIFO or a device could wait forever.
    if (!QFileInfo(file).isFile()) {
        std::fprintf(stderr, "kex-settings: import: %s is not a regular file\n", path.c_str());
        return 1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kex-settings: import: cannot read %s\n", path.c_str());
        return 1;
    }
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        std::fprintf(stderr, "kex-settings: import: %s is not a JSON array of flyers%s%s\n", path.c_str(),
                     parseError.error != QJsonParseError::NoError ? ": " : "",
                     qPrintable(parseError.errorString()));
        return 1;
    }

    // Tables in the order they first appear, all written in one transaction.
    std::vector<KexFlyerRows::TableFlyers> groups;
    const QJsonArray flyers = document.array();
    for (int index = 0; index < flyers.size(); ++index) {
        KexFlyerRows::Flyer flyer;
        std::string table;
        std::string error = "not an object";
        if (!flyers[index].isObject() || !readFlyer(flyers[index].toObject(), flyer, table, error)) {
            std::fprintf(stderr, "kex-settings: import: %s: flyer %d: %s\n", path.c_str(), index, error.c_str());
            return 1;
        }
        auto group = groups.begin();
        while (group != groups.end() && group->table != table)
            ++group;
        if (group == groups.end())
            group = groups.insert(groups.end(), {table, {}});
        group->flyers.push_back(flyer);
    }
    return addFlyers(groups);
}

int deleteCommand(const Arguments &arguments)
{
    if (arguments.positional.size() != 1)
        return usageError("delete takes one name");
    const std::string &name = arguments.positional[0];
    Session session;
    int32_t result = session.open(sessionKindFor(name));
    if (result != KEX_OK)
        return failure("opening the store", result);
    if ((result = KEXSettingsDelete(session.handle(), name.c_str())) != KEX_OK)
        return failure("deleting " + name, result);
    return 0;
}

std::mutex outputMutex;

void KEX_SETTINGS_CALL printChange(const char *name, void *)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs(name, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int watchCommand(const Arguments &arguments)
{
    if (arguments.positional.empty())
        return usageError("watch takes one or more names");
    blockStopRequests();
    Session session;
    int32_t result = session.open(0);
    if (result != KEX_OK)
        return failure("opening the store", result);
    const KEXHandle notifications = KEXSettingsInitNotifications(session.handle());
    if (!notifications)
        return failure("starting notifications", KEX_ERROR_GENERAL);
    for (const std::string &name : arguments.positional) {
        result = KEXSettingsRegisterChangeNotificationCallbackExt(notifications, name.c_str(), printChange, nullptr);
        if (result != KEX_OK && result != KEX_ERROR_ALREADY_EXISTS) {
            KEXSettingsUninitNotifications(notifications);
            return failure("watching " + name, result);
        }
    }
    {
        std::lock_guard<std::mutex> lock(outputMutex);
        std::fprintf(stderr, "kex-settings: watching %zu setting%s\n", arguments.positional.size(),
                     arguments.positional.size() == 1 ? "" : "s");
        std::fflush(stderr);
    }
    waitForStopRequest();
    for (const std::string &name : arguments.positional)
        KEXSettingsUnRegisterChangeNotificationCallback(notifications, name.c_str());
    KEXSettingsUninitNotifications(notifications);
    return 0;
}

int policyCommand(const Arguments &arguments)
{
    if (arguments.positional.empty() || arguments.positional.size() > 2
        || arguments.positional[0] != KEX_POLICY_DENY_ELEVATION)
        return usageError("policy takes \"deny-elevation\" and optionally on or off");
    Session session;
    if (arguments.positional.size() == 1) {
        int32_t result = session.open(0);
        if (result != KEX_OK)
            return failure("opening the store", result);
        int32_t value = 0;
        if ((result = KEXSettingsGetPolicy(session.handle(), KEX_POLICY_DENY_ELEVATION, &value)) != KEX_OK)
            return failure("reading the policy", result);
        std::printf("%s %s\n", KEX_POLICY_DENY_ELEVATION, value ? "on" : "off");
        return 0;
    }
    const std::string &state = arguments.positional[1];
    if (state != "on" && state != "off")
        return usageError("policy deny-elevation takes on or off");
    int32_t result = session.open(1);
    if (result != KEX_OK)
        return failure("opening the store", result);
    if ((result = KEXSettingsSetPolicy(session.handle(), KEX_POLICY_DENY_ELEVATION, state == "on")) != KEX_OK)
        return failure("setting the policy", result);
    return 0;
}

const char *const ValueOptions[] = {"sid", "type", "importance", "title", "message", "time"};

// Splits the arguments into positional ones and options; the status to exit with, or -1 to go on.
int parseArguments(const std::vector<std::string> &argv, Arguments &arguments)
{
    const size_t argc = argv.size();
    bool optionsEnd = false;
    for (size_t i = 1; i < argc; ++i) {
        const std::string &argument = argv[i];
        if (optionsEnd || argument.size() < 2 || argument.compare(0, 1, "-") != 0) {
            arguments.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "-h" || argument == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (argument == "--user") {
            arguments.user = true;
        } else {
            const auto equals = argument.find('=');
            const std::string key = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            bool known = argument.compare(0, 2, "--") == 0;
            known = known && std::find(std::begin(ValueOptions), std::end(ValueOptions), key) != std::end(ValueOptions);
            if (!known)
                return usageError("unknown option " + argument);
            if (equals != std::string::npos) {
                arguments.values[key] = argument.substr(equals + 1);
            } else if (i + 1 < argc) {
                arguments.values[key] = argv[++i];
            } else {
                return usageError("--" + key + " needs a value");
            }
        }
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    useByteExactOutput();
    Arguments arguments;
    const int status = parseArguments(utf8Arguments(argc, argv), arguments);
    if (status >= 0)
        return status;
    if (arguments.positional.empty())
        return usageError("no command given");
    const std::string command = arguments.positional.front();
    arguments.positional.erase(arguments.positional.begin());
    if (command != "add-flyer" && (arguments.user || !arguments.values.empty()))
        return usageError("options are for add-flyer only");

    using Command = int (*)(const Arguments &);
    const std::map<std::string, Command> commands = {
        {"list", listCommand},     {"show", showCommand},     {"add-flyer", addFlyerCommand},
        {"import", importCommand}, {"delete", deleteCommand}, {"watch", watchCommand},
        {"policy", policyCommand}};
    const auto found = commands.find(command);
    if (found == commands.end())
        return usageError("unknown command " + command);
    return found->second(arguments);
}
