// SPDX-License-Identifier: MIT
#include "kexsettingstable.h"

#include "kexsettingsapi.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

class KEXSettingsTablePrivate
{
public:
    KEXHandle handle = 0;
};

namespace {

constexpr int typeNotReadable = 1000000;

// Keeps the type codes the store defines; anything else is not a type.
int mapColumnType(int32_t type)
{
    switch (type) {
    case KEX_TYPE_INT32:
    case KEX_TYPE_UINT32:
    case KEX_TYPE_INT64:
    case KEX_TYPE_TEXT:
    case KEX_TYPE_BINARY:
    case KEX_TYPE_DOUBLE:
    case typeNotReadable:
        return type;
    default:
        return typeNotReadable;
    }
}

// The QVariant type a column's cells take in a converted table; Invalid when not readable.
QVariant::Type cellTypeOf(int columnType)
{
    switch (columnType) {
    case KEX_TYPE_INT32:
        return QVariant::Int;
    case KEX_TYPE_UINT32:
        return QVariant::UInt;
    case KEX_TYPE_TEXT:
        return QVariant::String;
    case KEX_TYPE_BINARY:
        return QVariant::ByteArray;
    default:
        return QVariant::Invalid;
    }
}

// Values beyond what a QString or QByteArray can hold would overflow the buffer's size.
constexpr uint32_t maxValueBytes = uint32_t(std::numeric_limits<int>::max() / 2);

// The most elements a QList holds: its storage size in bytes is an int. A
// table claiming more rows or columns cannot be converted.
constexpr uint32_t maxListLength = uint32_t((std::numeric_limits<int>::max() - 64) / int(sizeof(void *)));

// What is reserved ahead of reading: a table's dimensions are only a claim
// until its cells have been read.
constexpr int reserveLimit = 1 << 16;
constexpr int cellReserveLimit = 1 << 20;

// Success, the code of nearly every call, without the table's look-up.
int mapCode(int32_t code)
{
    return code == KEX_OK ? KEXSettingsResult::Success : KEXSettings::mapLibraryCode(code);
}

int readInt(KEXHandle table, int row, int column, int32_t valueType, void *value)
{
    uint32_t size = 4;
    return mapCode(KEXSettingsTableGetValue(table, uint32_t(row), uint32_t(column), valueType, value, &size));
}

// The texts of a table read one after the other: the first `used` units of
// `units`; the rest is room for the next text.
struct TextBuffer
{
    std::vector<KEXSettingsCells::Unit> units;
    size_t used = 0;

    // At least `count` units of room after the used ones, not zeroed.
    char16_t *room(size_t count)
    {
        if (units.size() - used < count)
            units.resize(std::max(used + count, units.size() + units.size() / 2));
        return &units.data()[used].value;
    }
};

// The text's units and its length (-1 for a null text) from the byte size
// the library reported with its NUL unit.
void noteText(TextBuffer &texts, uint32_t size, size_t &start, int &length)
{
    const size_t units = size / 2;
    start = texts.used;
    length = units == 0 ? -1 : int(units) - 1;
    if (units >= 2)
        texts.used += units - 1;
}

// Reads a text cell into the end of texts: asks for the byte size (with its
// NUL unit), then reads into size / 2 + 1 zeroed units (as for a text of its
// own, its terminator included); the text is the first size / 2 - 1 units,
// from start, length of them (-1 for a null text). texts is left as it was
// on failure. Always inlined: called once per text cell of a table, and
// toCells's loop spent 30 % more instructions on a call of it (callgrind).
Q_ALWAYS_INLINE int appendText(KEXHandle table, int row, int column, TextBuffer &texts, size_t &start, int &length)
{
    uint32_t size = 0;
    int code = mapCode(KEXSettingsTableGetValue(table, uint32_t(row), uint32_t(column), KEX_TYPE_TEXT, nullptr, &size));
    if (code != KEXSettingsResult::Success)
        return code;
    if (size > maxValueBytes)
        return KEXSettingsResult::GeneralFailure;
    const size_t units = size / 2;
    if (units < 2) {
        char16_t terminator[2] = {0, 0};
        code = mapCode(KEXSettingsTableGetValue(table, uint32_t(row), uint32_t(column), KEX_TYPE_TEXT, terminator, &size));
        if (code == KEXSettingsResult::Success)
            noteText(texts, uint32_t(units * 2), start, length);
        return code;
    }
    char16_t *buffer = texts.room(units + 1);
    std::memset(buffer, 0, (units + 1) * sizeof(char16_t));
    code = mapCode(KEXSettingsTableGetValue(table, uint32_t(row), uint32_t(column), KEX_TYPE_TEXT, buffer, &size));
    if (code != KEXSettingsResult::Success)
        return code;
    noteText(texts, uint32_t(units * 2), start, length);
    return KEXSettingsResult::Success;
}

// appendText into a text of its own.
int readText(KEXHandle table, int row, int column, QString &text)
{
    TextBuffer texts;
    size_t start = 0;
    int length = -1;
    const int code = appendText(table, row, column, texts, start, length);
    if (code != KEXSettingsResult::Success)
        return code;
    if (length < 0)
        text = QString();
    else if (length == 0)
        text = QString(QLatin1String(""));
    else
        text = QString(reinterpret_cast<const QChar *>(&texts.units[start].value), length);
    return KEXSettingsResult::Success;
}

int readBinary(KEXHandle table, int row, int column, QByteArray &bytes)
{
    uint32_t size = 0;
    int code = mapCode(KEXSettingsTableGetValue(table, uint32_t(row), uint32_t(column), KEX_TYPE_BINARY, nullptr, &size));
    if (code != KEXSettingsResult::Success)
        return code;
    if (size > maxValueBytes)
        return KEXSettingsResult::GeneralFailure;
    bytes.clear();
    if (size == 0)
        return KEXSettingsResult::Success;
    bytes.resize(int(size));
    return mapCode(KEXSettingsTableGetValue(table, uint32_t(row), uint32_t(column), KEX_TYPE_BINARY, bytes.data(), &size));
}

} // namespace

KEXSettingsTable::KEXSettingsTable(std::uintptr_t handle)
    : d(new KEXSettingsTablePrivate)
{
    d->handle = handle;
}

KEXSettingsTable::~KEXSettingsTable()
{
    if (d->handle) {
        KEXSettingsTableDelete(d->handle);
        d->handle = 0;
    }
}

int KEXSettingsTable::dimensions(QSize &size)
{
    uint32_t rows = 0;
    uint32_t columns = 0;
    int code = mapCode(KEXSettingsTableGetDimensions(d->handle, &rows, &columns));
    // A QSize holds ints; larger dimensions would turn negative.
    const uint32_t intLimit = uint32_t(std::numeric_limits<int>::max());
    if (code == KEXSettingsResult::Success && (rows > intLimit || columns > intLimit))
        code = KEXSettingsResult::GeneralFailure;
    if (setLastError(code) == KEXSettingsResult::Success)
        size = QSize(int(columns), int(rows));
    return code;
}

int KEXSettingsTable::columnType(int column, int &type)
{
    int32_t reported = typeNotReadable;
    const int code = setLastError(mapCode(KEXSettingsTableGetColumnType(d->handle, uint32_t(column), &reported)));
    if (code == KEXSettingsResult::Success)
        type = mapColumnType(reported);
    return code;
}

int KEXSettingsTable::value(int column, int row, QVariant &cell)
{
    const KEXHandle table = d->handle;
    int code = KEXSettingsResult::UnsupportedValueType;
    // setValue reuses the cell's storage when the type stays the same.
    switch (cell.userType()) {
    case QMetaType::Int: {
        int32_t number = 0;
        code = readInt(table, row, column, KEX_TYPE_INT32, &number);
        if (code == KEXSettingsResult::Success)
            cell.setValue(int(number));
        break;
    }
    case QMetaType::UInt: {
        uint32_t number = 0;
        code = readInt(table, row, column, KEX_TYPE_UINT32, &number);
        if (code == KEXSettingsResult::Success)
            cell.setValue(uint(number));
        break;
    }
    case QMetaType::Bool: {
        int32_t number = 0;
        code = readInt(table, row, column, KEX_TYPE_INT32, &number);
        if (code == KEXSettingsResult::Success)
            cell.setValue(number != 0);
        break;
    }
    case QMetaType::QString: {
        QString text;
        code = readText(table, row, column, text);
        if (code == KEXSettingsResult::Success)
            cell.setValue(text);
        break;
    }
    case QMetaType::QDateTime: {
        QString text;
        code = readText(table, row, column, text);
        if (code == KEXSettingsResult::Success)
            cell.setValue(QDateTime::fromString(text, Qt::ISODate));
        break;
    }
    case QMetaType::QByteArray: {
        QByteArray bytes;
        code = readBinary(table, row, column, bytes);
        if (code == KEXSettingsResult::Success)
            cell.setValue(bytes);
        break;
    }
    default:
        break;
    }
    return setLastError(code);
}

QStringView KEXSettingsCells::textView(int row, int column) const
{
    const Cell &c = at(row, column);
    if (c.textLength < 0)
        return QStringView();
    // An empty text is an empty view that is not null.
    static const char16_t empty = 0;
    return c.textLength == 0 ? QStringView(&empty, 0) : QStringView(textData(size_t(c.value)), c.textLength);
}

QString KEXSettingsCells::text(int row, int column) const
{
    const Cell &c = at(row, column);
    if (c.textLength < 0)
        return QString();
    if (c.textLength == 0)
        return QString(QLatin1String(""));
    return QString(reinterpret_cast<const QChar *>(textData(size_t(c.value))), c.textLength);
}

QVariant KEXSettingsCells::cell(int row, int column) const
{
    const Cell &c = at(row, column);
    switch (cellType(column)) {
    case QVariant::Int:
        return QVariant(int(c.value));
    case QVariant::UInt:
        return QVariant(uint(c.value));
    case QVariant::String:
        return QVariant(text(row, column));
    default:
        return QVariant(m_bytes[size_t(c.value)]);
    }
}

QVariantList KEXSettingsCells::row(int row) const
{
    QVariantList cells;
    const int count = columns();
    cells.reserve(count);
    for (int column = 0; column < count; ++column)
        cells.append(cell(row, column));
    return cells;
}

int KEXSettingsTable::readShape(QSize &size, std::vector<QVariant::Type> &cellTypes)
{
    int code = dimensions(size);
    if (code != KEXSettingsResult::Success)
        return code;
    const int columns = size.width();
    if (uint32_t(columns) > maxListLength || uint32_t(size.height()) > maxListLength)
        return setLastError(KEXSettingsResult::GeneralFailure);
    cellTypes.reserve(size_t(qMin(columns, reserveLimit)));
    for (int column = 0; column < columns; ++column) {
        int type = typeNotReadable;
        code = columnType(column, type);
        if (code != KEXSettingsResult::Success)
            return code;
        cellTypes.push_back(cellTypeOf(type));
    }
    return KEXSettingsResult::Success;
}

int KEXSettingsTable::toCells(KEXSettingsCells &result)
{
    try {
        QSize size;
        std::vector<QVariant::Type> cellTypes;
        int code = readShape(size, cellTypes);
        if (code != KEXSettingsResult::Success)
            return code;
        const int columns = size.width();
        const int rows = size.height();

        // Reserved up to a bound, then grown: the dimensions are only a claim
        // until the cells are read.
        std::vector<KEXSettingsCells::Cell> cells;
        cells.reserve(size_t(qMin(qint64(rows) * columns, qint64(cellReserveLimit))));
        TextBuffer texts;
        std::vector<QByteArray> bytes;
        const KEXHandle table = d->handle;
        for (int row = 0; row < rows; ++row) {
            // The first row's texts as a measure of the others'.
            if (row == 1)
                texts.units.reserve(size_t(qMin(qint64(texts.used + 1) * rows * 5 / 4, qint64(cellReserveLimit) * 16)));
            for (int column = 0; column < columns; ++column) {
                cells.emplace_back();
                KEXSettingsCells::Cell &cell = cells.back();
                // As value() on a cell of the column's type; no call for a type that cannot be read.
                switch (cellTypes[size_t(column)]) {
                case QVariant::Int: {
                    int32_t number = 0;
                    code = readInt(table, row, column, KEX_TYPE_INT32, &number);
                    cell.value = number;
                    break;
                }
                case QVariant::UInt: {
                    uint32_t number = 0;
                    code = readInt(table, row, column, KEX_TYPE_UINT32, &number);
                    cell.value = number;
                    break;
                }
                case QVariant::String: {
                    size_t start = 0;
                    code = appendText(table, row, column, texts, start, cell.textLength);
                    cell.value = qint64(start);
                    break;
                }
                case QVariant::ByteArray:
                    cell.value = qint64(bytes.size());
                    bytes.emplace_back();
                    code = readBinary(table, row, column, bytes.back());
                    break;
                default:
                    code = KEXSettingsResult::UnsupportedValueType;
                    break;
                }
                if (code != KEXSettingsResult::Success)
                    return setLastError(code);
            }
        }
        result.m_types = std::move(cellTypes);
        result.m_cells = std::move(cells);
        texts.units.resize(texts.used);
        result.m_texts = std::move(texts.units);
        result.m_bytes = std::move(bytes);
        result.m_rows = rows;
    } catch (const std::bad_alloc &) {
        return setLastError(KEXSettingsResult::GeneralFailure);
    }
    return setLastError(KEXSettingsResult::Success);
}

int KEXSettingsTable::toVariant(QVariant &result)
{
    KEXSettingsCells cells;
    const int code = toCells(cells);
    if (code != KEXSettingsResult::Success)
        return code;
    // A table that does not fit in memory (within a QList's limit, yet beyond
    // a 32-bit process's address space) is a failure like any other.
    try {
        QVariantList table;
        table.reserve(cells.rows());
        for (int row = 0; row < cells.rows(); ++row)
            table.append(QVariant(cells.row(row)));
        result = QVariant(table);
    } catch (const std::bad_alloc &) {
        return setLastError(KEXSettingsResult::GeneralFailure);
    }
    return code;
}
