// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// Account facts of the current process. The helpers keep no shared state and
// may run on any thread; none of them logs. One implementation file per
// platform: on Linux a user's SID is S-1-22-1- followed by the effective user
// id, and the "EnableLUA" policy value is read from the registry stand-in.

// The current process user's security identifier (SID). Holds a copy of the
// binary SID, or nothing when it could not be obtained. Not copyable.
// Users create one, ask it once for the string form and drop it again.
class CurrentUserSid
{
public:
    CurrentUserSid();
    // An empty holder, as a failed lookup leaves it.
    explicit CurrentUserSid(std::nullptr_t);
    ~CurrentUserSid();
    CurrentUserSid(const CurrentUserSid &) = delete;
    CurrentUserSid &operator=(const CurrentUserSid &) = delete;

    // False, leaving out untouched, when no SID is held. Otherwise replaces out
    // with the SID's string form (ANSI code page; SID texts are ASCII) and
    // returns true, also when the conversion produced an empty string.
    bool toString(std::string &out) const;

private:
    void *m_sid = nullptr; // the binary SID, owned
};

// The wide string form of a binary SID ("S-1-..."); empty when sid is null or
// the conversion fails.
std::wstring sidToWideString(const void *sid);

// The narrow form of text in the process's ANSI code page; empty on failure.
std::string wideToAnsi(const std::wstring &text);

// True only when the "EnableLUA" policy value exists, is a 32-bit number and is not 0.
bool isUacEnabled();
