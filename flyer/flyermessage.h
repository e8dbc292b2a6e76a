// SPDX-License-Identifier: MIT
#pragma once

#include "flyerrow.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

namespace Flyer {

// The texts of a flyer. message is the body text and carries the content
// markup (info link, link text, application path, sub-item).
class Content
{
public:
    QString title;
    QString message;
    QString closeButtonText;
    QString actionButtonText;
    QString actionButtonContext;
    qint32 action = 0;

    // Reads the content hash; an absent key gives an empty text or 0.
    static Content fromHash(const QVariantHash &hash);
};

// One notification message as the history tables store it. A plain value:
// copied and destroyed as an ordinary value, owns only its texts and time.
// The default constructor reads the clock and the current user's SID; all
// else has no side effect and may run on any thread.
class Message
{
public:
    // Every member at its default; timestamp is now, userSid the current user's
    // (empty when it cannot be found).
    Message();

    // Builds a record from the list form (a QVariant of type List) or, for any
    // other variant, the hash form. Never fails: malformed input leaves defaults.
    // Reads the clock and the account only when the input does not overwrite
    // timestamp and userSid (anything but a list of 14): every rebuild decodes
    // every row, with the same result as Message() followed by deserialize.
    static Message fromVariant(const QVariant &data, int tag);

    // List form: exactly 14 elements, else a critical line and no member changes.
    void deserialize(const QVariantList &list);
    // Hash form: absent keys give 0 or an empty text; timestamp and userSid stay.
    void deserialize(const QVariantHash &hash);

    qint32 tag = 2;
    qint32 version = 0;
    qint32 type = 2000;
    qint32 importance = 2;
    qint32 familyId = 100;
    qint32 flags = 0;
    QString upstreamIdentifier;
    Content content;
    QDateTime timestamp;
    QString userSid;

private:
    // A record whose timestamp and userSid are still unset; fromVariant sets
    // them only when the input does not overwrite them.
    struct Unstamped {};
    explicit Message(Unstamped) {}
    void stampNow();
};

// Kinds of flyer with their own presentation.
enum : qint32 {
    StatusType = 101,          // icon follows importance
    MarketingType = 102,       // fixed marketing image
    MarketingOfferType = 103   // fixed marketing image
};

// Importance of a status flyer.
enum : qint32 { ErrorImportance = 0, WarningImportance = 1, OkImportance = 2, InfoImportance = 3 };

// Number of elements of the list form, which is also the row form of the
// tables; their positions are in flyerrow.h.
constexpr int ListFormSize = FlyerRow::ColumnCount;

} // namespace Flyer

// The icon sizes of the status images, smallest first: 8, 16, 32, 48.
// Built on first use and kept until the process ends.
const QList<int> &supportedIconSizes();

// The status icon resource path of flyer at the supported size nearest to
// size (ties go to the smaller size).
QString StatusIconPath(const Flyer::Message &flyer, int size);
// The same for a flyer of that type and importance.
QString StatusIconPath(qint32 type, qint32 importance, int size);
