// SPDX-License-Identifier: MIT
#pragma once

// An in-process settings library over tables held in memory, bound through
// the loader's testing seam, for the targets that read one table in two
// ways and compare: every call is answered from the table alone, so that two
// readings of it see the same library however many calls each makes. It keeps
// the store's reading protocol (sizes first or straight into a buffer, a
// text's size with its NUL unit, KEX_ERROR_BUFFER_TOO_SMALL leaving the
// buffer alone), and fails where the table says: the table's look-up, its
// dimensions, a column's type, a cell, each with a fixed code; a cell past
// the ones held fails with KEX_ERROR_INTERNAL, so that a table may claim any
// size.

#include "fuzzinput.h"
#include "fuzzlibrary.h"

#include "kexsettingsapi.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace FuzzTables {

struct Cell
{
    int32_t code = KEX_OK;  // of every call that reads the cell
    bool nullText = false;  // a text cell whose size reads as 0
    QByteArray bytes;       // numbers in host order, text UTF-16 without NUL
};

struct Table
{
    int32_t lookUp = KEX_OK;     // KEXSettingsGetTable
    int32_t dimensions = KEX_OK; // KEXSettingsTableGetDimensions
    uint32_t rows = 0;
    uint32_t columns = 0;
    std::vector<int32_t> types;       // as many as columns are held
    std::vector<int32_t> typeCodes;   // KEXSettingsTableGetColumnType, per column held
    std::vector<Cell> cells;          // row by row, up to rows * columns
};

// The tables by name; a name not held is not found.
inline std::map<std::string, Table> &tables()
{
    static std::map<std::string, Table> held;
    return held;
}

inline std::vector<const Table *> &openTables()
{
    static std::vector<const Table *> open;
    return open;
}

// A new input's start: no table held, none open.
inline void clearTables()
{
    tables().clear();
    openTables().clear();
}

inline const Table *table(KEXHandle handle)
{
    const std::vector<const Table *> &open = openTables();
    return handle >= 100 && handle - 100 < open.size() ? open[handle - 100] : nullptr;
}

inline uint32_t fixedSize(int32_t type)
{
    switch (type) {
    case KEX_TYPE_INT32:
    case KEX_TYPE_UINT32:
        return sizeof(int32_t);
    case KEX_TYPE_INT64:
        return sizeof(int64_t);
    case KEX_TYPE_DOUBLE:
        return sizeof(double);
    default:
        return 0;
    }
}

namespace standin {

using namespace FuzzLibrary::session;

inline int32_t KEX_SETTINGS_CALL GetTable(KEXHandle session, const char *name, KEXHandle *handle)
{
    FUZZ_CHECK(session == FuzzLibrary::SessionHandle && name && handle);
    *handle = 0;
    const auto found = tables().find(name);
    if (found == tables().end())
        return KEX_ERROR_NOT_FOUND;
    if (found->second.lookUp != KEX_OK)
        return found->second.lookUp;
    openTables().push_back(&found->second);
    *handle = 100 + openTables().size() - 1;
    return KEX_OK;
}

inline int32_t KEX_SETTINGS_CALL TableDelete(KEXHandle handle)
{
    FUZZ_CHECK(table(handle));
    openTables()[handle - 100] = nullptr;
    return KEX_OK;
}

inline int32_t KEX_SETTINGS_CALL TableGetDimensions(KEXHandle handle, uint32_t *rows, uint32_t *columns)
{
    const Table *held = table(handle);
    FUZZ_CHECK(held && rows && columns);
    if (held->dimensions != KEX_OK)
        return held->dimensions;
    *rows = held->rows;
    *columns = held->columns;
    return KEX_OK;
}

inline int32_t KEX_SETTINGS_CALL TableGetColumnType(KEXHandle handle, uint32_t column, int32_t *type)
{
    const Table *held = table(handle);
    FUZZ_CHECK(held && type);
    FUZZ_CHECK(column < held->columns);
    if (column >= held->types.size())
        return KEX_ERROR_INTERNAL;
    if (held->typeCodes[column] != KEX_OK)
        return held->typeCodes[column];
    *type = held->types[column];
    return KEX_OK;
}

inline int32_t KEX_SETTINGS_CALL TableGetValue(KEXHandle handle, uint32_t row, uint32_t column, int32_t valueType,
                                               void *buffer, uint32_t *size)
{
    const Table *held = table(handle);
    FUZZ_CHECK(held && size);
    FUZZ_CHECK(row < held->rows && column < held->columns);
    const uint64_t index = uint64_t(row) * held->columns + column;
    if (index >= held->cells.size() || column >= held->types.size())
        return KEX_ERROR_INTERNAL;
    const Cell &cell = held->cells[size_t(index)];
    if (cell.code != KEX_OK)
        return cell.code;
    const int32_t type = held->types[column];
    if (valueType != type)
        return KEX_ERROR_UNSUPPORTED_TYPE;
    const bool text = type == KEX_TYPE_TEXT;
    const uint32_t needed = text ? (cell.nullText ? 0 : uint32_t(cell.bytes.size()) + 2) : uint32_t(cell.bytes.size());
    if (!buffer) {
        *size = needed;
        return KEX_OK;
    }
    if (*size < needed) {
        *size = needed;
        return KEX_ERROR_BUFFER_TOO_SMALL;
    }
    if (needed) {
        std::memcpy(buffer, cell.bytes.constData(), size_t(cell.bytes.size()));
        if (text)
            std::memset(static_cast<char *>(buffer) + cell.bytes.size(), 0, 2);
    }
    *size = needed;
    return KEX_OK;
}

inline int32_t KEX_SETTINGS_CALL Delete(KEXHandle, const char *) { return KEX_ERROR_ACCESS_DENIED; }

} // namespace standin

inline const FuzzLibrary::Export Exports[] = {KEX_SETTINGS_FUNCTIONS(FUZZ_LIBRARY_EXPORT)};

inline void bindLibrary()
{
    FuzzLibrary::bindLibrary(Exports);
}

// Pieces that make a flyer row's texts worth reading: the body's markers and
// times of the forms the rows hold.
inline QString textPiece(FuzzInput &input)
{
    static const char *const pieces[] = {
        "ILURLS", "ILURLE", "ILLTTS", "ILLTTE", "ILPATHS", "ILPATHE", "SI2CS", "SI2CE",
        "2024-05-01T10:00:00", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.123+02:00", "2024-03-31T02:30:00",
        "1970-01-01T00:00:00", "T", ":", "+", "-", "Z", ".5", "https://flyer.example/", "S-1-5-21-1-2-3-1001", " "};
    const uint8_t choice = input.byte();
    if (choice < 160)
        return QString::fromLatin1(pieces[choice % (sizeof pieces / sizeof *pieces)]);
    return input.text(24);
}

inline QByteArray utf16Bytes(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// A code of a failing call: mostly one the library gives, sometimes any.
inline int32_t failureCode(FuzzInput &input)
{
    static const int32_t codes[] = {KEX_ERROR_INTERNAL, KEX_ERROR_UNSUPPORTED_TYPE, KEX_ERROR_NOT_FOUND,
                                    KEX_ERROR_ACCESS_DENIED, KEX_ERROR_BUFFER_TOO_SMALL, KEX_ERROR_INVALID_ARGUMENT,
                                    KEX_ERROR_STORE_UNAVAILABLE, 10, 11, -1, KEX_ERROR_GENERAL, 0x7fffffff};
    return codes[input.byte() % (sizeof codes / sizeof *codes)];
}

// A cell of a column of type, mostly sound.
inline Cell cell(FuzzInput &input, int32_t type)
{
    Cell made;
    const uint8_t how = input.byte();
    if (how < 6) {
        made.code = failureCode(input);
        return made;
    }
    switch (type) {
    case KEX_TYPE_TEXT: {
        if (how < 10) {
            made.nullText = true;
            break;
        }
        QString text;
        const int pieces = input.byte() % 6;
        for (int i = 0; i < pieces; ++i)
            text += textPiece(input);
        made.bytes = utf16Bytes(text);
        break;
    }
    case KEX_TYPE_BINARY:
        made.bytes = input.bytes(48);
        break;
    default: {
        static const int32_t numbers[] = {0, 1, 2, 3, 4, 100, 101, 102, 1000, 2000, -1, 0x7fffffff};
        const uint32_t size = fixedSize(type);
        if (input.flag()) {
            const int64_t value = numbers[input.byte() % (sizeof numbers / sizeof *numbers)];
            made.bytes = QByteArray(reinterpret_cast<const char *>(&value), int(size));
        } else {
            for (uint32_t i = 0; i < size; ++i)
                made.bytes.append(char(input.byte()));
        }
        break;
    }
    }
    return made;
}

// The column types of the flyer layout: numbers where the list form has
// them, texts elsewhere.
inline std::vector<int32_t> flyerLayout()
{
    std::vector<int32_t> types(14, KEX_TYPE_TEXT);
    for (int column : {0, 1, 2, 3, 4, 11})
        types[size_t(column)] = KEX_TYPE_INT32;
    return types;
}

// A table from the input: mostly of the flyer layout (then sometimes with
// one column's type changed), else of any shape; sometimes with failures.
inline Table table(FuzzInput &input, bool flyerRows)
{
    Table made;
    const uint8_t how = input.byte();
    if (how < 4)
        made.lookUp = failureCode(input);
    else if (how < 8)
        made.dimensions = failureCode(input);
    if (flyerRows && input.byte() < 224) {
        made.types = flyerLayout();
        if (input.byte() < 24)
            made.types[input.below(14)] = int32_t(input.byte() % 6);
    } else {
        made.types.resize(input.byte() % 18);
        for (int32_t &type : made.types)
            type = input.byte() < 250 ? int32_t(input.byte() % 6) : int32_t(input.u32());
    }
    made.columns = uint32_t(made.types.size());
    made.typeCodes.assign(made.types.size(), KEX_OK);
    if (input.byte() < 6 && made.columns)
        made.typeCodes[input.below(made.columns)] = failureCode(input);
    made.rows = input.byte() % 12;
    // Now and then a size the client must refuse, or one it cannot read to its end.
    const uint8_t extreme = input.byte();
    if (extreme < 4)
        made.rows = input.size32();
    else if (extreme < 8)
        made.columns = input.size32();
    // Rows without columns take no library call each: a long table of them
    // only costs the fuzzer its memory, unless it is one to refuse.
    if (made.columns == 0 && made.rows > 4096 && made.rows < 0x10000000u)
        made.rows = 64;
    const uint64_t held = std::min<uint64_t>(uint64_t(made.rows) * made.columns, 12 * 18);
    if (made.columns < made.types.size()) {
        made.types.resize(made.columns);
        made.typeCodes.resize(made.columns);
    }
    for (uint64_t i = 0; i < held && !input.atEnd(); ++i) {
        const size_t column = size_t(i % made.columns);
        made.cells.push_back(cell(input, column < made.types.size() ? made.types[column] : KEX_TYPE_BINARY));
    }
    return made;
}

} // namespace FuzzTables
