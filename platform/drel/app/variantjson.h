#pragma once

#include <QJsonValue>
#include <QString>
#include <QVariant>

// The JSON form in which the host program prints a shared variable's value:
// an unset value is null; date-times, dates and times are ISO 8601 text;
// lists are arrays and maps and hashes objects, recursively; identifiers are
// their text. A value with no JSON form is its text, or null.
QJsonValue variantToJson(const QVariant &value);

// Reads any JSON value (not only objects and arrays) into value: null unsets
// (an invalid QVariant), objects become QVariantHash, arrays QVariantList,
// integers qlonglong, other numbers double. False, value unchanged, on
// malformed text.
bool jsonToVariant(const QString &text, QVariant &value);
