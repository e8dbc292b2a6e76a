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
    // Opens url with the desktop's handler (QDesktopServices). Empty when the
    // desktop accepted it, else why not, in words for the window.
    virtual QString openUrl(const QUrl &url);
    // Starts the program at path, detached, with no arguments and no shell.
    // Empty when it was started, else why not, in words for the window.
    virtual QString startProgram(const QString &path);
};
