// SPDX-License-Identifier: MIT
#include "entrytime.h"

// The C runtime's mktime reads no file per call here: QDateTime converts.
bool knownLocalInstant(qint64, bool, qint64 &)
{
    return false;
}

// Nothing to read: knownLocalInstant asks the C runtime nothing here.
void rereadLocalZone()
{
}
