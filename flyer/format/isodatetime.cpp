// SPDX-License-Identifier: MIT
#include "isodatetime.h"

#include <QVariant>

namespace {

// The number of count ASCII digits at text; -1 when one is not a digit.
int digits(const QChar *text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned digit = unsigned(text[i].unicode()) - '0';
        if (digit > 9)
            return -1;
        value = value * 10 + int(digit);
    }
    return value;
}

// A local date and time that the zone skips (the hour that a clock jumps
// over when daylight-saving time begins) is a QDateTime that Qt leaves
// invalid; it means the instant that the zone's rule gives it: read with the
// offset in force before the change, it lies as far after the change as the
// time lies after the gap's start, as a wall clock jumps (02:30 in a gap from
// 02:00 to 03:00 is 03:30 after it). Every other time is left as it is.
void resolveSkippedLocalTime(QDateTime &time)
{
    if (time.isValid() || time.timeSpec() != Qt::LocalTime || !time.date().isValid() || !time.time().isValid())
        return;
    const qint64 wallClock = QDateTime(time.date(), time.time(), Qt::UTC).toMSecsSinceEpoch();
    // No zone is 15 hours ahead of UTC, so this instant is before the change.
    constexpr qint64 BeforeAnyChange = 15 * 3600 * 1000;
    const int offsetBefore = QDateTime::fromMSecsSinceEpoch(wallClock - BeforeAnyChange, Qt::LocalTime).offsetFromUtc();
    const QDateTime resolved = QDateTime::fromMSecsSinceEpoch(wallClock - qint64(offsetBefore) * 1000, Qt::LocalTime);
    if (resolved.isValid())
        time = resolved;
}

} // namespace

bool readIsoDateTime(const QString &text, QDateTime &result)
{
    return readIsoDateTime(QStringView(text), result);
}

bool readIsoDateTime(QStringView text, QDateTime &result)
{
    const int size = int(text.size());
    if (size < 19)
        return false;
    const QChar *c = text.data();
    if (c[4] != QLatin1Char('-') || c[7] != QLatin1Char('-') || c[10] != QLatin1Char('T') || c[13] != QLatin1Char(':')
        || c[16] != QLatin1Char(':'))
        return false;
    const int year = digits(c, 4);
    const int month = digits(c + 5, 2);
    const int day = digits(c + 8, 2);
    const int hour = digits(c + 11, 2);
    const int minute = digits(c + 14, 2);
    const int second = digits(c + 17, 2);
    // Hour 24 (the end of a day) and leap seconds are Qt's to judge.
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59 || !QDate::isValid(year, month, day))
        return false;

    int at = 19;
    int msec = 0;
    if (at < size && c[at] == QLatin1Char('.')) {
        int length = 0;
        while (at + 1 + length < size && length < 4 && unsigned(c[at + 1 + length].unicode()) - '0' <= 9)
            ++length;
        if (length < 1 || length > 3)
            return false;
        msec = digits(c + at + 1, length);
        for (int scale = length; scale < 3; ++scale)
            msec *= 10;
        at += 1 + length;
    }

    Qt::TimeSpec spec = Qt::LocalTime;
    int offset = 0;
    if (at == size - 1 && c[at] == QLatin1Char('Z')) {
        spec = Qt::UTC;
    } else if (at == size - 6 && (c[at] == QLatin1Char('+') || c[at] == QLatin1Char('-'))
               && c[at + 3] == QLatin1Char(':')) {
        const int offsetHours = digits(c + at + 1, 2);
        const int offsetMinutes = digits(c + at + 4, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return false;
        spec = Qt::OffsetFromUTC;
        offset = (c[at] == QLatin1Char('-') ? -1 : 1) * (offsetHours * 60 + offsetMinutes) * 60;
    } else if (at != size) {
        return false;
    }
    result = QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), spec, offset);
    resolveSkippedLocalTime(result);
    return true;
}

QDateTime variantToDateTime(const QVariant &value)
{
    QDateTime result;
    if (value.userType() == QMetaType::QString && readIsoDateTime(*static_cast<const QString *>(value.constData()), result))
        return result;
    result = value.toDateTime();
    resolveSkippedLocalTime(result);
    return result;
}

QDateTime textToDateTime(QStringView text)
{
    QDateTime result;
    if (readIsoDateTime(text, result))
        return result;
    result = QVariant(text.toString()).toDateTime();
    resolveSkippedLocalTime(result);
    return result;
}
