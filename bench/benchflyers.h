// SPDX-License-Identifier: MIT
#pragma once

// The flyers the benchmarks store: bodies with the markup the list builder
// cuts out (info link URL and its text, application path, sub-item), of the
// kinds the product shows (status messages of every importance, marketing
// offers, plain texts), and times in every form the readers meet: with an
// offset, in UTC ("Z"), without an offset (local time) and with fractions of
// a second.

#include "accounthelpers.h"
#include "kexflyerrows.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace BenchFlyers {

// 2021-01-01T00:00:00Z; rows are a minute apart, the two tables interleaved.
constexpr int64_t BaseTime = 1609459200;

// The per-user table of the account the benchmark runs as.
inline std::string currentUserTable()
{
    std::string sid;
    CurrentUserSid().toString(sid);
    return KexFlyerRows::UserTablePrefix + sid;
}

inline std::u16string u16(const std::string &text)
{
    return KexFlyerRows::fromAscii(text);
}

// The time of a flyer as ISO 8601 text, in the form chosen by variant.
inline std::string isoTime(int64_t seconds, int variant)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts {};
    gmtime_r(&t, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    switch (variant % 4) {
    case 0:
        return std::string(text) + "+02:00";
    case 1:
        return std::string(text) + "Z";
    case 2:
        return text;
    default:
        return std::string(text) + ".250-05:00";
    }
}

// Flyer number index of a table (0 common, 1 per-user).
inline KexFlyerRows::Flyer flyer(int64_t index, int table, const std::string &sid)
{
    KexFlyerRows::Flyer f;
    const std::string n = std::to_string(index);
    f.version = 3;
    f.familyId = 100 + int32_t(index % 7);
    f.upstreamIdentifier = u16("campaign-" + std::to_string(index % 13) + "-" + n);
    f.closeButtonText = u"Close";
    f.actionButtonContext = u16("context=" + n);
    switch (index % 5) {
    case 0:
        f.type = 101;
        f.importance = 3;
        f.title = u16("Scan complete (" + n + ")");
        f.message = u16("Your computer was scanned and no threats were found. " + std::to_string(120 + index % 900)
                        + " files were checked in 42 seconds. ILURLShttps://support.example.invalid/kb/scan-results?"
                          "id="
                        + n + "&lang=enILURLE ILLTTSSee the scan reportILLTTE");
        f.actionButtonText = u"Details";
        break;
    case 1:
        f.type = 101;
        f.importance = 1;
        f.title = u"Updates are waiting";
        f.message = u16("Some applications on this computer are out of date. SI2CSBrowser, mail client and "
                        "office suite (" + n + ")SI2CE Update them to stay protected. "
                        "ILPATHS/opt/velmora/bin/updater-" + std::to_string(index % 3)
                        + "ILPATHE ILLTTSOpen the updaterILLTTE");
        f.actionButtonText = u"Update now";
        f.action = 2;
        break;
    case 2:
        f.type = index % 2 ? 102 : 103;
        f.importance = 2;
        f.title = u"Protect your whole family";
        f.message = u16("Get three more licences at half price this week. ILURLShttps://shop.example.invalid/offer/"
                        + n + "?ref=historyILURLE ILLTTSSee the offerILLTTE ILPATHS/opt/velmora/bin/shopILPATHE "
                        "SI2CSOffer ends on Sunday SI2CE");
        f.actionButtonText = u"Buy";
        f.action = 3;
        break;
    case 3:
        f.type = 101;
        f.importance = 0;
        f.title = u"The firewall is off";
        f.message = u"The firewall could not be started. Restart your computer; if this message comes back, "
                    u"contact support.";
        break;
    default:
        f.type = 101;
        f.importance = 2;
        f.title = u16("Definitions updated to version " + n);
        f.message = u16("Virus definitions were updated. SI2CSVersion 2024." + n + "SI2CE");
        break;
    }
    f.timestamp = u16(isoTime(BaseTime + (2 * index + table) * 60, int(index)));
    f.userSid = u16(sid);
    return f;
}

} // namespace BenchFlyers
