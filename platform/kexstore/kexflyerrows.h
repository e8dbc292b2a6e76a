// SPDX-License-Identifier: MIT
#pragma once

// Writes flyer rows into the history tables through the writer functions:
// the 14 columns of a flyer's list form, numbers as 32-bit integers, texts as
// UTF-16, the time as ISO 8601 text and the user as a SID text.
// Used by the kex-settings tool and by tests that need a filled store; link
// vm_kex_settings32.

#include "kexsettingswriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KexFlyerRows {

constexpr const char *CommonTable = "NQ_HistoricalFlyers";
// Followed by the user's SID text.
constexpr const char *UserTablePrefix = "NQ_HistoricalUserFlyers.";
constexpr uint32_t ColumnCount = 14;

inline const int32_t *columnTypes()
{
    static const int32_t types[ColumnCount] = {
        KEX_TYPE_INT32, KEX_TYPE_INT32, KEX_TYPE_INT32, KEX_TYPE_INT32, KEX_TYPE_INT32, // version .. flags
        KEX_TYPE_TEXT, KEX_TYPE_TEXT, KEX_TYPE_TEXT, KEX_TYPE_TEXT, KEX_TYPE_TEXT, KEX_TYPE_TEXT, // upstream .. context
        KEX_TYPE_INT32,                                                                   // action
        KEX_TYPE_TEXT, KEX_TYPE_TEXT};                                                    // time, user SID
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

// The 14 cells of one flyer; they point into flyer, which must outlive them.
inline void appendCells(const Flyer &flyer, std::vector<KEXSettingsCell> &cells)
{
    auto number = [&cells](const int32_t &value) { cells.push_back({KEX_TYPE_INT32, 4, &value}); };
    auto text = [&cells](const std::u16string &value) {
        cells.push_back({KEX_TYPE_TEXT, static_cast<uint32_t>(value.size() * sizeof(char16_t)), value.data()});
    };
    number(flyer.version);
    number(flyer.type);
    number(flyer.importance);
    number(flyer.familyId);
    number(flyer.flags);
    text(flyer.upstreamIdentifier);
    text(flyer.title);
    text(flyer.message);
    text(flyer.closeButtonText);
    text(flyer.actionButtonText);
    text(flyer.actionButtonContext);
    number(flyer.action);
    text(flyer.timestamp);
    text(flyer.userSid);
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
