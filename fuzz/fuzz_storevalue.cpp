// SPDX-License-Identifier: MIT
// The store library's value protocol. Two halves, chosen by the first byte:
// - stored rows: a table held in memory is built from rows of any bytes
//   (the decoder of stored rows must refuse what it cannot hold) and read
//   with value types, buffers and sizes of any kind; a cell of a row may be
//   replaced as the writer does;
// - the C interface: a table of fuzzed column types and cells is written into
//   a real store file, read back through KEXSettingsGetTable and
//   KEXSettingsTableGetValue with fuzzed arguments (stale handles, indexes out
//   of range, null sizes, small buffers), and must give back exactly what was
//   written.

#include "fuzzinput.h"

#include "kexsettingswriter.h"
#include "tablesnapshot.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using KexStore::TableSnapshot;

struct Cell
{
    int32_t type;
    std::string bytes;
};

// The oracle's facts, from the documented formats rather than the library's
// code: each numeric type's width is the width of the C type that
// kexsettingswriter.h names for it (0: any size; texts even).
uint32_t documentedWidth(int32_t type)
{
    struct Width
    {
        int32_t type;
        uint32_t bytes;
    };
    static const Width widths[] = {{KEX_TYPE_INT32, sizeof(int32_t)}, {KEX_TYPE_UINT32, sizeof(uint32_t)},
                                   {KEX_TYPE_INT64, sizeof(int64_t)}, {KEX_TYPE_DOUBLE, sizeof(double)}};
    for (const Width &width : widths) {
        if (width.type == type)
            return width.bytes;
    }
    return 0;
}

// A row in the stored form that tablesnapshot.h describes, written here from
// that description: the end offset of every cell's bytes (32-bit
// little-endian, relative to the first cell's bytes), then the cells' bytes
// back to back.
std::string referenceRow(const std::vector<std::string> &cells)
{
    std::string header;
    std::string payload;
    for (const std::string &cell : cells) {
        payload += cell;
        const uint64_t end = payload.size();
        for (int shift = 0; shift < 32; shift += 8)
            header += char((end >> shift) & 0xff);
    }
    return header + payload;
}

// The cells of a row of that form, read from the same description; false
// when the bytes are not such a row (offsets past the row or going back, or
// bytes left over).
bool referenceSplit(const std::string &row, uint32_t columns, std::vector<std::string> &cells)
{
    cells.clear();
    if (row.size() < uint64_t(columns) * 4)
        return false;
    const std::string payload = row.substr(size_t(columns) * 4);
    uint64_t start = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        uint64_t end = 0;
        for (int i = 0; i < 4; ++i)
            end |= uint64_t(uint8_t(row[size_t(column) * 4 + size_t(i)])) << (8 * i);
        if (end < start || end > payload.size())
            return false;
        cells.push_back(payload.substr(size_t(start), size_t(end - start)));
        start = end;
    }
    return start == payload.size();
}

// referenceSplit, and every cell of a size its column's type allows.
bool referenceDecode(const std::string &row, const std::vector<int32_t> &types, std::vector<Cell> &cells)
{
    std::vector<std::string> split;
    cells.clear();
    if (!referenceSplit(row, uint32_t(types.size()), split))
        return false;
    for (size_t column = 0; column < types.size(); ++column) {
        const uint32_t width = documentedWidth(types[column]);
        if ((width && split[column].size() != width) || (types[column] == KEX_TYPE_TEXT && split[column].size() % 2))
            return false;
        cells.push_back({types[column], split[column]});
    }
    return true;
}

// A type code: mostly a known one.
int32_t typeCode(FuzzInput &input)
{
    const uint8_t choice = input.byte();
    return choice < 240 ? int32_t(choice % 6) : int32_t(input.u32());
}

// A cell that fits a column of type: right size, even text length.
Cell fittingCell(FuzzInput &input, int32_t type)
{
    Cell cell{type, {}};
    const uint32_t fixed = documentedWidth(type);
    QByteArray bytes = fixed ? QByteArray() : input.bytes(64);
    if (fixed)
        for (uint32_t i = 0; i < fixed; ++i)
            bytes.append(char(input.byte()));
    if (type == KEX_TYPE_TEXT && bytes.size() % 2)
        bytes.chop(1);
    cell.bytes.assign(bytes.constData(), size_t(bytes.size()));
    return cell;
}

// Reads one cell with a buffer of exactly the size it claims; expected is the
// cell's bytes when known.
void readValue(FuzzInput &input, const std::function<int32_t(int32_t, void *, uint32_t *)> &get,
               int32_t columnType, const std::string *expected)
{
    const int32_t valueType = input.byte() < 200 ? columnType : typeCode(input);
    uint32_t asked = 0;
    const int32_t sizing = get(valueType, nullptr, &asked);
    if (valueType != columnType) {
        FUZZ_CHECK(sizing == KEX_ERROR_UNSUPPORTED_TYPE);
        return;
    }
    FUZZ_CHECK(sizing == KEX_OK);
    const uint32_t needed = asked;
    if (expected)
        FUZZ_CHECK(needed == expected->size() + (columnType == KEX_TYPE_TEXT ? 2 : 0));

    const uint32_t offered = input.flag() ? needed : input.below(needed + 8);
    uint32_t given = offered;
    // The buffer as the caller allocated it: exactly offered bytes, so that a write past it shows.
    unsigned char *buffer = offered ? new unsigned char[offered] : new unsigned char[1];
    std::memset(buffer, 0xa5, offered);
    const int32_t code = get(valueType, buffer, &given);
    FUZZ_CHECK(given == needed);
    if (offered < needed) {
        FUZZ_CHECK(code == KEX_ERROR_BUFFER_TOO_SMALL);
        for (uint32_t i = 0; i < offered; ++i)
            FUZZ_CHECK(buffer[i] == 0xa5);
    } else {
        FUZZ_CHECK(code == KEX_OK);
        if (expected) {
            FUZZ_CHECK(std::memcmp(buffer, expected->data(), expected->size()) == 0);
            if (columnType == KEX_TYPE_TEXT)
                FUZZ_CHECK(buffer[expected->size()] == 0 && buffer[expected->size() + 1] == 0);
        }
        for (uint32_t i = needed; i < offered; ++i)
            FUZZ_CHECK(buffer[i] == 0xa5);
    }
    delete[] buffer;
}

// Stored rows of any bytes, held in memory.
void storedRows(FuzzInput &input)
{
    std::vector<int32_t> types(input.byte() % 17);
    for (int32_t &type : types) {
        type = int32_t(input.byte() % 6); // the store accepts only known column types
    }
    const uint32_t columns = uint32_t(types.size());
    TableSnapshot table(types, input.byte());
    std::vector<std::vector<Cell>> kept;
    const int rows = input.byte() % 24;
    for (int row = 0; row < rows && !input.atEnd(); ++row) {
        const uint8_t how = input.byte();
        if (how < 128) {
            // A well-formed row, possibly with one byte changed.
            std::vector<Cell> cells;
            std::vector<KEXSettingsCell> raw;
            for (uint32_t column = 0; column < columns; ++column)
                cells.push_back(fittingCell(input, types[column]));
            for (const Cell &cell : cells)
                raw.push_back({cell.type, uint32_t(cell.bytes.size()), cell.bytes.data()});
            std::vector<std::string> plain;
            for (const Cell &cell : cells)
                plain.push_back(cell.bytes);
            std::string stored = referenceRow(plain);
            FUZZ_CHECK(KexStore::encodeRow(columns, raw.data()) == stored);
            const bool damaged = how < 32 && !stored.empty();
            if (damaged)
                stored[input.below(uint32_t(stored.size()))] ^= char(1 + input.byte() % 255);
            const bool added = table.appendStoredRow(stored.data(), stored.size());
            std::vector<Cell> decoded;
            FUZZ_CHECK(added == referenceDecode(stored, types, decoded));
            if (!damaged) {
                FUZZ_CHECK(added);
            }
            if (added)
                kept.push_back(decoded);

            // The writer's cell replacement keeps every other cell.
            if (!damaged && columns && input.flag()) {
                const uint32_t column = input.below(columns);
                const Cell replacement = fittingCell(input, types[column]);
                std::string edited = stored;
                FUZZ_CHECK(KexStore::replaceCell(
                    edited, columns, column,
                    {replacement.type, uint32_t(replacement.bytes.size()), replacement.bytes.data()}));
                std::vector<std::string> expected = plain;
                expected[column] = replacement.bytes;
                FUZZ_CHECK(edited == referenceRow(expected));
            }
        } else {
            // Any bytes: refused or held, never read past.
            const QByteArray bytes = input.bytes(200);
            std::vector<char> exact(bytes.constData(), bytes.constData() + bytes.size());
            const std::string row(bytes.constData(), size_t(bytes.size()));
            std::vector<Cell> decoded;
            const bool valid = referenceDecode(row, types, decoded);
            FUZZ_CHECK(table.appendStoredRow(exact.empty() ? nullptr : exact.data(), exact.size()) == valid);
            if (valid)
                kept.push_back(decoded);
            std::string edited = row;
            const Cell cell = fittingCell(input, columns ? types[0] : KEX_TYPE_BINARY);
            std::vector<std::string> split;
            const bool splits = columns > 0 && referenceSplit(row, columns, split);
            FUZZ_CHECK(KexStore::replaceCell(edited, columns, 0, {cell.type, uint32_t(cell.bytes.size()), cell.bytes.data()})
                       == splits);
            if (splits) {
                split[0] = cell.bytes;
                FUZZ_CHECK(edited == referenceRow(split));
            } else {
                FUZZ_CHECK(edited == row);
            }
        }
    }
    FUZZ_CHECK(table.rows() == kept.size());
    for (int i = 0; i < 8 && table.rows() && columns && !input.atEnd(); ++i) {
        const uint32_t row = input.below(table.rows());
        const uint32_t column = input.below(columns);
        const std::string *expected = &kept[row][column].bytes;
        readValue(input,
                  [&](int32_t type, void *buffer, uint32_t *size) { return table.value(row, column, type, buffer, size); },
                  types[column], expected);
    }
}

KEXHandle g_session = 0;

// A real table through the C interface.
void throughLibrary(FuzzInput &input)
{
    const char *const name = "NQ_Fuzz";
    std::vector<int32_t> types(input.byte() % 15);
    for (int32_t &type : types)
        type = typeCode(input);
    const uint32_t columns = uint32_t(types.size());
    int32_t code = KEXSettingsCreateTable(g_session, name, columns, types.empty() ? nullptr : types.data());
    bool known = true;
    for (int32_t type : types)
        known = known && type >= 0 && type <= 5;
    FUZZ_CHECK((code == KEX_OK) == known);
    if (code != KEX_OK)
        return;

    // Rows of fitting cells, sometimes one cell that does not fit: then nothing is written.
    const uint32_t rows = input.byte() % 6;
    std::vector<Cell> cells;
    bool allFit = true;
    for (uint32_t i = 0; i < rows * columns; ++i) {
        const int32_t type = types[i % columns];
        if (input.byte() < 8) {
            Cell wrong{typeCode(input), {}};
            const QByteArray bytes = input.bytes(12);
            wrong.bytes.assign(bytes.constData(), size_t(bytes.size()));
            const bool fits = wrong.type == type && (documentedWidth(type) ? wrong.bytes.size() == documentedWidth(type)
                                                                     : type != KEX_TYPE_TEXT || wrong.bytes.size() % 2 == 0);
            allFit = allFit && fits;
            cells.push_back(wrong);
        } else {
            cells.push_back(fittingCell(input, type));
        }
    }
    std::vector<KEXSettingsCell> raw;
    for (const Cell &cell : cells)
        raw.push_back({cell.type, uint32_t(cell.bytes.size()), cell.bytes.data()});
    code = KEXSettingsTableAppendRows(g_session, name, rows, columns, raw.empty() ? nullptr : raw.data());
    FUZZ_CHECK((code == KEX_OK) == allFit);
    const uint32_t stored = code == KEX_OK ? rows : 0;

    KEXHandle table = 0;
    FUZZ_CHECK(KEXSettingsGetTable(g_session, name, &table) == KEX_OK && table != 0);
    uint32_t gotRows = 0;
    uint32_t gotColumns = 0;
    FUZZ_CHECK(KEXSettingsTableGetDimensions(table, &gotRows, &gotColumns) == KEX_OK);
    FUZZ_CHECK(gotRows == stored && gotColumns == columns);
    for (uint32_t column = 0; column < columns; ++column) {
        int32_t type = -1;
        FUZZ_CHECK(KEXSettingsTableGetColumnType(table, column, &type) == KEX_OK && type == types[column]);
    }
    int32_t type = -1;
    FUZZ_CHECK(KEXSettingsTableGetColumnType(table, columns, &type) == KEX_ERROR_INVALID_ARGUMENT);

    for (int i = 0; i < 6 && !input.atEnd(); ++i) {
        const uint8_t how = input.byte();
        const uint32_t row = how < 16 ? input.u32() : (stored ? input.below(stored) : 0);
        const uint32_t column = how < 16 ? input.u32() : (columns ? input.below(columns) : 0);
        if (how < 32 || row >= stored || column >= columns) {
            uint32_t size = input.u32();
            const int32_t reading = KEXSettingsTableGetValue(table, row, column, typeCode(input), nullptr, how & 1 ? &size : nullptr);
            if (row >= stored || column >= columns || !(how & 1))
                FUZZ_CHECK(reading == KEX_ERROR_INVALID_ARGUMENT);
            continue;
        }
        const Cell &cell = cells[row * columns + column];
        readValue(input,
                  [&](int32_t valueType, void *buffer, uint32_t *size) {
                      return KEXSettingsTableGetValue(table, row, column, valueType, buffer, size);
                  },
                  types[column], &cell.bytes);
    }
    FUZZ_CHECK(KEXSettingsTableDelete(table) == KEX_OK);
    // A deleted handle is stale, never another table's.
    uint32_t size = 0;
    FUZZ_CHECK(KEXSettingsTableGetValue(table, 0, 0, KEX_TYPE_INT32, nullptr, &size) == KEX_ERROR_INVALID_ARGUMENT);
    FUZZ_CHECK(KEXSettingsTableDelete(table) == KEX_ERROR_INVALID_ARGUMENT);
    FUZZ_CHECK(KEXSettingsDelete(g_session, name) == KEX_OK);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-store-" + std::to_string(getpid()) + ".db";
    unlink(path.c_str());
    setenv("KEX_SETTINGS_STORE", path.c_str(), 1);
    const KEXSettingsInitRecord init{sizeof(KEXSettingsInitRecord), 0};
    if (KEXSettingsInitializeAdminSettings(&init, &g_session) != KEX_OK) {
        fprintf(stderr, "fuzz-storevalue: cannot open the store %s\n", path.c_str());
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    if (input.byte() < 192)
        storedRows(input);
    else
        throughLibrary(input);
    return 0;
}
