// SPDX-License-Identifier: MIT
// Draws rebuild time against N, log-log, from bench-rebuild's CSV files:
//
//   plot-rebuild OUT.png LABEL=FILE.csv [LABEL=FILE.csv...]   (split at the last "=")
//
// One line per file (its median rebuild times), and the floors of the first
// file: the scan and, when the file has it, the scan + the output floor. Runs without a display (offscreen platform).

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Turns benchmark CSV files into one log-log PNG chart. main splits each LABEL=FILE argument, has
// readCsv append that file's points to a Series, and keeps the floor points of the first file
// alone. The floor series join the list last, so they are drawn over the measured lines and close
// the legend. The axis ranges come from the points of the whole list, so it must be complete
// before they are computed and anything is drawn.
struct Series
{
    QString label;
    QColor colour;
    std::vector<QPointF> points; // (N, ms)
    bool dashed = false;
};

// floors: scan + output floor, when the file has the output floor.
bool readCsv(const QString &path, std::vector<QPointF> &rebuild, std::vector<QPointF> &floor,
             std::vector<QPointF> &floors)
{
    // Columns are found by header name, so their order is free and extra ones do no harm. n,
    // rebuild_ms and floor_ms are required; output_ms is optional, and without it floors stays
    // empty.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    const QStringList header = in.readLine().split(',');
    const int n = header.indexOf(QStringLiteral("n"));
    const int r = header.indexOf(QStringLiteral("rebuild_ms"));
    const int f = header.indexOf(QStringLiteral("floor_ms"));
    const int o = header.indexOf(QStringLiteral("output_ms"));
    if (n < 0 || r < 0 || f < 0)
        return false;
    while (!in.atEnd()) {
        // A plain split with no quoting, so a comma inside a field would shift the columns after
        // it. Rows shorter than the header, such as a blank last line, are skipped.
        const QStringList fields = in.readLine().split(',');
        if (fields.size() < header.size())
            continue;
        rebuild.emplace_back(fields[n].toDouble(), fields[r].toDouble());
        floor.emplace_back(fields[n].toDouble(), fields[f].toDouble());
        if (o >= 0)
            floors.emplace_back(fields[n].toDouble(), fields[f].toDouble() + fields[o].toDouble());
    }
    // A header with no usable rows counts as a failure, so each file's series has at least one
    // point.
    return !rebuild.empty();
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QGuiApplication, which picks its platform when constructed; a platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: plot-rebuild OUT.png LABEL=FILE.csv [LABEL=FILE.csv...]\n");
        return 2;
    }

    const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                              QColor(0x94, 0x67, 0xbd)};
    std::vector<Series> series;
    Series floorSeries;
    Series floorsSeries;
    for (int i = 2; i < arguments.size(); ++i) {
        // The last "=" splits, so a label may contain one: "a=b=x.csv" gives the label "a=b" and
        // the file "x.csv". A result of 0 means an empty label and -1 no "=" at all; both are
        // refused.
        const int equals = arguments[i].lastIndexOf(QLatin1Char('='));
        if (equals <= 0) {
            std::fprintf(stderr, "plot-rebuild: not LABEL=FILE: %s\n", qPrintable(arguments[i]));
            return 2;
        }
        Series s;
        s.label = arguments[i].left(equals);
        // Files start at argument 2, and the four colours repeat: the fifth file (i = 6) gets the
        // first colour again.
        s.colour = colours[(i - 2) % 4];
        std::vector<QPointF> floor, floors;
        if (!readCsv(arguments[i].mid(equals + 1), s.points, floor, floors)) {
            std::fprintf(stderr, "plot-rebuild: cannot read %s\n", qPrintable(arguments[i].mid(equals + 1)));
            return 1;
        }
        if (series.empty()) {
            floorSeries.label = QStringLiteral("floor: bare SQLite scan of the same cells");
            floorSeries.colour = Qt::black;
            floorSeries.points = floor;
            floorSeries.dashed = true;
            floorsSeries.label = QStringLiteral("floors: the scan + building the published list from memory");
            floorsSeries.colour = QColor(0x7f, 0x7f, 0x7f);
            floorsSeries.points = floors;
            floorsSeries.dashed = true;
        }
        series.push_back(s);
    }
    if (!floorsSeries.points.empty())
        series.push_back(floorsSeries);
    series.push_back(floorSeries);

    // Log-log axes over whole decades that hold every point.
    double minN = 1e300, maxN = 0, minMs = 1e300, maxMs = 0;
    for (const Series &s : series) {
        for (const QPointF &p : s.points) {
            minN = std::min(minN, p.x());
            maxN = std::max(maxN, p.x());
            minMs = std::min(minMs, p.y());
            maxMs = std::max(maxMs, p.y());
        }
    }
    // At least one decade is kept, or map would divide by zero: with 10000 as the only N, floor
    // and ceil both give 4, and x1 becomes 5.
    const double x0 = std::floor(std::log10(minN)), x1 = std::max(x0 + 1, std::ceil(std::log10(maxN)));
    // Times are raised to at least 0.001 ms, here and in map, because the logarithm of 0 is minus
    // infinity.
    const double y0 = std::floor(std::log10(std::max(minMs, 1e-3))), y1 = std::max(y0 + 1, std::ceil(std::log10(maxMs)));

    QImage image(900, 600, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    const QRectF plot(90, 50, 740, 460);
    // Image y grows downwards, so the height is taken off the bottom edge: with decades 1 to 3,
    // 100 ms is halfway up, at 510 - 0.5 x 460 = 280.
    auto map = [&](const QPointF &p) {
        const double x = (std::log10(p.x()) - x0) / (x1 - x0);
        const double y = (std::log10(std::max(p.y(), 1e-3)) - y0) / (y1 - y0);
        return QPointF(plot.left() + x * plot.width(), plot.bottom() - y * plot.height());
    };

    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
    for (double e = x0; e <= x1; ++e) {
        const QPointF a = map({std::pow(10, e), std::pow(10, y0)});
        painter.drawLine(QPointF(a.x(), plot.top()), QPointF(a.x(), plot.bottom()));
    }
    for (double e = y0; e <= y1; ++e) {
        const QPointF a = map({std::pow(10, x0), std::pow(10, e)});
        painter.drawLine(QPointF(plot.left(), a.y()), QPointF(plot.right(), a.y()));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(plot);
    for (double e = x0; e <= x1; ++e) {
        // Only a.x() is used; the second coordinate is just a valid value for map.
        const QPointF a = map({std::pow(10, e), std::pow(10, y0)});
        painter.drawText(QRectF(a.x() - 50, plot.bottom() + 6, 100, 20), Qt::AlignCenter,
                         QString::number(std::pow(10, e), 'f', 0));
    }
    for (double e = y0; e <= y1; ++e) {
        const QPointF a = map({std::pow(10, x0), std::pow(10, e)});
        painter.drawText(QRectF(plot.left() - 85, a.y() - 10, 78, 20), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(std::pow(10, e), 'g', 6) + QStringLiteral(" ms"));
    }
    painter.drawText(QRectF(plot.left(), plot.bottom() + 28, plot.width(), 20), Qt::AlignCenter,
                     QStringLiteral("history entries N (both tables)"));
    QFont title = font;
    title.setPixelSize(16);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRectF(0, 12, image.width(), 24), Qt::AlignCenter,
                     QStringLiteral("History rebuild time against N (median of the runs)"));
    painter.setFont(font);

    int legendRow = 0;
    for (const Series &s : series) {
        QPen pen(s.colour, 2.5);
        if (s.dashed)
            pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        QPainterPath path;
        for (size_t i = 0; i < s.points.size(); ++i) {
            const QPointF p = map(s.points[i]);
            if (i == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        painter.drawPath(path);
        // The brush fills the point markers. It is set after drawPath and cleared after the
        // markers, or the next series' line would be filled as an area.
        painter.setBrush(s.colour);
        for (const QPointF &point : s.points) {
            const QPointF p = map(point);
            painter.drawEllipse(p, 4, 4);
            painter.setPen(s.colour);
            // Dashed series carry their values below the point and solid ones above, which keeps
            // close lines readable. Under 10 ms two decimals are shown, so 3.456 becomes 3.46.
            painter.drawText(p + QPointF(8, s.dashed ? 16 : -6), QString::number(point.y(), 'f', point.y() < 10 ? 2 : 0));
            // Brings back the series pen, dashed or not, for the next marker and for the legend
            // sample below.
            painter.setPen(pen);
        }
        painter.setBrush(Qt::NoBrush);
        const QPointF legend(plot.left() + 16, plot.top() + 20 + 22 * legendRow++);
        painter.drawLine(legend, legend + QPointF(30, 0));
        painter.setPen(Qt::black);
        painter.drawText(legend + QPointF(38, 5), s.label);
    }
    painter.end();
    if (!image.save(arguments[1])) {
        std::fprintf(stderr, "plot-rebuild: cannot write %s\n", qPrintable(arguments[1]));
        return 1;
    }
    return 0;
}
