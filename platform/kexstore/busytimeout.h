// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// How long a read or write of the store waits for another process's lock:
// KEX_SETTINGS_BUSY_TIMEOUT_MS, in milliseconds from 0 to MaximumMs, else
// DefaultMs. The store library reads it; kex-settings warns of a value it
// ignores. Plain C++, header-only; any thread.
namespace BusyTimeout {

constexpr char Variable[] = "KEX_SETTINGS_BUSY_TIMEOUT_MS";
constexpr int DefaultMs = 5000;
constexpr int MaximumMs = 600000;

// The timeout that the variable's text gives; valid is false when a text
// was set but is no number of milliseconds from 0 to MaximumMs.
inline int fromText(const std::string &text, bool &valid)
{
    valid = text.empty()
            || (text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos
                && std::stoi(text) <= MaximumMs);
    return valid && !text.empty() ? std::stoi(text) : DefaultMs;
}

} // namespace BusyTimeout
