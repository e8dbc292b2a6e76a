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

uint32_t fixedSize(int32_t type)
{
    switch (type) {
    case KEX_TYPE_INT32:
    case KEX_TYPE_UINT32:
        return 4;
    case KEX_TYPE_INT64:
    case KEX_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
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
    const uint32_t fixed = fixedSize(type);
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
            std::string stored = KexStore::encodeRow(columns, raw.data());
            const bool damaged = how < 32 && !stored.empty();
            if (damaged)
                stored[input.below(uint32_t(stored.size()))] ^= char(1 + input.byte() % 255);
            const bool added = table.appendStoredRow(stored.data(), stored.size());
            if (!damaged) {
                FUZZ_CHECK(added);
            }
            if (added)
                kept.push_back(damaged ? std::vector<Cell>() : cells);

            // The writer's cell replacement keeps every other cell.
            if (!damaged && columns && input.flag()) {
                const uint32_t column = input.below(columns);
                const Cell replacement = fittingCell(input, types[column]);
                std::string edited = stored;
                FUZZ_CHECK(KexStore::replaceCell(
                    edited, columns, column,
                    {replacement.type, uint32_t(replacement.bytes.size()), replacement.bytes.data()}));
                std::vector<KEXSettingsCell> expected = raw;
                expected[column] = {replacement.type, uint32_t(replacement.bytes.size()), replacement.bytes.data()};
                FUZZ_CHECK(edited == KexStore::encodeRow(columns, expected.data()));
            }
        } else {
            // Any bytes: refused or held, never read past.
            const QByteArray bytes = input.bytes(200);
            std::vector<char> exact(bytes.constData(), bytes.constData() + bytes.size());
            if (table.appendStoredRow(exact.empty() ? nullptr : exact.data(), exact.size()))
                kept.push_back({});
            std::string edited(bytes.constData(), size_t(bytes.size()));
            const Cell cell = fittingCell(input, columns ? types[0] : KEX_TYPE_BINARY);
            KexStore::replaceCell(edited, columns, 0, {cell.type, uint32_t(cell.bytes.size()), cell.bytes.data()});
        }
    }
    FUZZ_CHECK(table.rows() == kept.size());
    for (int i = 0; i < 8 && table.rows() && columns && !input.atEnd(); ++i) {
        const uint32_t row = input.below(table.rows());
        const uint32_t column = input.below(columns);
        const std::string *expected = kept[row].empty() ? nullptr : &kept[row][column].bytes;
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
            const bool fits = wrong.type == type && (fixedSize(type) ? wrong.bytes.size() == fixedSize(type)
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
