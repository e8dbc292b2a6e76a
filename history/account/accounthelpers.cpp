// SPDX-License-Identifier: MIT
#include "accounthelpers.h"

#include <cstdlib>

// The holder's buffer is allocated with malloc by each platform's loading code.

CurrentUserSid::CurrentUserSid(std::nullptr_t)
{
}

CurrentUserSid::~CurrentUserSid()
{
    std::free(m_sid);
}

bool CurrentUserSid::toString(std::string &out) const
{
    if (!m_sid)
        return false;
    out = wideToAnsi(sidToWideString(m_sid));
    return true;
}
