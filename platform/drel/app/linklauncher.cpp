// SPDX-License-Identifier: MIT
#include "linklauncher.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QProcess>

// Hands a web address to the desktop or starts a program detached, and returns an empty string on
// success, else a translated reason that the caller can show.
LinkLauncher::~LinkLauncher() = default;

QString LinkLauncher::openUrl(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return QString();
    return QObject::tr("no program on this desktop opens web addresses");
}

QString LinkLauncher::startProgram(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return QObject::tr("there is no such file");
    // Directories usually carry the execute bit as well, so that bit alone would let a folder
    // through.
    if (!file.isFile() || !file.isExecutable())
        return QObject::tr("the file is no program that may be run");
    QProcess process;
    process.setProgram(path);
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached())
        return QString();
    return process.errorString().isEmpty() ? QObject::tr("it did not start") : process.errorString();
}
