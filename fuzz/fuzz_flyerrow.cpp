// SPDX-License-Identifier: MIT
// Rows of any shape through the flyer record and the history entry: a row
// is a variant of any type; a table is a list of such rows. Every row must
// give an entry of the documented shape, and the collected entries must come
// out in time order.

#include "fuzzinput.h"
#include "fuzzsupport.h"
#include "fuzzvariant.h"

#include "flyermessage.h"
#include "historylist.h"

#include <QVariantHash>

namespace {

void checkEntry(const HistoryEntry &entry, const QString &tag, int rowIndex)
{
    FUZZ_CHECK(entry.size() >= 2 && entry.size() <= 4);
    FUZZ_CHECK(entry.at(0).userType() == QMetaType::QDateTime);
    FUZZ_CHECK(entry.at(1).userType() == QMetaType::QVariantHash);
    const QVariantHash main = entry.at(1).toHash();
    FUZZ_CHECK(main.value(QStringLiteral("id")).toString() == tag + QLatin1Char(':') + QString::number(rowIndex));
    FUZZ_CHECK(main.value(QStringLiteral("icon")).toString().startsWith(QLatin1String(":/")));
    FUZZ_CHECK(main.contains(QStringLiteral("value")));
    for (int i = 2; i < entry.size(); ++i) {
        const QVariantHash link = entry.at(i).toHash().value(QStringLiteral("infolink")).toHash();
        FUZZ_CHECK(link.size() == 2);
        FUZZ_CHECK(link.contains(QStringLiteral("localizedInfoLinkText")));
    }
}

} // namespace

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
        // One row, as the record and as an entry.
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
        checkEntry(BuildHistoryEntry(row, QStringLiteral("user"), 7), QStringLiteral("user"), 7);
        return 0;
    }

    // A table: rows of mostly list form, collected into one index.
    QVariantList rows;
    const int count = input.byte() % 16;
    for (int i = 0; i < count && !input.atEnd(); ++i)
        rows.append(input.byte() < 200 ? QVariant(builder.list(1)) : builder.any(1));
    const QVariant table = input.flag() ? QVariant(rows) : builder.any();
    HistoryIndex index;
    CollectHistoryTable(table, QStringLiteral("common"), index);
    FUZZ_CHECK(index.size() == table.toList().size());
    QDateTime previous;
    bool first = true;
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        const QDateTime time = it.value().at(0).toDateTime();
        FUZZ_CHECK(time == it.key() || (!time.isValid() && !it.key().isValid()));
        if (!first)
            FUZZ_CHECK(!(it.key() < previous));
        previous = it.key();
        first = false;
    }
    return 0;
}
