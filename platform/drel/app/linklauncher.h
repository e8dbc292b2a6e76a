// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QUrl>

// Where the history dialog hands an info link that the user clicked: the
// desktop opens a web address with its handler, or starts a program. Tests
// put a recording launcher in its place.
//
// Threads: called on the dialog's thread only.
class LinkLauncher
{
public:
    virtual ~LinkLauncher();
    // Opens url with the desktop's handler (QDesktopServices). True when the
    // desktop accepted it.
    virtual bool openUrl(const QUrl &url);
    // Starts the program at path, detached, with no arguments and no shell.
    // True when it was started.
    virtual bool startProgram(const QString &path);
};
