// SPDX-License-Identifier: MIT
// Reading whole flyer tables from the settings store in the table reader's
// pattern: the column types once, then per cell one call for numbers and two
// for texts (size, then data into a fresh buffer). Prints the time to open the
// table and to read every cell, for 10,000 and 100,000 rows of 14 columns.

#include "kexflyerrows.h"
#include "kexsettingswriter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "bench-kexstore-read: %s\n", what);
    return 1;
}

// Builds rows that differ only in importance, which cycles through 0 to 3, and in the number at
// the end of the title; fields not set here keep their defaults.
std::vector<KexFlyerRows::Flyer> makeFlyers(int count)
{
    std::vector<KexFlyerRows::Flyer> flyers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        KexFlyerRows::Flyer &flyer = flyers[size_t(i)];
        flyer.type = 101;
        flyer.importance = i % 4;
        flyer.title = u"Flyer number " + QString::number(i).toStdU16String();
        flyer.message = u"Something happened that you may want to know about. "
                        u"<a href=\"https://example.invalid/info\">More information</a>";
        flyer.timestamp = u"2024-03-04T05:06:07Z";
        flyer.userSid = u"S-1-22-1-1000";
    }
    return flyers;
}

} // namespace

int main()
{
    std::printf("settings store, reading a whole table of 14 columns (6 numbers, 8 texts)\n");
    // Each size gets a new directory and therefore a new store, so the 100,000 rows are not
    // appended to the 10,000 of the first round.
    for (int rows : {10000, 100000}) {
        QTemporaryDir directory;
        qputenv("KEX_SETTINGS_STORE", directory.filePath("settings.db").toUtf8());
        const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
        KEXHandle session = 0;
        if (KEXSettingsInitializeAdminSettings(&init, &session) != KEX_OK)
            return fail("cannot open the store");
        QElapsedTimer timer;
        timer.start();
        // makeFlyers runs inside the timed span, so the fill time covers building the rows as well
        // as storing them.
        if (KexFlyerRows::appendFlyers(session, KexFlyerRows::CommonTable, makeFlyers(rows)) != KEX_OK)
            return fail("cannot fill the table");
        const double fillMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        KEXHandle table = 0;
        if (KEXSettingsGetTable(session, KexFlyerRows::CommonTable, &table) != KEX_OK)
            return fail("cannot open the table");
        const double openMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        uint32_t rowCount = 0;
        uint32_t columns = 0;
        KEXSettingsTableGetDimensions(table, &rowCount, &columns);
        // Types are fetched once per column and reused for every row, which keeps the inner loop
        // at one call per number and two per text. This lookup counts towards the read time.
        std::vector<int32_t> types(columns);
        for (uint32_t column = 0; column < columns; ++column)
            KEXSettingsTableGetColumnType(table, column, &types[column]);
        // Both totals are printed at the end, so the values read are really used.
        size_t characters = 0;
        int64_t numbers = 0;
        for (uint32_t row = 0; row < rowCount; ++row) {
            for (uint32_t column = 0; column < columns; ++column) {
                uint32_t size = 0;
                if (types[column] == KEX_TYPE_INT32) {
                    int32_t value = 0;
                    size = 4;
                    if (KEXSettingsTableGetValue(table, row, column, KEX_TYPE_INT32, &value, &size) != KEX_OK)
                        return fail("cannot read a number");
                    numbers += value;
                    continue;
                }
                // With a null buffer the call only reports the text's size in bytes, which sizes
                // the buffer for the second call.
                if (KEXSettingsTableGetValue(table, row, column, KEX_TYPE_TEXT, nullptr, &size) != KEX_OK)
                    return fail("cannot read a text's size");
                // The size is in bytes and, as the length computed below shows, is taken to
                // include a terminating zero. A 13-character text has size 28: the buffer gets 15
                // units and the string is built from 14 - 1 = 13. For size 0 the length becomes
                // -1, which makes fromUtf16 stop at the first zero, and the spare zeroed unit
                // provides it.
                std::vector<char16_t> buffer(size / 2 + 1, 0);
                if (KEXSettingsTableGetValue(table, row, column, KEX_TYPE_TEXT, buffer.data(), &size) != KEX_OK)
                    return fail("cannot read a text");
                characters += QString::fromUtf16(buffer.data(), int(size / 2) - 1).size();
            }
        }
        const double readMs = double(timer.nsecsElapsed()) / 1e6;
        // The table handle came from the session, so it is released first.
        KEXSettingsTableDelete(table);
        KEXSettingsUninitialize(session);

        // Computed in double, which also keeps the division below fractional: 140 ms for 10,000
        // rows of 14 columns is 140e6 ns over 140,000 cells, or 1000 ns each.
        const double cells = double(rowCount) * columns;
        std::printf("  %6u rows: fill %8.1f ms   open (one query) %7.1f ms   read every cell %7.1f ms"
                    "   (%.0f ns a cell; %zu characters, checksum %lld)\n",
                    rowCount, fillMs, openMs, readMs, readMs * 1e6 / cells, characters,
                    static_cast<long long>(numbers));
    }
    return 0;
}
