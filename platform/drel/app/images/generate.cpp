// SPDX-License-Identifier: MIT
// Draws the host's images into a folder, each from its shapes at every size:
// the status icons status/status-{error,warning,ok,info,unknown}-{8,16,24,32,36,48}.png
// and the marketing badge flyer/images/marketing-message-{10,20,24,36,40,48}.png.
// Not part of the build (the same pictures on every machine, fonts
// included); to redraw them:
//   g++ -std=c++17 -fPIC generate.cpp $(pkg-config --cflags --libs Qt5Gui) -o generate
//   QT_QPA_PLATFORM=offscreen ./generate platform/drel/app/images
// The 8 px status icons and the 10 px badge are the sizes the history entries
// name (images.qrc gives each an @2x form too); the window shows its icons
// at 24 px from the whole family, so 24, 36 and 48 px are drawn for screens
// scaled 1x, 1.5x and 2x, never an image scaled up.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// Paints a set of PNG icons and saves them under the folder given on the command line. main
// creates the two subfolders, then calls drawStatus for each kind and size and drawMarketing for
// each badge size. Each picture is drawn anew at its final pixel size from proportional
// coordinates, not scaled from a larger one. Both functions return whether the file was saved, and
// main turns a failure into exit status 1.
enum class Glyph { Cross, Exclamation, Tick, Info, Question };

bool drawStatus(const QString &dir, const QString &name, const QColor &color, int size, Glyph glyph)
{
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is cleared before painting; what the disc
    // leaves uncovered stays transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const qreal margin = size * 0.04;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    // The stroke is 12% of the size but at least one pixel: 5.76 at 48 px, while 0.96 at 8 px is
    // raised to 1. The round cap also makes the drawPoint() calls below round dots as wide as the
    // stroke.
    painter.setPen(QPen(Qt::white, qMax(1.0, size * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the tick's open path would be filled with the disc's colour.
    painter.setBrush(Qt::NoBrush);
    const qreal s = size;
    switch (glyph) {
    case Glyph::Cross:
        painter.drawLine(QPointF(s * .32, s * .32), QPointF(s * .68, s * .68));
        painter.drawLine(QPointF(s * .68, s * .32), QPointF(s * .32, s * .68));
        break;
    case Glyph::Exclamation:
        painter.drawLine(QPointF(s * .5, s * .25), QPointF(s * .5, s * .58));
        painter.drawPoint(QPointF(s * .5, s * .74));
        break;
    case Glyph::Tick: {
        QPainterPath path;
        path.moveTo(s * .28, s * .52);
        path.lineTo(s * .44, s * .68);
        path.lineTo(s * .72, s * .34);
        painter.drawPath(path);
        break;
    }
    case Glyph::Info:
        painter.drawPoint(QPointF(s * .5, s * .28));
        painter.drawLine(QPointF(s * .5, s * .44), QPointF(s * .5, s * .74));
        break;
    case Glyph::Question: {
        QFont font;
        // Rounded down to whole pixels: 33 at size 48, 5 at size 8.
        font.setPixelSize(int(s * .7));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    return image.save(dir + QStringLiteral("/status-%1-%2.png").arg(name).arg(size));
}

// A megaphone on a rounded purple square, designed on a 10 px grid.
bool drawMarketing(const QString &dir, int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on coordinates are grid units: at 40 px the factor is 4, so the point (2, 4) lands
    // on pixel position (8, 16).
    painter.scale(size / 10.0, size / 10.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8e, 0x44, 0xad));
    painter.drawRoundedRect(QRectF(0.5, 0.5, 9, 9), 2, 2);
    painter.setBrush(Qt::white);
    // Symmetric about y = 5: 2 units high at the left, 6.4 at the right.
    const QPolygonF horn({ QPointF(2, 4), QPointF(7.5, 1.8), QPointF(7.5, 8.2), QPointF(2, 6) });
    painter.drawPolygon(horn);
    painter.end();
    return image.save(dir + QStringLiteral("/marketing-message-%1.png").arg(size));
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString statusDir = out + QStringLiteral("/status");
    const QString flyerDir = out + QStringLiteral("/flyer/images");
    if (!QDir().mkpath(statusDir) || !QDir().mkpath(flyerDir)) {
        std::fprintf(stderr, "cannot create the folders under %s\n", argv[1]);
        return 1;
    }
    const struct {
        const char *name;
        QColor color;
        Glyph glyph;
    } kinds[] = {
        { "error", QColor(0xd3, 0x2f, 0x2f), Glyph::Cross },
        { "warning", QColor(0xf5, 0x9e, 0x0b), Glyph::Exclamation },
        { "ok", QColor(0x2e, 0x9d, 0x4f), Glyph::Tick },
        { "info", QColor(0x1e, 0x6f, 0xd9), Glyph::Info },
        { "unknown", QColor(0x80, 0x80, 0x88), Glyph::Question },
    };
    bool saved = true;
    for (int size : { 8, 16, 24, 32, 36, 48 })
        for (const auto &kind : kinds)
            saved = drawStatus(statusDir, QString::fromLatin1(kind.name), kind.color, size, kind.glyph) && saved;
    for (int size : { 10, 20, 24, 36, 40, 48 })
        saved = drawMarketing(flyerDir, size) && saved;
    if (!saved) {
        std::fprintf(stderr, "cannot write the images under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
