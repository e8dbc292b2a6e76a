// SPDX-License-Identifier: MIT
// drel-host --print as a whole process against sqlite3 -json dumping the
// same store's raw rows: N flyers split between the two tables, filled by a
// second process, their output thrown away. Each run is two pairs, each a
// drel-host run next to a sqlite3 run of its own: one with the plugin's debug
// lines on (as drel-host ships), one with them off (QT_LOGGING_RULES); which
// of a pair goes first alternates from run to run. Prints per N the median
// wall time of each and the median and range of the pairs' ratios.
//
//   bench-print [--runs K] [N...]     default: N 10000 100000, K 7

#include "writerprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Wall milliseconds of one run, output discarded; negative when it failed.
double timed(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int runs = 7;
    std::vector<int> sizes;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runs = arguments[++i].toInt();
        else if (arguments[i].toInt() > 0)
            sizes.push_back(arguments[i].toInt());
        else {
            std::fprintf(stderr, "usage: bench-print [--runs K] [N...]\n");
            return 1;
        }
    }
    if (sizes.empty())
        sizes = {10000, 100000};
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const QString host = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("drel-host"));
    if (sqlite.isEmpty()) {
        std::fprintf(stderr, "bench-print: no sqlite3 on the PATH\n");
        return 1;
    }

    QTemporaryDir directory;
    const QString store = directory.filePath(QStringLiteral("settings.db"));
    qputenv("KEX_SETTINGS_STORE", store.toUtf8());
    WriterProcess writer;
    if (!writer.start() || !writer.fill(0, 0)) {
        std::fprintf(stderr, "bench-print: the writer process does not run\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral(":/etc/localtime"));
    QProcessEnvironment quiet = environment;
    quiet.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    const QStringList hostArguments{QStringLiteral("--set"), QStringLiteral("@NotificationsHistory:visible=true"),
                                    QStringLiteral("--print"), QStringLiteral("@NotificationsHistory:flyers")};
    const QStringList sqliteArguments{QStringLiteral("-json"), store, QStringLiteral("SELECT * FROM table_rows")};

    std::printf("drel-host --print (whole process) against sqlite3 -json on the same store, interleaved pair by\n"
                "pair, the first of a pair alternating; medians of %d pairs per debug state, output thrown away\n\n",
                runs);
    std::printf("%8s %-10s %13s %11s %12s %17s\n", "N", "debug", "drel-host ms", "sqlite3 ms", "pair ratio",
                "(range)");
    struct Pairs
    {
        std::vector<double> hosts, sqlites, ratios;
    };
    for (const int n : sizes) {
        if (!writer.fill(n / 2, n - n / 2)) {
            std::fprintf(stderr, "bench-print: cannot fill the tables\n");
            return 1;
        }
        Pairs shipped, off;
        for (int run = -1; run < runs; ++run) {
            for (Pairs *pairs : {&shipped, &off}) {
                const QProcessEnvironment &hostEnvironment = pairs == &shipped ? environment : quiet;
                double hostMs = 0;
                double sqliteMs = 0;
                if (run % 2 == 0) {
                    hostMs = timed(host, hostArguments, hostEnvironment);
                    sqliteMs = timed(sqlite, sqliteArguments, environment);
                } else {
                    sqliteMs = timed(sqlite, sqliteArguments, environment);
                    hostMs = timed(host, hostArguments, hostEnvironment);
                }
                if (hostMs < 0 || sqliteMs < 0) {
                    std::fprintf(stderr, "bench-print: a run failed\n");
                    return 1;
                }
                if (run < 0)
                    continue;
                pairs->hosts.push_back(hostMs);
                pairs->sqlites.push_back(sqliteMs);
                pairs->ratios.push_back(hostMs / sqliteMs);
            }
        }
        for (const Pairs *pairs : {&shipped, &off}) {
            const auto range = std::minmax_element(pairs->ratios.begin(), pairs->ratios.end());
            std::printf("%8d %-10s %13.1f %11.1f %12.2f %8.2f-%-8.2f\n", n, pairs == &shipped ? "as shipped" : "off",
                        median(pairs->hosts), median(pairs->sqlites), median(pairs->ratios), *range.first,
                        *range.second);
        }
        std::fflush(stdout);
    }
    std::printf("\n  target: drel-host --print <= 1.0x sqlite3 -json at 10,000 and 100,000, debug lines as shipped\n");
    return 0;
}
