// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingswriter.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <cstdint>

// The store's settings as the next reader sees them, through the library of
// KEX_SETTINGS_STORE, for the tests that stop writers.

namespace Reliab {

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
