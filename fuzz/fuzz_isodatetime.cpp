// SPDX-License-Identifier: MIT
// The rows' own reading of ISO 8601 times against Qt's: wherever it accepts a
// text, the date-time must be the one QDateTime::fromString(text, Qt::ISODate)
// gives, with the same time spec and offset; and a variant of any kind reads
// as QVariant::toDateTime reads it. A local time that the zone skips, which
// Qt leaves invalid, is read as a valid local time after it.

#include "fuzzinput.h"
#include "fuzzsupport.h"
#include "fuzzvariant.h"

#include "isodatetime.h"

#include <QDateTime>

namespace {

void checkSame(const QDateTime &ours, const QDateTime &qts)
{
    if (!qts.isValid() && qts.timeSpec() == Qt::LocalTime && qts.date().isValid() && qts.time().isValid()) {
        FUZZ_CHECK(ours.isValid() && ours.timeSpec() == Qt::LocalTime);
        FUZZ_CHECK(QDateTime(ours.date(), ours.time(), Qt::UTC) > QDateTime(qts.date(), qts.time(), Qt::UTC));
        return;
    }
    FUZZ_CHECK(ours.isValid() == qts.isValid());
    if (!qts.isValid())
        return;
    FUZZ_CHECK(ours == qts);
    FUZZ_CHECK(ours.timeSpec() == qts.timeSpec());
    FUZZ_CHECK(ours.offsetFromUtc() == qts.offsetFromUtc());
    FUZZ_CHECK(ours.date() == qts.date() && ours.time() == qts.time());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Mostly a text (UTF-8, or UTF-16 units after 0xff); after 0xfe a variant of any kind.
    if (size && data[0] == 0xfe) {
        FuzzInput input(data + 1, size - 1);
        FuzzVariantBuilder builder(input, 20);
        const QVariant value = builder.any(3);
        checkSame(variantToDateTime(value), value.toDateTime());
        return 0;
    }
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    const QString text = size && data[0] == 0xff ? FuzzInput::utf16Text(raw.mid(1)) : QString::fromUtf8(raw);
    QDateTime ours(QDate(1999, 9, 9), QTime(9, 9));
    const QDateTime untouched = ours;
    const bool accepted = readIsoDateTime(text, ours);
    const QDateTime qts = QDateTime::fromString(text, Qt::ISODate);
    if (accepted)
        checkSame(ours, qts);
    else
        FUZZ_CHECK(ours == untouched && ours.timeSpec() == untouched.timeSpec());
    checkSame(variantToDateTime(QVariant(text)), QVariant(text).toDateTime());
    return 0;
}
