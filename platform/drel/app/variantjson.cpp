// SPDX-License-Identifier: MIT
#include "variantjson.h"

#include "variableidentifier.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTime>
#include <QUrl>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Converts between QVariant and JSON in three ways: variantToJson builds a QJsonValue tree,
// appendJson writes text straight into a byte array, and jsonToVariant parses text back. The two
// output paths follow the same rules in separate code, so a change in variantToJson usually has to
// be repeated in JsonWriter, which calls variantToJson only for types it has no case for.
// isoDateTimeText holds the date-time rules, and JsonWriter writes the common dates by itself in
// the same form. Containers are converted recursively, and no state is kept between calls.
template<typename Map>
QJsonObject mapToJson(const Map &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), variantToJson(it.value()));
    return object;
}

// Recursive reader behind jsonToVariant. It is no exact inverse of variantToJson: date-times and
// identifiers come back as plain strings, and a QVariantMap comes back as a QVariantHash.
QVariant jsonValueToVariant(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double:
        return json.toVariant(); // qlonglong for integers, else double
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : json.toArray())
            list.append(jsonValueToVariant(element));
        return list;
    }
    case QJsonValue::Object: {
        QVariantHash hash;
        const QJsonObject object = json.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            hash.insert(it.key(), jsonValueToVariant(it.value()));
        return hash;
    }
    // A null inside an array still becomes an element, an invalid QVariant, so [1,null,3] gives a
    // list of three and later elements keep their positions.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

} // namespace

QString isoDateTimeText(const QDateTime &dateTime)
{
    // Callers test this result with isNull to write a JSON null, so it must be a null string and
    // not just an empty one.
    if (!dateTime.isValid())
        return QString();
    // A zero millisecond part is left out: 12:30:05 stays as it is, while 40 ms more gives
    // 12:30:05.040.
    const Qt::DateFormat format = dateTime.time().msec() ? Qt::ISODateWithMs : Qt::ISODate;
    // Qt writes no offset for a local time: it is written as the fixed offset it has
    // (a zero offset turns into UTC, written Z).
    if (dateTime.timeSpec() == Qt::LocalTime)
        return dateTime.toOffsetFromUtc(dateTime.offsetFromUtc()).toString(format);
    return dateTime.toString(format);
}

QJsonValue variantToJson(const QVariant &value)
{
    const int type = value.userType();
    // The id of a registered custom type is known only at run time, so it cannot be a case label
    // below.
    if (type == qMetaTypeId<VariableIdentifier>())
        return value.value<VariableIdentifier>().toString();
    switch (type) {
    case QMetaType::UnknownType:
        return QJsonValue::Null;
    case QMetaType::QDateTime: {
        const QString text = isoDateTimeText(value.toDateTime());
        return text.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    }
    case QMetaType::QDate: {
        // An invalid date would format as an empty string; null keeps it apart from real text.
        const QDate date = value.toDate();
        return date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
    }
    case QMetaType::QTime: {
        const QTime time = value.toTime();
        if (!time.isValid())
            return QJsonValue::Null;
        return time.toString(time.msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    // Qt's own conversion of containers would convert their elements by its
    // rules, not these.
    case QMetaType::QVariantMap:
        return mapToJson(value.toMap());
    case QMetaType::QVariantHash:
        return mapToJson(value.toHash());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(variantToJson(element));
        return array;
    }
    default:
        break;
    }
    // The remaining types, such as numbers, booleans, strings and string lists, follow Qt's own
    // conversion.
    return QJsonValue::fromVariant(value);
}

namespace {

// JSON text in QJsonDocument's compact form, written directly: through
// QJsonDocument, printing 10,000 history entries took 768 M instructions,
// twice the rebuild and three fifths of the whole drel-host --print
// (instruction counts); this writer takes 97 M.
class JsonWriter
{
public:
    explicit JsonWriter(QByteArray &out)
        : m_out(out)
    {
    }

    // Appends exactly one complete JSON value with no separator around it; the loops over lists
    // and maps place the commas. It calls itself for list elements and, through writeObject, for
    // map values.
    void write(const QVariant &value)
    {
        const int type = value.userType();
        switch (type) {
        case QMetaType::UnknownType:
            m_out.append("null", 4);
            return;
        case QMetaType::Bool:
            if (value.toBool())
                m_out.append("true", 4);
            else
                m_out.append("false", 5);
            return;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            // QJsonValue brings the six numeric types into one form, the same that variantToJson
            // gives for them.
            writeNumber(QJsonValue::fromVariant(value));
            return;
        case QMetaType::QString:
            // constData points at the stored object, so this reads it without a copy. The cast is
            // valid only because the case label has confirmed the exact type; the same holds for
            // the casts below.
            writeString(*static_cast<const QString *>(value.constData()));
            return;
        case QMetaType::QDateTime:
            writeDateTime(*static_cast<const QDateTime *>(value.constData()));
            return;
        case QMetaType::QVariantList: {
            const QVariantList &list = *static_cast<const QVariantList *>(value.constData());
            m_out.append('[');
            for (int i = 0; i < list.size(); ++i) {
                if (i > 0)
                    m_out.append(',');
                write(list.at(i));
            }
            m_out.append(']');
            return;
        }
        case QMetaType::QVariantHash:
            writeObject(*static_cast<const QVariantHash *>(value.constData()));
            return;
        case QMetaType::QVariantMap:
            writeObject(*static_cast<const QVariantMap *>(value.constData()));
            return;
        default:
            break;
        }
        if (type == qMetaTypeId<VariableIdentifier>()) {
            writeString(value.value<VariableIdentifier>().toString());
            return;
        }
        // Anything else as Qt writes its JSON form, inside an array (which
        // writes any value) without the brackets.
        const QByteArray text = QJsonDocument(QJsonArray{variantToJson(value)}).toJson(QJsonDocument::Compact);
        // Leaves off the first and last byte: a QDate arrives as ["2024-05-01"], 14 bytes, and 12
        // bytes are appended, quotes included.
        m_out.append(text.constData() + 1, text.size() - 2);
    }

private:
    // isoDateTimeText's text, its digits written here: QDateTime::toString
    // formats each number through a printf of its own, which took three fifths
    // of printing a history list.
    void writeDateTime(const QDateTime &dateTime)
    {
        const Qt::TimeSpec spec = dateTime.timeSpec();
        const QDate date = dateTime.date();
        // The digit writer below handles valid dates with a year of up to four digits in three
        // time specs. The rest, such as a named time zone or the year 10000, go through
        // isoDateTimeText, whose null string for an invalid date becomes a JSON null.
        if (!dateTime.isValid() || (spec != Qt::UTC && spec != Qt::LocalTime && spec != Qt::OffsetFromUTC)
            || date.year() < 1 || date.year() > 9999) {
            const QString text = isoDateTimeText(dateTime);
            if (text.isNull())
                m_out.append("null", 4);
            else
                writeString(text);
            return;
        }
        const QTime time = dateTime.time();
        // In seconds. A local time gets the offset in force at its own date, so summer and winter
        // entries can differ.
        const int offset = spec == Qt::UTC ? 0 : dateTime.offsetFromUtc();
        // The longest text takes 31 bytes: 2 quotes, 19 for date and time, 4 for milliseconds and
        // 6 for the offset.
        char text[40];
        char *cursor = text;
        // Writes number right to left in exactly count places, padded with zeros: digits(7, 2)
        // gives 07. The number must not be negative, and digits beyond count would be lost.
        const auto digits = [&cursor](int number, int count) {
            for (int i = count - 1; i >= 0; --i, number /= 10)
                cursor[i] = char('0' + number % 10);
            cursor += count;
        };
        *cursor++ = '"';
        digits(date.year(), 4);
        *cursor++ = '-';
        digits(date.month(), 2);
        *cursor++ = '-';
        digits(date.day(), 2);
        *cursor++ = 'T';
        digits(time.hour(), 2);
        *cursor++ = ':';
        digits(time.minute(), 2);
        *cursor++ = ':';
        digits(time.second(), 2);
        if (time.msec()) {
            *cursor++ = '.';
            digits(time.msec(), 3);
        }
        // This includes a local time whose offset is zero at that date; it gets Z, as in
        // isoDateTimeText.
        if (offset == 0) {
            *cursor++ = 'Z';
        } else {
            *cursor++ = offset < 0 ? '-' : '+';
            // The sign is already written, and a negative remainder would give wrong characters,
            // hence qAbs. For -12600 seconds the hours are 12600 / 3600 = 3 and the minutes 210 %
            // 60 = 30, so the text is -03:30.
            digits(qAbs(offset) / 3600, 2);
            *cursor++ = ':';
            digits(qAbs(offset) / 60 % 60, 2);
        }
        *cursor++ = '"';
        m_out.append(text, int(cursor - text));
    }

    void writeNumber(const QJsonValue &number)
    {
        // A value that QJsonValue did not keep as a number ends up as null.
        if (number.isDouble()) {
            // As Qt's writer: whole numbers that a 64-bit integer holds in full digits.
            const double d = number.toDouble();
            // The limit is 2 to the power 64: 3000000000.0 is written in full digits, while 1e20
            // is too large and gets an exponent.
            const bool whole = std::abs(d) < 18446744073709551616.0 && d == std::trunc(d);
            m_out.append(QByteArray::number(d, whole ? 'f' : 'g', QLocale::FloatingPointShortest));
        }
        else
            m_out.append("null", 4);
    }

    // Keys in QJsonObject's order; for equal keys (a multi-map) the value
    // that QJsonObject keeps, the last one inserted there.
    template<typename Map>
    void writeObject(const Map &map)
    {
        // Sorting iterators avoids copying keys and values; they stay valid because map is not
        // changed here.
        std::vector<typename Map::const_iterator> entries;
        entries.reserve(size_t(map.size()));
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            entries.push_back(it);
        // The sort must be stable: equal keys then keep the iteration order in which mapToJson
        // inserts them, so the last of a run is the value that its inserts leave.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto &a, const auto &b) { return a.key() < b.key(); });
        m_out.append('{');
        bool first = true;
        for (size_t i = 0; i < entries.size(); ++i) {
            // Skips all but the last of a run of equal keys: for a, a, b the entry at index 0 is
            // dropped and those at 1 and 2 are written.
            if (i + 1 < entries.size() && entries[i + 1].key() == entries[i].key())
                continue;
            // Index 0 may have been skipped, so testing i > 0 instead could put a comma right
            // after the brace.
            if (!first)
                m_out.append(',');
            first = false;
            writeString(entries[i].key());
            m_out.append(':');
            write(entries[i].value());
        }
        m_out.append('}');
    }

    // Writes the text as quoted UTF-8 through a raw pointer: room for the worst case is made
    // first, and the unused rest is cut off at the end.
    void writeString(const QString &text)
    {
        static const char hex[] = "0123456789abcdef";
        const ushort *at = text.utf16();
        const ushort *const end = at + text.size();
        // Each unit takes at most 6 bytes (an escape); quotes around.
        const int start = m_out.size();
        m_out.resize(start + 6 * text.size() + 2);
        // Taken after the resize, which may move the buffer; m_out must not be resized again until
        // the closing quote is written.
        char *cursor = m_out.data() + start;
        *cursor++ = '"';
        while (at != end) {
            const ushort u = *at++;
            // JSON requires escapes only for the quote, the backslash and units below 0x20, so
            // 0x7f also goes out as it is.
            if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
                *cursor++ = char(u);
                continue;
            }
            if (u < 0x80) {
                *cursor++ = '\\';
                switch (u) {
                case '"':
                    *cursor++ = '"';
                    break;
                case '\\':
                    *cursor++ = '\\';
                    break;
                case '\b':
                    *cursor++ = 'b';
                    break;
                case '\f':
                    *cursor++ = 'f';
                    break;
                case '\n':
                    *cursor++ = 'n';
                    break;
                case '\r':
                    *cursor++ = 'r';
                    break;
                case '\t':
                    *cursor++ = 't';
                    break;
                // Control characters without a short escape. The value is below 0x20, so the first
                // two hex digits are zero: 0x1f becomes a backslash and u001f.
                default:
                    *cursor++ = 'u';
                    *cursor++ = '0';
                    *cursor++ = '0';
                    *cursor++ = hex[u >> 4];
                    *cursor++ = hex[u & 0xf];
                    break;
                }
            } else if (u < 0x800) {
                *cursor++ = char(0xc0 | (u >> 6));
                *cursor++ = char(0x80 | (u & 0x3f));
            } else if (QChar::isHighSurrogate(u) && at != end && QChar::isLowSurrogate(*at)) {
                // Consumes the second unit of the pair as well: D83D and DE00 combine to 1F600,
                // written as F0 9F 98 80. A high surrogate at the very end of the text takes the
                // escape branch instead.
                const uint code = QChar::surrogateToUcs4(u, *at++);
                *cursor++ = char(0xf0 | (code >> 18));
                *cursor++ = char(0x80 | ((code >> 12) & 0x3f));
                *cursor++ = char(0x80 | ((code >> 6) & 0x3f));
                *cursor++ = char(0x80 | (code & 0x3f));
            } else if (QChar::isSurrogate(u)) {
                // A lone surrogate has no UTF-8 form: escaped, as Qt does.
                *cursor++ = '\\';
                *cursor++ = 'u';
                *cursor++ = hex[u >> 12];
                *cursor++ = hex[(u >> 8) & 0xf];
                *cursor++ = hex[(u >> 4) & 0xf];
                *cursor++ = hex[u & 0xf];
            } else {
                *cursor++ = char(0xe0 | (u >> 12));
                *cursor++ = char(0x80 | ((u >> 6) & 0x3f));
                *cursor++ = char(0x80 | (u & 0x3f));
            }
        }
        *cursor++ = '"';
        // The length counts from the start of the buffer, so earlier output is kept. For the text
        // ab, 14 bytes were added and 4 remain.
        m_out.resize(int(cursor - m_out.constData()));
    }

    // Not owned: the array must outlive the writer.
    QByteArray &m_out;
};

} // namespace

// What out already holds is kept, so a caller can join several values with separators of its own.
void appendJson(const QVariant &value, QByteArray &out)
{
    JsonWriter(out).write(value);
}

bool jsonToVariant(const QString &text, QVariant &value)
{
    // QJsonDocument reads only arrays and objects: wrap the value in an array
    // and insist on exactly one element.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + ']', &error);
    // The count catches text that is valid only inside the brackets: 1,2 parses as two elements
    // and empty text as none, and both are refused.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return false;
    value = jsonValueToVariant(document.array().first());
    return true;
}
