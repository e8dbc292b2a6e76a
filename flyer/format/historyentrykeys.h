// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The keys of a published history entry, shared by the list builder and the
// history window that reads the list:
//   [ time, { "subitems"?, "value", "id", "icon" }, { "infolink": {...} }... ]
// with "subitems" a list of { "column2": text } and each "infolink" holding
// "localizedInfoLinkText" and one of "linkURL" or "appPath".
namespace HistoryEntryKey {

inline QString icon() { return QStringLiteral("icon"); }
inline QString id() { return QStringLiteral("id"); }
inline QString value() { return QStringLiteral("value"); }
inline QString subItems() { return QStringLiteral("subitems"); }
inline QString subItemText() { return QStringLiteral("column2"); }
inline QString infoLink() { return QStringLiteral("infolink"); }
inline QString linkUrl() { return QStringLiteral("linkURL"); }
inline QString appPath() { return QStringLiteral("appPath"); }
inline QString linkText() { return QStringLiteral("localizedInfoLinkText"); }

} // namespace HistoryEntryKey
