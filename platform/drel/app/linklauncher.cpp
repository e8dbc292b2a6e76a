// SPDX-License-Identifier: MIT
#include "linklauncher.h"

#include <QDesktopServices>
#include <QProcess>

LinkLauncher::~LinkLauncher() = default;

bool LinkLauncher::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool LinkLauncher::startProgram(const QString &path)
{
    return QProcess::startDetached(path, QStringList());
}
