// SPDX-License-Identifier: MIT
#include "tablesnapshot.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace KexStore {

namespace {

// Encodes table rows into one byte string each and gathers stored rows into a compact table in
// memory. A row starts with one 4-byte little-endian end offset per column, counted from the first
// payload byte, followed by the cells' bytes. checkCell() tests a value, and encodeRow() and
// replaceCell() build rows without repeating that test. TableSnapshot::appendStoredRow() validates
// a row, strips its header and adds its cells to shared byte and offset arrays, from which value()
// copies single cells.
constexpr size_t EndSize = 4;

// Byte size of the numeric types; 0 for the variable-sized ones.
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

// Assembled byte by byte, so neither the row's alignment nor the machine's byte order matters: 44,
// 1, 0, 0 reads as 300.
uint32_t readEnd(const unsigned char *at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16
           | static_cast<uint32_t>(at[3]) << 24;
}

void writeEnd(unsigned char *at, uint32_t end)
{
    at[0] = static_cast<unsigned char>(end);
    at[1] = static_cast<unsigned char>(end >> 8);
    at[2] = static_cast<unsigned char>(end >> 16);
    at[3] = static_cast<unsigned char>(end >> 24);
}

// The cells' end offsets of a stored row, checked to stay inside the row.
bool decodeEnds(const unsigned char *row, size_t size, uint32_t columns, std::vector<uint32_t> &ends)
{
    const size_t header = size_t(columns) * EndSize;
    if (size < header)
        return false;
    ends.resize(columns);
    uint32_t previous = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        const uint32_t end = readEnd(row + size_t(column) * EndSize);
        // Equal ends are valid and mean an empty cell; a falling end would give a negative length.
        if (end < previous)
            return false;
        ends[column] = previous = end;
    }
    // The last end must meet the row's end exactly, so surplus bytes are rejected as well as
    // missing ones. Two columns with ends 4 and 10 need 8 + 10 = 18 bytes.
    return header + previous == size;
}

} // namespace

bool isKnownType(int32_t type)
{
    // Relies on the type constants being contiguous, with INT32 lowest and DOUBLE highest.
    return type >= KEX_TYPE_INT32 && type <= KEX_TYPE_DOUBLE;
}

// The order decides the error: an unknown type is an invalid argument, while a known type that
// differs from the column's is an unsupported one. Null data is accepted for an empty cell.
int32_t checkCell(int32_t columnType, const KEXSettingsCell &cell)
{
    if (!isKnownType(cell.type))
        return KEX_ERROR_INVALID_ARGUMENT;
    if (cell.type != columnType)
        return KEX_ERROR_UNSUPPORTED_TYPE;
    if (!cell.data && cell.size != 0)
        return KEX_ERROR_INVALID_ARGUMENT;
    const uint32_t fixed = fixedSize(cell.type);
    if (fixed != 0 && cell.size != fixed)
        return KEX_ERROR_INVALID_ARGUMENT;
    // Text consists of two-byte units, so an odd size would cut one in half.
    if (cell.type == KEX_TYPE_TEXT && cell.size % 2 != 0)
        return KEX_ERROR_INVALID_ARGUMENT;
    // The reader reports a text's size with its NUL unit in 32 bits.
    if (cell.size > UINT32_MAX - 2)
        return KEX_ERROR_INVALID_ARGUMENT;
    return KEX_OK;
}

// Cells of 4 and 6 bytes give ends 4 and 10 in a row of 18 bytes. The ends are 32-bit sums, so the
// whole payload must fit in 32 bits.
std::string encodeRow(uint32_t columns, const KEXSettingsCell *cells)
{
    size_t payload = 0;
    for (uint32_t column = 0; column < columns; ++column)
        payload += cells[column].size;
    std::string row(size_t(columns) * EndSize + payload, '\0');
    auto *header = reinterpret_cast<unsigned char *>(&row[0]);
    char *bytes = &row[0] + size_t(columns) * EndSize;
    uint32_t end = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        // An empty cell may have a null pointer, which must not reach memcpy().
        if (cells[column].size != 0)
            std::memcpy(bytes + end, cells[column].data, cells[column].size);
        end += cells[column].size;
        writeEnd(header + size_t(column) * EndSize, end);
    }
    return row;
}

// Rebuilds the whole row, as a cell of another size shifts all ends after it. A bad column or a
// malformed row returns false and leaves the row unchanged.
bool replaceCell(std::string &row, uint32_t columns, uint32_t column, const KEXSettingsCell &cell)
{
    std::vector<uint32_t> ends;
    if (column >= columns
        || !decodeEnds(reinterpret_cast<const unsigned char *>(row.data()), row.size(), columns, ends))
        return false;
    const char *bytes = row.data() + size_t(columns) * EndSize;
    std::vector<KEXSettingsCell> cells(columns);
    uint32_t start = 0;
    for (uint32_t i = 0; i < columns; ++i) {
        // These cells borrow their bytes from the row, so it must stay untouched until encodeRow()
        // has returned the new string. The type is left at 0 because encodeRow() does not read it.
        cells[i] = KEXSettingsCell {0, ends[i] - start, bytes + start};
        start = ends[i];
    }
    cells[column] = cell;
    row = encodeRow(columns, cells.data());
    return true;
}

TableSnapshot::TableSnapshot(std::vector<int32_t> types, uint32_t expectedRows)
    : m_types(std::move(types))
    , m_expectedRows(expectedRows)
{
    m_offsets.reserve(size_t(expectedRows) * m_types.size() + 1);
    // The leading 0 lets cell i span offsets i to i + 1 without a special case for the first; 3
    // rows of 2 columns need 7 offsets.
    m_offsets.push_back(0);
    m_fixedSizes.reserve(m_types.size());
    for (const int32_t type : m_types)
        m_fixedSizes.push_back(fixedSize(type));
}

bool TableSnapshot::appendStoredRow(const void *data, size_t size)
{
    const uint32_t columns = this->columns();
    const auto *row = static_cast<const unsigned char *>(data);
    const size_t header = size_t(columns) * EndSize;
    if (size < header || (size != header && !data))
        return false;
    // The cells' offsets are written in place while the row is checked, and
    // taken back if it is malformed: the table is then as it was.
    const size_t first = m_offsets.size();
    // Ends in a stored row count from its own payload, while m_offsets counts from the start of
    // m_bytes. With 100 bytes already held, an end of 4 is kept as 104.
    const size_t base = m_bytes.size();
    m_offsets.resize(first + columns);
    size_t *const offsets = m_offsets.data() + first;
    uint32_t previous = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        const uint32_t end = readEnd(row + size_t(column) * EndSize);
        // Wraps around if the end falls, but the first condition below then rejects the row.
        const uint32_t length = end - previous;
        const uint32_t fixed = m_fixedSizes[column];
        if (end < previous || (fixed != 0 && length != fixed)
            || (m_types[column] == KEX_TYPE_TEXT && length % 2 != 0)) {
            m_offsets.resize(first);
            return false;
        }
        offsets[column] = base + end;
        previous = end;
    }
    if (header + previous != size) {
        m_offsets.resize(first);
        return false;
    }
    // The first row's size as a measure of the others': the bytes are then
    // copied once, not again at every doubling (up to 256 MiB ahead).
    if (m_rows == 0 && m_expectedRows > 1)
        m_bytes.reserve(std::min(size_t(m_expectedRows) * (size - header) / 4 * 5, size_t(1) << 28));
    // The bytes are appended and the row counted only once all checks have passed, so value()
    // never meets half a row.
    m_bytes.insert(m_bytes.end(), reinterpret_cast<const char *>(row) + header,
                   reinterpret_cast<const char *>(row) + size);
    ++m_rows;
    return true;
}

// The caller must keep row and column in range; they are not checked here. A null buffer asks for
// the size alone. Otherwise size holds the buffer's capacity on entry and the needed size on
// return, also when the buffer is too small and nothing is copied.
int32_t TableSnapshot::value(uint32_t row, uint32_t column, int32_t valueType, void *buffer, uint32_t *size) const
{
    const int32_t type = m_types[column];
    if (valueType != type)
        return KEX_ERROR_UNSUPPORTED_TYPE;
    // Cells lie row after row: row 2, column 1 of a 3-column table is cell 7, between offsets 7
    // and 8.
    const size_t cell = size_t(row) * m_types.size() + column;
    const size_t start = m_offsets[cell];
    const auto length = static_cast<uint32_t>(m_offsets[cell + 1] - start);
    // Text is stored without a terminator and gets one on reading: 4 stored bytes need 6.
    const uint32_t needed = type == KEX_TYPE_TEXT ? length + 2 : length;
    if (!buffer) {
        *size = needed;
        return KEX_OK;
    }
    if (*size < needed) {
        *size = needed;
        return KEX_ERROR_BUFFER_TOO_SMALL;
    }
    // A number's copy of a known size is a move of one word, not a call.
    if (length == 4)
        std::memcpy(buffer, m_bytes.data() + start, 4);
    else if (length != 0)
        std::memcpy(buffer, m_bytes.data() + start, length);
    if (type == KEX_TYPE_TEXT) {
        // Written as two single bytes, so the caller's buffer needs no alignment.
        static_cast<char *>(buffer)[length] = 0;
        static_cast<char *>(buffer)[length + 1] = 0;
    }
    *size = needed;
    return KEX_OK;
}

} // namespace KexStore
