#pragma once

#include "kexsettings.h"

#include <QSize>
#include <QVariant>

#include <cstdint>
#include <memory>

class KEXSettingsTablePrivate;

// One open table of the settings store: a grid of typed cells. Owns its table
// handle and releases it at destruction. Created only by KEXSettings::getTable.
// Used on the thread that opened it.
class KEXSettingsTable : public KEXSettingsBase
{
public:
    ~KEXSettingsTable() override;
    KEXSettingsTable(const KEXSettingsTable &) = delete;
    KEXSettingsTable &operator=(const KEXSettingsTable &) = delete;

    // Outputs are written only on success; every result is also the last error.
    int dimensions(QSize &size);               // width: columns, height: rows
    int columnType(int column, int &type);
    int value(int column, int row, QVariant &cell); // reads as cell's current type
    int toVariant(QVariant &result);           // list of rows of typed cells

private:
    friend class KEXSettings;
    explicit KEXSettingsTable(std::uintptr_t handle);
    std::unique_ptr<KEXSettingsTablePrivate> d;
};
