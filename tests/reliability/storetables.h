// SPDX-License-Identifier: MIT
#pragma once

#include "accounthelpers.h"
#include "kexsettingswriter.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <string>

// What the tests that stop writers share: the history tables they write, an
// import file of flyers for them, and the store's settings as the next reader
// sees them, through the library of KEX_SETTINGS_STORE.

namespace Reliab {

const QByteArray CommonTable = "NQ_HistoricalFlyers";
const QByteArray UserPrefix = "NQ_HistoricalUserFlyers.";

// The history table of the account that runs the test.
inline QByteArray ownTable()
{
    std::string sid;
    CurrentUserSid().toString(sid);
    return UserPrefix + QByteArray(sid.c_str());
}

// An import file: flyersPerTable flyers for each of the tables.
inline QByteArray importFile(const QList<QByteArray> &tables, int flyersPerTable)
{
    QJsonArray flyers;
    for (const QByteArray &table : tables) {
        for (int i = 0; i < flyersPerTable; ++i) {
            QJsonObject flyer {{"title", QStringLiteral("%1 %2").arg(QString::fromLatin1(table)).arg(i)},
                               {"message", QString(200, QLatin1Char('m'))},
                               {"time", QStringLiteral("2024-01-01T00:00:00")}};
            if (table == ownTable())
                flyer.insert(QStringLiteral("user"), true);
            else if (table.startsWith(UserPrefix))
                flyer.insert(QStringLiteral("sid"), QString::fromLatin1(table.mid(UserPrefix.size())));
            flyers.append(flyer);
        }
    }
    return QJsonDocument(flyers).toJson(QJsonDocument::Compact);
}

// Every setting of the store and its row count, read through the library;
// false when any of them does not read whole.
inline bool readTables(QMap<QByteArray, uint32_t> &tables, QByteArray &error)
{
    tables.clear();
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
    KEXHandle session = 0;
    int32_t result = KEXSettingsInitialize(&init, &session);
    if (result != KEX_OK) {
        error = "opening: " + QByteArray(KEXSettingsGetErrorDescription(result));
        return false;
    }
    KEXHandle enumeration = 0;
    QList<QByteArray> names;
    if ((result = KEXSettingsEnumerateSettings(session, "", &enumeration)) == KEX_OK) {
        while (const char *name = KEXSettingsGetNextSettingName(enumeration))
            names.append(name);
        KEXSettingsCloseEnumeration(enumeration);
    }
    for (const QByteArray &name : qAsConst(names)) {
        KEXHandle table = 0;
        if (result == KEX_OK && (result = KEXSettingsGetTable(session, name.constData(), &table)) == KEX_OK) {
            uint32_t rows = 0;
            uint32_t columns = 0;
            KEXSettingsTableGetDimensions(table, &rows, &columns);
            KEXSettingsTableDelete(table);
            tables.insert(name, rows);
        }
        if (result != KEX_OK)
            error = name + ": " + KEXSettingsGetErrorDescription(result);
    }
    KEXSettingsUninitialize(session);
    return result == KEX_OK;
}

} // namespace Reliab
