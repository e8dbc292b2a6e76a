// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingswriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KexStore {

// Rows are stored one record each: the end offset of every cell's bytes
// (32-bit little-endian, relative to the first cell's bytes), then the cells'
// bytes back to back. Numbers and text are kept in the layout the reader hands
// out (text as UTF-16 without the NUL), so reading is a copy.

bool isKnownType(int32_t type);

// KEX_OK when the cell may be stored in a column of columnType, else the code.
int32_t checkCell(int32_t columnType, const KEXSettingsCell &cell);

// The stored form of one row; the cells must have passed checkCell.
std::string encodeRow(uint32_t columns, const KEXSettingsCell *cells);

// Replaces one cell in a stored row. False when the row is malformed.
bool replaceCell(std::string &row, uint32_t columns, uint32_t column, const KEXSettingsCell &cell);

// A table as it was when it was read, held in memory, so that reading a cell
// is an index look-up and a copy.
// Thread contract: immutable once filled; reads from any thread.
class TableSnapshot
{
public:
    explicit TableSnapshot(std::vector<int32_t> types, uint32_t expectedRows = 0);

    // Adds a stored row. False, leaving the table as it was, when it is malformed.
    bool appendStoredRow(const void *data, size_t size);

    uint32_t rows() const { return m_rows; }
    uint32_t columns() const { return static_cast<uint32_t>(m_types.size()); }
    int32_t columnType(uint32_t column) const { return m_types[column]; }

    // The reading protocol of KEXSettingsTableGetValue; row and column are in range.
    int32_t value(uint32_t row, uint32_t column, int32_t valueType, void *buffer, uint32_t *size) const;

private:
    std::vector<int32_t> m_types;
    std::vector<uint32_t> m_fixedSizes; // of each column's type; 0 for texts and binaries
    uint32_t m_expectedRows = 0;
    std::vector<size_t> m_offsets; // cell i = row * columns + column spans [m_offsets[i], m_offsets[i + 1])
    std::vector<char> m_bytes;
    uint32_t m_rows = 0;
};

} // namespace KexStore
