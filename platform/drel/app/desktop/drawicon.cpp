// SPDX-License-Identifier: MIT
// Draws the history window's application icon from one list of shapes: the
// scalable SVG and PNGs of the given sizes, as the hicolor icon theme lays
// them out, into a folder (run at build time):
//   drawicon DIR NAME SIZE...  writes DIR/scalable/apps/NAME.svg and
//                              DIR/<SIZE>x<SIZE>/apps/NAME.png
// Exits 1 with a message when a file cannot be written.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The icon on a 256 by 256 canvas: a blue tile with three history rows and
// an orange clock badge.
struct Shape
{
    enum Kind { Tile, Circle, Stroke };
    Kind kind;
    qreal x1, y1, x2, y2; // Tile: a rectangle's corners; Circle: centre and radius in x2; Stroke: a line
    qreal radius;         // Tile: the corners' radius; Stroke: the pen's width
    const char *fill;
    qreal opacity;
};

const Shape Shapes[] = {
    { Shape::Tile, 16, 16, 240, 240, 40, "#2f6fb5", 1.0 },
    { Shape::Tile, 52, 60, 204, 84, 12, "#ffffff", 1.0 },
    { Shape::Tile, 52, 104, 204, 128, 12, "#ffffff", 0.85 },
    { Shape::Tile, 52, 148, 140, 172, 12, "#ffffff", 0.7 },
    { Shape::Circle, 184, 184, 48, 0, 0, "#ffffff", 1.0 },
    { Shape::Circle, 184, 184, 40, 0, 0, "#f2a33a", 1.0 },
    { Shape::Stroke, 184, 184, 184, 160, 9, "#ffffff", 1.0 },
    { Shape::Stroke, 184, 184, 202, 194, 9, "#ffffff", 1.0 },
};

QByteArray svg()
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n";
    for (const Shape &s : Shapes) {
        const QByteArray opacity = s.opacity < 1.0 ? " opacity=\"" + QByteArray::number(s.opacity) + '"' : QByteArray();
        switch (s.kind) {
        case Shape::Tile:
            out += "  <rect x=\"" + QByteArray::number(s.x1) + "\" y=\"" + QByteArray::number(s.y1) + "\" width=\""
                + QByteArray::number(s.x2 - s.x1) + "\" height=\"" + QByteArray::number(s.y2 - s.y1) + "\" rx=\""
                + QByteArray::number(s.radius) + "\" fill=\"" + s.fill + '"' + opacity + "/>\n";
            break;
        case Shape::Circle:
            out += "  <circle cx=\"" + QByteArray::number(s.x1) + "\" cy=\"" + QByteArray::number(s.y1) + "\" r=\""
                + QByteArray::number(s.x2) + "\" fill=\"" + s.fill + '"' + opacity + "/>\n";
            break;
        case Shape::Stroke:
            out += "  <line x1=\"" + QByteArray::number(s.x1) + "\" y1=\"" + QByteArray::number(s.y1) + "\" x2=\""
                + QByteArray::number(s.x2) + "\" y2=\"" + QByteArray::number(s.y2) + "\" stroke=\"" + s.fill
                + "\" stroke-width=\"" + QByteArray::number(s.radius) + "\" stroke-linecap=\"round\"" + opacity
                + "/>\n";
            break;
        }
    }
    return out + "</svg>\n";
}

QImage png(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    for (const Shape &s : Shapes) {
        painter.setOpacity(s.opacity);
        const QColor color(s.fill);
        switch (s.kind) {
        case Shape::Tile:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawRoundedRect(QRectF(QPointF(s.x1, s.y1), QPointF(s.x2, s.y2)), s.radius, s.radius);
            break;
        case Shape::Circle:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QPointF(s.x1, s.y1), s.x2, s.x2);
            break;
        case Shape::Stroke:
            painter.setPen(QPen(color, s.radius, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(s.x1, s.y1), QPointF(s.x2, s.y2));
            break;
        }
    }
    return image;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: drawicon DIR NAME SIZE...\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]), name = QString::fromLocal8Bit(argv[2]);
    const QString scalable = dir + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg");
    if (!writeFile(scalable, svg())) {
        std::fprintf(stderr, "drawicon: cannot write %s\n", qPrintable(scalable));
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QString path = QStringLiteral("%1/%2x%2/apps/%3.png").arg(dir).arg(size).arg(name);
        QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
        if (size <= 0 || !png(size).save(path, "PNG")) {
            std::fprintf(stderr, "drawicon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
