// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

// ISO 8601 date-times as the history rows hold them, read without the cost of
// QDateTime::fromString (which builds a C locale for every number it reads).
// Handles the forms yyyy-MM-ddTHH:mm:ss, optionally with 1 to 3 digits of
// fraction after a '.', then optionally 'Z' or an offset +HH:mm / -HH:mm; for
// these it builds the QDateTime from the same date, time, time spec and
// offset that QDateTime::fromString(text, Qt::ISODate) builds.
// One difference, in all three readings: a local time that the process's
// zone skips (in the gap where daylight-saving time begins), which Qt leaves
// invalid, is the valid local time at the instant the zone's rule gives it,
// moved forward by the gap as a wall clock is (2024-03-10T02:30:00 in New
// York is 03:30 daylight time, 07:30 UTC); every other time is Qt's.
// Any thread.

// True with result set when text has one of those forms and a valid date and
// time; false, leaving result alone, for anything else (the caller then asks Qt).
bool readIsoDateTime(const QString &text, QDateTime &result);
bool readIsoDateTime(QStringView text, QDateTime &result);

// The date-time of a variant, as QVariant::toDateTime gives it (but for a skipped local time).
QDateTime variantToDateTime(const QVariant &value);

// The date-time of a text, as QVariant(text).toDateTime() gives it (but for a skipped local time).
QDateTime textToDateTime(QStringView text);
