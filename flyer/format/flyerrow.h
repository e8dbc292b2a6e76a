// SPDX-License-Identifier: MIT
#pragma once

// The positions of a flyer's list form, which is also the row of a history
// table: one column per member, in this order, each a 32-bit number or a
// UTF-16 text (the time as ISO 8601 text, the user as a SID text). Every
// reader and writer of a row names its positions from here. Plain constants,
// no Qt: the store's row writer uses them too.

#define FLYER_ROW_COLUMNS(X)                                                                                      \
    X(Version, Number)                                                                                            \
    X(Type, Number)                                                                                               \
    X(Importance, Number)                                                                                         \
    X(FamilyId, Number)                                                                                           \
    X(Flags, Number)                                                                                              \
    X(UpstreamIdentifier, Text)                                                                                   \
    X(Title, Text)                                                                                                \
    X(Message, Text)                                                                                              \
    X(CloseButtonText, Text)                                                                                      \
    X(ActionButtonText, Text)                                                                                     \
    X(ActionButtonContext, Text)                                                                                  \
    X(Action, Number)                                                                                             \
    X(Timestamp, Text)                                                                                            \
    X(UserSid, Text)

namespace FlyerRow {

enum Column : int {
#define FLYER_ROW_POSITION(name, kind) name,
    FLYER_ROW_COLUMNS(FLYER_ROW_POSITION)
#undef FLYER_ROW_POSITION
        ColumnCount
};

enum Kind { Number, Text };

// The kind of the cell at column, which must be below ColumnCount.
constexpr Kind kindOf(int column)
{
    constexpr Kind kinds[ColumnCount] = {
#define FLYER_ROW_KIND(name, kind) kind,
        FLYER_ROW_COLUMNS(FLYER_ROW_KIND)
#undef FLYER_ROW_KIND
    };
    return kinds[column];
}

} // namespace FlyerRow
