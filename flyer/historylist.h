// SPDX-License-Identifier: MIT
#pragma once

#include "historyentry.h"

#include <QString>
#include <QVariantList>

class KEXSettings;
class KEXSettingsCells;

// The common history table; the per-user table's name is the caller's.
extern const QString CommonHistoryTableName; // "NQ_HistoricalFlyers"

// Appends the entries of the common table and of userTableName to flyers in
// ascending time order; among equal times per-user entries come before common
// ones, and later rows before earlier ones. A missing table has no rows; any
// other failure to read either table appends nothing at all. Never removes
// anything from flyers. Runs on the client's thread.
void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers);

// What a rebuild built of each table, for the next one (see BuiltEntries).
struct BuiltHistory
{
    BuiltEntries common;
    BuiltEntries user;
};

// As above; built holds what an earlier call with it built and, on return,
// what this one built, so that rows unchanged since give the entries built
// then. A failed read leaves it empty.
void readFlyersHistory(KEXSettings &client, const QString &userTableName, QVariantList &flyers, BuiltHistory &built);

// Reads one table's cells. True when it was read or does not exist (cells
// then stay as they were); false, with a critical line, on any other failure.
bool ReadHistoryCells(KEXSettings &client, const QString &tableName, KEXSettingsCells &cells);
