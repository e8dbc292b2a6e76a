// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// Log lines are part of what is fuzzed (they format the values), but not
// worth printing a million times.
inline void discardMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
}

inline void quietLog()
{
    qInstallMessageHandler(discardMessages);
}
