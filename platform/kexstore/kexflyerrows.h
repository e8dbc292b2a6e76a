// SPDX-License-Identifier: MIT
#pragma once

// Writes flyer rows into the history tables through the writer functions:
// the 14 columns of a flyer's list form, numbers as 32-bit integers, texts as
// UTF-16, the time as ISO 8601 text and the user as a SID text.
// Used by the kex-settings tool and by tests that need a filled store; link
// vm_kex_settings32.

#include "flyerrow.h"
#include "kexsettingswriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KexFlyerRows {

constexpr const char *CommonTable = "NQ_HistoricalFlyers";
// Followed by the user's SID text.
constexpr const char *UserTablePrefix = "NQ_HistoricalUserFlyers.";
constexpr uint32_t ColumnCount = FlyerRow::ColumnCount;

inline const int32_t *columnTypes()
{
    static const int32_t types[ColumnCount] = {
#define KEX_FLYER_COLUMN_TYPE(name, kind) FlyerRow::kind == FlyerRow::Number ? KEX_TYPE_INT32 : KEX_TYPE_TEXT,
        FLYER_ROW_COLUMNS(KEX_FLYER_COLUMN_TYPE)
#undef KEX_FLYER_COLUMN_TYPE
    };
    return types;
}

// One row; the defaults are those of a new flyer record, apart from the time
// and SID, which the caller fills in.
struct Flyer
{
    int32_t version = 0;
    int32_t type = 2000;
    int32_t importance = 2;
    int32_t familyId = 100;
    int32_t flags = 0;
    std::u16string upstreamIdentifier;
    std::u16string title;
    std::u16string message;
    std::u16string closeButtonText;
    std::u16string actionButtonText;
    std::u16string actionButtonContext;
    int32_t action = 0;
    std::u16string timestamp; // ISO 8601, stored as given
    std::u16string userSid;
};

inline std::u16string fromAscii(const std::string &text)
{
    return std::u16string(text.begin(), text.end());
}

// The 14 cells of one flyer, each at its position; they point into flyer,
// which must outlive them.
inline void appendCells(const Flyer &flyer, std::vector<KEXSettingsCell> &cells)
{
    const size_t first = cells.size();
    cells.resize(first + ColumnCount);
    auto number = [&cells, first](FlyerRow::Column column, const int32_t &value) {
        cells[first + column] = {KEX_TYPE_INT32, 4, &value};
    };
    auto text = [&cells, first](FlyerRow::Column column, const std::u16string &value) {
        cells[first + column] = {KEX_TYPE_TEXT, static_cast<uint32_t>(value.size() * sizeof(char16_t)), value.data()};
    };
    number(FlyerRow::Version, flyer.version);
    number(FlyerRow::Type, flyer.type);
    number(FlyerRow::Importance, flyer.importance);
    number(FlyerRow::FamilyId, flyer.familyId);
    number(FlyerRow::Flags, flyer.flags);
    text(FlyerRow::UpstreamIdentifier, flyer.upstreamIdentifier);
    text(FlyerRow::Title, flyer.title);
    text(FlyerRow::Message, flyer.message);
    text(FlyerRow::CloseButtonText, flyer.closeButtonText);
    text(FlyerRow::ActionButtonText, flyer.actionButtonText);
    text(FlyerRow::ActionButtonContext, flyer.actionButtonContext);
    number(FlyerRow::Action, flyer.action);
    text(FlyerRow::Timestamp, flyer.timestamp);
    text(FlyerRow::UserSid, flyer.userSid);
}

// Flyers for one history table.
struct TableFlyers
{
    std::string table;
    std::vector<Flyer> flyers;
};

// Appends the flyers of every table in one transaction, creating the tables
// that do not exist yet: all of them are written or none. The library's result code.
inline int32_t writeFlyers(KEXHandle session, const std::vector<TableFlyers> &tables)
{
    std::vector<std::vector<KEXSettingsCell>> cells(tables.size());
    std::vector<KEXSettingsTableRows> rows;
    rows.reserve(tables.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        cells[i].reserve(tables[i].flyers.size() * ColumnCount);
        for (const Flyer &flyer : tables[i].flyers)
            appendCells(flyer, cells[i]);
        rows.push_back({tables[i].table.c_str(), ColumnCount, columnTypes(),
                        static_cast<uint32_t>(tables[i].flyers.size()), cells[i].data()});
    }
    return KEXSettingsWriteTableRows(session, static_cast<uint32_t>(rows.size()), rows.data());
}

// Creates the table with the flyer columns unless it exists, and appends the
// flyers, in one transaction. The library's result code.
inline int32_t appendFlyers(KEXHandle session, const char *table, const std::vector<Flyer> &flyers)
{
    return writeFlyers(session, {TableFlyers {table, flyers}});
}

} // namespace KexFlyerRows
