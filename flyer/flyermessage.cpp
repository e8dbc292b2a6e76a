// SPDX-License-Identifier: MIT
#include "flyermessage.h"

#include "isodatetime.h"

#include "accounthelpers.h"

#include <QDebug>
#include <QVector>

#include <string>

namespace Flyer {

namespace {

// Turns a stored flyer, given as a positional list or a keyed hash, into one plain record, and
// maps a flyer's type and importance to a status icon path. Decoding enters through fromVariant,
// which starts from an unstamped record, reads the clock and the account only where the input will
// not supply them, and passes the data to the matching deserialize overload. The icon lookup needs
// just the two numbers and a size; its size list and path table are built on first use and shared
// by later calls.
QString currentUserSidText()
{
    std::string sid;
    if (!CurrentUserSid().toString(sid))
        return QString();
    return QString::fromUtf8(sid.data(), int(sid.size()));
}

} // namespace

Content Content::fromHash(const QVariantHash &hash)
{
    Content result;
    result.title = hash.value(QStringLiteral("title")).toString();
    result.message = hash.value(QStringLiteral("message")).toString();
    result.closeButtonText = hash.value(QStringLiteral("closeButtonText")).toString();
    result.actionButtonText = hash.value(QStringLiteral("actionButtonText")).toString();
    result.actionButtonContext = hash.value(QStringLiteral("actionButtonContext")).toString();
    result.action = hash.value(QStringLiteral("action")).toInt();
    return result;
}

Message::Message()
    : timestamp(QDateTime::currentDateTime())
    , userSid(currentUserSidText())
{
}

void Message::stampNow()
{
    timestamp = QDateTime::currentDateTime();
    userSid = currentUserSidText();
}

// The result is the one of a default-constructed record overwritten by the
// input. A list of 14 elements overwrites timestamp and userSid, so the clock
// and the account are read only for inputs that keep them: every row of a
// history table builds a record, and both readings cost more than decoding.
Message Message::fromVariant(const QVariant &data, int tag)
{
    // The in-class defaults apply here, but the time is still invalid and the user empty, so each
    // branch below must stamp them or have them overwritten.
    Message result{Unstamped{}};
    result.tag = tag;
    if (data.type() == QVariant::List) {
        const QVariantList list = data.toList();
        // A list of 13, say, is stamped here and then rejected by deserialize, which leaves a
        // default record with the current time and user.
        if (list.size() != ListFormSize)
            result.stampNow();
        result.deserialize(list);
    } else {
        // A variant that does not convert to a hash decodes as an empty one, so type ends as 0
        // here, not as its default of 2000.
        result.stampNow();
        result.deserialize(data.toHash());
    }
    return result;
}

void Message::deserialize(const QVariantList &list)
{
    // Tested before the first assignment, so a rejected list changes nothing and each at() below
    // stays in range.
    if (list.size() != ListFormSize) {
        qCritical() << "Flyer::Message Invalid data during deserialization from variant list";
        return;
    }
    version = list.at(FlyerRow::Version).toInt();
    type = list.at(FlyerRow::Type).toInt();
    importance = list.at(FlyerRow::Importance).toInt();
    familyId = list.at(FlyerRow::FamilyId).toInt();
    flags = list.at(FlyerRow::Flags).toInt();
    upstreamIdentifier = list.at(FlyerRow::UpstreamIdentifier).toString();
    content.title = list.at(FlyerRow::Title).toString();
    content.message = list.at(FlyerRow::Message).toString();
    content.closeButtonText = list.at(FlyerRow::CloseButtonText).toString();
    content.actionButtonText = list.at(FlyerRow::ActionButtonText).toString();
    content.actionButtonContext = list.at(FlyerRow::ActionButtonContext).toString();
    content.action = list.at(FlyerRow::Action).toInt();
    // A time that cannot be read becomes an invalid QDateTime; the current time is not put in its
    // place.
    timestamp = variantToDateTime(list.at(FlyerRow::Timestamp));
    userSid = list.at(FlyerRow::UserSid).toString();
}

void Message::deserialize(const QVariantHash &hash)
{
    version = hash.value(QStringLiteral("version")).toInt();
    type = hash.value(QStringLiteral("type")).toInt();
    importance = hash.value(QStringLiteral("importance")).toInt();
    familyId = hash.value(QStringLiteral("familyId")).toInt();
    flags = hash.value(QStringLiteral("flags")).toInt();
    upstreamIdentifier = hash.value(QStringLiteral("upstreamIdentifier")).toString();
    content = Content::fromHash(hash.value(QStringLiteral("content")).toHash());
}

} // namespace Flyer

const QList<int> &supportedIconSizes()
{
    static const QList<int> sizes{8, 16, 32, 48};
    return sizes;
}

QString StatusIconPath(const Flyer::Message &flyer, int size)
{
    return StatusIconPath(flyer.type, flyer.importance, size);
}

QString StatusIconPath(qint32 type, qint32 importance, int size)
{
    const QList<int> &sizes = supportedIconSizes();
    int chosen = sizes.first();
    // 64-bit distances: no overflow for sizes near the ends of int.
    qint64 best = qAbs(qint64(size) - chosen);
    // The strict comparison keeps the earlier candidate on a tie, and the sizes ascend: 12 is 4
    // away from both 8 and 16 and stays at 8.
    for (int candidate : sizes) {
        const qint64 distance = qAbs(qint64(size) - candidate);
        if (distance < best) {
            best = distance;
            chosen = candidate;
        }
    }

    // Every path is made once and shared: the rebuild asks for one per flyer.
    enum { Error, Warning, Ok, Info, Unknown, PatternCount };
    // Rows follow the enum above and columns follow sizes, so a new pattern or a reordering must
    // change the enum and the array together.
    static const QVector<QVector<QString>> paths = [&sizes]() {
        const char *const patterns[PatternCount] = {":/status/status-error-%1.png", ":/status/status-warning-%1.png",
                                                    ":/status/status-ok-%1.png", ":/status/status-info-%1.png",
                                                    ":/status/status-unknown-%1.png"};
        QVector<QVector<QString>> made;
        for (const char *pattern : patterns) {
            QVector<QString> bySize;
            for (int each : sizes)
                bySize.append(QString::fromLatin1(pattern).arg(each));
            made.append(bySize);
        }
        return made;
    }();

    // Stays Unknown for any type but StatusType, and for a status importance outside the four
    // cases.
    int pattern = Unknown;
    if (type == Flyer::StatusType) {
        switch (importance) {
        case Flyer::ErrorImportance:
            pattern = Error;
            break;
        case Flyer::WarningImportance:
            pattern = Warning;
            break;
        case Flyer::OkImportance:
            pattern = Ok;
            break;
        case Flyer::InfoImportance:
            pattern = Info;
            break;
        default:
            break;
        }
    }
    // chosen was taken from sizes, so indexOf always finds it.
    return paths.at(pattern).at(sizes.indexOf(chosen));
}
