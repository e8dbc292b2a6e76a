// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettings.h"
#include "kexsettingstable.h"

#include <QSize>
#include <QVariant>
#include <QVariantList>

#include <limits>

// A whole table read as its contract states it, for checking the client's
// one reading (toCells, and toVariant on it) against: the dimensions, each
// column's type, then every cell by value() as a cell of its column's type,
// row by row; written for clarity rather than speed. The code of the first
// call that fails; result is written only on success.
namespace TableOracle {

inline QVariant::Type cellTypeOf(int columnType)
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

inline int readTable(KEXSettingsTable &table, QVariant &result)
{
    QSize size;
    int code = table.dimensions(size);
    if (code != KEXSettingsResult::Success)
        return code;
    // A QList holds at most this many elements.
    const int listLimit = (std::numeric_limits<int>::max() - 64) / int(sizeof(void *));
    if (size.width() > listLimit || size.height() > listLimit)
        return KEXSettingsResult::GeneralFailure;
    QList<QVariant::Type> types;
    for (int column = 0; column < size.width(); ++column) {
        int type = 0;
        code = table.columnType(column, type);
        if (code != KEXSettingsResult::Success)
            return code;
        types.append(cellTypeOf(type));
    }
    QVariantList rows;
    for (int row = 0; row < size.height(); ++row) {
        QVariantList cells;
        for (int column = 0; column < size.width(); ++column) {
            QVariant cell(types.at(column));
            code = table.value(column, row, cell);
            if (code != KEXSettingsResult::Success)
                return code;
            cells.append(cell);
        }
        rows.append(QVariant(cells));
    }
    result = QVariant(rows);
    return KEXSettingsResult::Success;
}

} // namespace TableOracle
