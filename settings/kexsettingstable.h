// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettings.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

class KEXSettingsTablePrivate;

// The cells of a whole table as KEXSettingsTable::toVariant reads them, kept
// by type instead of one QVariant each: a number for Int and UInt columns,
// bytes for ByteArray columns, and the texts of String columns one after the
// other in one buffer, so that a reader makes a QString only of those it
// keeps. A plain value; any thread.
class KEXSettingsCells
{
public:
    // A UTF-16 unit that the texts' buffer grows by without zeroing it: the
    // library writes the texts over it.
    struct Unit
    {
        Unit() {}
        char16_t value;
    };

    int rows() const { return m_rows; }
    int columns() const { return int(m_types.size()); }
    // The QVariant type of a column's cells (Int, UInt, String or ByteArray).
    QVariant::Type cellType(int column) const { return m_types[size_t(column)]; }

    // The number of an Int or UInt cell; 0 for a cell of another column type.
    qint64 number(int row, int column) const
    {
        const QVariant::Type type = cellType(column);
        return type == QVariant::Int || type == QVariant::UInt ? at(row, column).value : 0;
    }
    // A text cell in place, valid while this object is unchanged; null for a null text.
    QStringView textView(int row, int column) const;
    // A text cell as toVariant reads it.
    QString text(int row, int column) const;
    // The cell as toVariant holds it.
    QVariant cell(int row, int column) const;
    // The row as toVariant holds it: a list of its cells.
    QVariantList row(int row) const;

private:
    friend class KEXSettingsTable;
    // 16 bytes, whatever its type: a table's cells are read by the hundred
    // thousand, and each byte of them is fresh memory on every rebuild.
    struct Cell
    {
        // Int, UInt: the number; String: the text's first unit in m_texts;
        // ByteArray: the value's index in m_bytes.
        qint64 value = 0;
        int textLength = -1; // String: the text's length, -1 for a null text
    };
    const Cell &at(int row, int column) const { return m_cells[size_t(row) * m_types.size() + size_t(column)]; }

    std::vector<QVariant::Type> m_types;
    std::vector<Cell> m_cells;   // row by row
    const char16_t *textData(size_t start) const { return &m_texts.data()[start].value; }

    std::vector<Unit> m_texts; // the texts of all text cells
    std::vector<QByteArray> m_bytes; // the values of all binary cells
    int m_rows = 0;
};

// One open table of the settings store: a grid of typed cells. Owns its table
// handle and releases it at destruction. Created only by KEXSettings::getTable.
// Used on the thread that opened it.
class KEXSettingsTable : public KEXSettingsBase
{
public:
    ~KEXSettingsTable() override;
    KEXSettingsTable(const KEXSettingsTable &) = delete;
    KEXSettingsTable &operator=(const KEXSettingsTable &) = delete;

    // Outputs are written only on success; every result is also the last error.
    int dimensions(QSize &size);               // width: columns, height: rows
    int columnType(int column, int &type);
    int value(int column, int row, QVariant &cell); // reads as cell's current type
    // Every cell of the table as value() reads a cell of its column's type
    // (every text its size first, then into a zeroed buffer of that size; a
    // column of no readable type fails), kept without a QVariant per cell.
    int toCells(KEXSettingsCells &result);
    // toCells' cells as a list of rows, each a list of its cells: the same
    // codes, failures and library calls.
    int toVariant(QVariant &result);

private:
    friend class KEXSettings;
    explicit KEXSettingsTable(std::uintptr_t handle);
    // The table's size and the cell type each column is read as, checked
    // against a QList's limits; may throw std::bad_alloc.
    int readShape(QSize &size, std::vector<QVariant::Type> &cellTypes);
    std::unique_ptr<KEXSettingsTablePrivate> d;
};
