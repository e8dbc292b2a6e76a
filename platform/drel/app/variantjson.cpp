#include "variantjson.h"

#include "variableidentifier.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTime>
#include <QUrl>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace {

template<typename Map>
QJsonObject mapToJson(const Map &map)
{
    QJsonObject object;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        object.insert(it.key(), variantToJson(it.value()));
    return object;
}

QVariant jsonValueToVariant(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Bool:
        return json.toBool();
    case QJsonValue::Double:
        return json.toVariant(); // qlonglong for integers, else double
    case QJsonValue::String:
        return json.toString();
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &element : json.toArray())
            list.append(jsonValueToVariant(element));
        return list;
    }
    case QJsonValue::Object: {
        QVariantHash hash;
        const QJsonObject object = json.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            hash.insert(it.key(), jsonValueToVariant(it.value()));
        return hash;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QVariant();
}

} // namespace

QJsonValue variantToJson(const QVariant &value)
{
    const int type = value.userType();
    if (type == qMetaTypeId<VariableIdentifier>())
        return value.value<VariableIdentifier>().toString();
    switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue::Null;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number <= qulonglong(std::numeric_limits<qint64>::max()))
            return qint64(number);
        return double(number);
    }
    case QMetaType::Float:
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (!std::isfinite(number))
            return QJsonValue::Null;
        return number;
    }
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid())
            return QJsonValue::Null;
        return dateTime.toString(dateTime.time().msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        return date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
    }
    case QMetaType::QTime: {
        const QTime time = value.toTime();
        if (!time.isValid())
            return QJsonValue::Null;
        return time.toString(time.msec() ? Qt::ISODateWithMs : Qt::ISODate);
    }
    case QMetaType::QString:
    case QMetaType::QChar:
    case QMetaType::QByteArray:
    case QMetaType::QUrl:
        return value.toString();
    case QMetaType::QVariantMap:
        return mapToJson(value.toMap());
    case QMetaType::QVariantHash:
        return mapToJson(value.toHash());
    default:
        break;
    }
    if (type == QMetaType::QVariantList || value.canConvert<QVariantList>()) {
        QJsonArray array;
        for (const QVariant &element : value.toList())
            array.append(variantToJson(element));
        return array;
    }
    if (value.canConvert<QString>())
        return value.toString();
    return QJsonValue::Null;
}

bool jsonToVariant(const QString &text, QVariant &value)
{
    // QJsonDocument reads only arrays and objects: wrap the value in an array
    // and insist on exactly one element.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + ']', &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return false;
    value = jsonValueToVariant(document.array().first());
    return true;
}
