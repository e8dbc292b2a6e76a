// SPDX-License-Identifier: MIT
// Rows of any shape through the flyer record: a row is a variant of any
// type; a table is a list of such rows. Every row must give a record of the
// documented values, and the records' times must come out of entryTimeOrder
// in the order of a multi-map filled with them row by row.

#include "fuzzinput.h"
#include "fuzzsupport.h"
#include "fuzzvariant.h"

#include "entrytime.h"
#include "flyermessage.h"

#include <QMultiMap>

#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    FuzzVariantBuilder builder(input);
    const bool asTable = input.flag();

    if (!asTable) {
        // One row, as the record.
        const QVariant row = input.flag() ? QVariant(builder.list(1)) : builder.any();
        const Flyer::Message flyer = Flyer::Message::fromVariant(row, 0);
        if (row.userType() == QMetaType::QVariantList && row.toList().size() == Flyer::ListFormSize) {
            const QVariantList list = row.toList();
            FUZZ_CHECK(flyer.type == list.at(1).toInt());
            FUZZ_CHECK(flyer.content.message == list.at(7).toString());
        } else if (row.userType() == QMetaType::QVariantList) {
            FUZZ_CHECK(flyer.type == 2000 && flyer.importance == 2 && flyer.familyId == 100);
            FUZZ_CHECK(flyer.timestamp.isValid());
        }
        StatusIconPath(flyer, int(input.u32()));
        return 0;
    }

    // A table: rows of mostly list form, their records' times in order.
    QVariantList rows;
    const int count = input.byte() % 16;
    for (int i = 0; i < count && !input.atEnd(); ++i)
        rows.append(input.byte() < 200 ? QVariant(builder.list(1)) : builder.any(1));
    const QVariant table = input.flag() ? QVariant(rows) : builder.any();
    std::vector<EntryTime> times;
    QMultiMap<QDateTime, int> byTime;
    const QVariantList list = table.toList();
    for (int row = 0; row < list.size(); ++row) {
        const QDateTime time = Flyer::Message::fromVariant(list.at(row), 0).timestamp;
        times.emplace_back(time);
        byTime.insert(time, row);
    }
    const std::vector<int> order = entryTimeOrder(times);
    FUZZ_CHECK(order == std::vector<int>(byTime.cbegin(), byTime.cend()));
    return 0;
}
