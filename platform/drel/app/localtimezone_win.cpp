// SPDX-License-Identifier: MIT
#include "localtimezone.h"

// Empty bodies let main call both functions without platform checks.
void useLocalTimeZoneFile()
{
}

void followLocalTimeZoneFile(QObject *)
{
}
