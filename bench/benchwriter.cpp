// SPDX-License-Identifier: MIT
// The benchmarks' second process: writes the history tables of the store
// named by KEX_SETTINGS_STORE through the store library, linked directly, on
// commands read from standard input, one a line, each answered with one line:
//
//   fill COMMON USER   replace both tables by that many flyers       -> "ok" | "error CODE"
//   add common|user    append one flyer in one transaction           -> "START END" | "error CODE"
//                      (steady-clock nanoseconds around the commit call)
//
// The per-user table is the one of the user running the process.

#include "benchflyers.h"
#include "kexflyerrows.h"
#include "kexsettingswriter.h"

#include "accounthelpers.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void answer(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    std::string sid;
    CurrentUserSid().toString(sid);
    const std::string userTable = KexFlyerRows::UserTablePrefix + sid;
    const char *tables[2] = {KexFlyerRows::CommonTable, userTable.c_str()};
    int64_t next[2] = {0, 0};

    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
    KEXHandle session = 0;
    const int32_t opened = KEXSettingsInitializeAdminSettings(&init, &session);
    if (opened != KEX_OK) {
        std::fprintf(stderr, "kex-bench-writer: no administrator session: %d\n", opened);
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "fill") {
            int64_t counts[2] = {0, 0};
            words >> counts[0] >> counts[1];
            int32_t result = KEX_OK;
            for (int table = 0; table < 2 && result == KEX_OK; ++table) {
                result = KEXSettingsDelete(session, tables[table]);
                if (result == KEX_ERROR_NOT_FOUND)
                    result = KEX_OK;
                std::vector<KexFlyerRows::Flyer> flyers;
                flyers.reserve(size_t(counts[table]));
                for (int64_t i = 0; i < counts[table]; ++i)
                    flyers.push_back(BenchFlyers::flyer(i, table, sid));
                if (result == KEX_OK)
                    result = KexFlyerRows::appendFlyers(session, tables[table], flyers);
                next[table] = counts[table];
            }
            answer(result == KEX_OK ? "ok" : "error " + std::to_string(result));
        } else if (command == "add") {
            std::string which;
            words >> which;
            const int table = which == "user" ? 1 : 0;
            const KexFlyerRows::Flyer flyer = BenchFlyers::flyer(next[table]++, table, sid);
            std::vector<KEXSettingsCell> cells;
            KexFlyerRows::appendCells(flyer, cells);
            const int64_t start = nowNs();
            const int32_t result
                = KEXSettingsTableAppendRows(session, tables[table], 1, KexFlyerRows::ColumnCount, cells.data());
            const int64_t end = nowNs();
            answer(result == KEX_OK ? std::to_string(start) + " " + std::to_string(end)
                                    : "error " + std::to_string(result));
        } else if (!command.empty()) {
            answer("error unknown command");
        }
    }
    KEXSettingsUninitialize(session);
    return 0;
}
