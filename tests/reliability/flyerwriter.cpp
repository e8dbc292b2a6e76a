// SPDX-License-Identifier: MIT
// A writer of history flyers for the store's crash and load tests; it prints
// one line on standard output after each commit returned, so that whoever
// kills it knows what it committed.
//
//   reliab-writer crash FIRST-ID USER-TABLE
//       Batches of 1 to 4 flyers, each batch one transaction, into the common
//       table or USER-TABLE, ids counting from FIRST-ID, until killed. Prints
//       "ready" once its session is open, then per batch "B TABLE FIRST COUNT"
//       before it begins and "C TABLE FIRST COUNT" once committed (TABLE c or u).
//   reliab-writer load SECONDS ROWS USER-TABLE
//       One flyer per transaction, as fast as it can, alternating between the
//       two tables; a table that has ROWS rows is deleted and begins a new
//       generation. Prints "L TABLE GENERATION ROWS" after each commit and
//       "done COMMITS" at the end.
//
// Flyer of id N in table T, generation G, row R: title "T N G R", status
// type with importance N % 4, time 2024-01-01T00:00:00 + N seconds, sub-item
// "N", info link https://flyer.example/N with link text "batch FIRST+COUNT".

#include "kexflyerrows.h"
#include "kexsettingswriter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::string isoTime(long long id)
{
    // 2024-01-01T00:00:00 UTC as a time_t, then id seconds later.
    const std::time_t base = 1704067200;
    const std::time_t at = base + std::time_t(id);
    std::tm parts {};
    gmtime_r(&at, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

KexFlyerRows::Flyer flyer(char table, long long id, long long generation, long long row, long long first, int count)
{
    KexFlyerRows::Flyer f;
    const std::string n = std::to_string(id);
    f.version = 1;
    f.type = 101;
    f.importance = int32_t(id % 4);
    f.title = KexFlyerRows::fromAscii(std::string(1, table) + " " + n + " " + std::to_string(generation) + " "
                                      + std::to_string(row));
    f.message = KexFlyerRows::fromAscii("Flyer " + n + " SI2CS" + n + "SI2CE ILURLShttps://flyer.example/" + n
                                        + "ILURLE ILLTTSbatch " + std::to_string(first) + "+"
                                        + std::to_string(count) + "ILLTTE");
    f.timestamp = KexFlyerRows::fromAscii(isoTime(id));
    f.userSid = KexFlyerRows::fromAscii("S-1-22-1-0");
    return f;
}

int crash(long long firstId, const char *userTable)
{
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 7};
    KEXHandle session = 0;
    if (KEXSettingsInitializeAdminSettings(&init, &session) != KEX_OK)
        return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    unsigned seed = unsigned(firstId) * 2654435761u;
    long long id = firstId;
    for (;;) {
        seed = seed * 1103515245u + 12345u;
        const int count = 1 + int((seed >> 16) % 4);
        const bool user = (seed >> 20) & 1;
        const char table = user ? 'u' : 'c';
        std::vector<KexFlyerRows::Flyer> flyers;
        for (int i = 0; i < count; ++i)
            flyers.push_back(flyer(table, id + i, 0, 0, id, count));
        std::printf("B %c %lld %d\n", table, id, count);
        std::fflush(stdout);
        const int32_t result = KexFlyerRows::appendFlyers(session, user ? userTable : KexFlyerRows::CommonTable, flyers);
        if (result == KEX_OK) {
            std::printf("C %c %lld %d\n", table, id, count);
            std::fflush(stdout);
        } else if (result != KEX_ERROR_BUSY) {
            std::fprintf(stderr, "reliab-writer: append failed with %d\n", int(result));
            return 3;
        }
        id += count;
    }
}

int load(int seconds, long long rowsPerGeneration, const char *userTable)
{
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 7};
    KEXHandle session = 0;
    if (KEXSettingsInitializeAdminSettings(&init, &session) != KEX_OK)
        return 2;
    struct Table
    {
        const char *name;
        char letter;
        long long generation = 0;
        long long rows = 0;
    };
    Table tables[2] = {{KexFlyerRows::CommonTable, 'c'}, {userTable, 'u'}};
    // Start from empty tables.
    for (const Table &table : tables) {
        const int32_t result = KEXSettingsDelete(session, table.name);
        if (result != KEX_OK && result != KEX_ERROR_NOT_FOUND)
            return 3;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long long id = 0;
    long long commits = 0;
    for (int turn = 0; std::chrono::steady_clock::now() < end; turn ^= 1) {
        Table &table = tables[turn];
        int32_t result;
        if (table.rows == rowsPerGeneration) {
            result = KEXSettingsDelete(session, table.name);
            if (result == KEX_OK) {
                ++table.generation;
                table.rows = 0;
            }
        } else {
            const std::vector<KexFlyerRows::Flyer> one{flyer(table.letter, id, table.generation, table.rows, id, 1)};
            result = KexFlyerRows::appendFlyers(session, table.name, one);
            if (result == KEX_OK) {
                ++table.rows;
                ++id;
            }
        }
        if (result != KEX_OK) {
            std::fprintf(stderr, "reliab-writer: write failed with %d\n", int(result));
            return 3;
        }
        ++commits;
        std::printf("L %c %lld %lld\n", table.letter, table.generation, table.rows);
    }
    std::printf("done %lld\n", commits);
    std::fflush(stdout);
    KEXSettingsUninitialize(session);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "crash" && argc == 4)
        return crash(std::atoll(argv[2]), argv[3]);
    if (mode == "load" && argc == 5)
        return load(std::atoi(argv[2]), std::atoll(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: reliab-writer crash FIRST-ID USER-TABLE | load SECONDS ROWS USER-TABLE\n");
    return 1;
}
