// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

// Copies the user SID of an open token (TOKEN_QUERY access) into a new buffer
// owned by the caller (release it with std::free). Returns 0 with *out set, or
// the Win32 error code with *out null.
DWORD copyTokenUserSid(HANDLE token, PSID *out);
