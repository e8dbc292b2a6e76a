// SPDX-License-Identifier: MIT
#include "displayprobe.h"

#include <QByteArray>
#include <QtGlobal>

#include <xcb/xcb.h>

QString unreachableDisplayReason(const QString &platformOption, const QString &displayOption)
{
    // Only the xcb platform connects at start-up (an explicit QT_QPA_PLATFORM
    // such as offscreen does not), and only to a named display: without DISPLAY
    // the window reports the missing display itself.
    const QByteArray platform = platformOption.isEmpty() ? qgetenv("QT_QPA_PLATFORM") : platformOption.toLocal8Bit();
    const QByteArray display = displayOption.isEmpty() ? qgetenv("DISPLAY") : displayOption.toLocal8Bit();
    if ((!platform.isEmpty() && !platform.startsWith("xcb")) || display.isEmpty())
        return QString();
    // The same connection, authentication included, that Qt's xcb plugin makes.
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error == 0)
        return QString();
    return QStringLiteral("cannot connect to the X display %1").arg(QString::fromLocal8Bit(display));
}
