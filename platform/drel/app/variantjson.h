// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QVariant>

// The JSON form in which the host program prints a shared variable's value,
// as Qt converts it (QJsonValue::fromVariant) apart from what Qt lacks:
// date-times are ISO 8601 text with milliseconds only when they have some
// and always with their offset from UTC (+01:00, or Z for UTC), whatever
// their time spec; dates and times ISO 8601 text; lists are arrays and maps
// and hashes objects, recursively by the same rules; identifiers are their
// text; an unset value is null.
QJsonValue variantToJson(const QVariant &value);

// The text of QJsonDocument(variantToJson(value)).toJson(Compact) for a list,
// map or hash, or of the same value inside an array for any other value
// (without the brackets), appended to out.
void appendJson(const QVariant &value, QByteArray &out);

// A date-time's ISO 8601 text as variantToJson writes it; null when invalid.
QString isoDateTimeText(const QDateTime &dateTime);

// Reads any JSON value (not only objects and arrays) into value: null unsets
// (an invalid QVariant), objects become QVariantHash, arrays QVariantList,
// integers qlonglong, other numbers double. False, value unchanged, on
// malformed text.
bool jsonToVariant(const QString &text, QVariant &value);
