// SPDX-License-Identifier: MIT
// The rebuild of the published history list, readFlyersHistory through the
// settings client and the real store library (bound by the loader, as in the
// plugin), against two floors measured in the same run, interleaved with it:
// the scan floor, a bare SQLite scan of the same stored cells into memory
// with SQLite's C interface on the same file, and the output floor, the same
// published list built from data already in memory (outputfloor.h). N
// flyers, half in the common table and half in the per-user one.
//
//   bench-rebuild [--csv FILE] [--runs K] [--no-debug-run] [--debug-to PATH] [N...]
//       N: default 1000 10000 100000; K: timed runs per N, default 50, 15, 5;
//       PATH: where the debug run's lines go (default a file in the store's
//       temporary folder; a terminal's, e.g. $(tty), writes them there)
//
// Prints per N the median time of a rebuild and of both floors, the ratio of
// the rebuild to their sum and to the scan alone,
// the part spent reading both tables through the client, the peak growth of
// resident memory during a rebuild and the heap that the published list
// holds. Every step runs while the previous published list is alive, as
// the host keeps it, and the rebuild, as the plugin runs it, with the entries
// of that list's rows at hand (the tables are unchanged between runs, as when
// a change adds one flyer to thousands); beside it, interleaved, the same
// rebuild with nothing built before ("fresh": the list when the dialog is
// shown, or after rows have moved). Debug output is off while timing (the per-flyer debug
// lines are not built then); beside it, interleaved, the rebuild with the
// debug lines as shipped (--no-debug-run leaves it out), written where the
// host writes them: through the host's log (platform/drel/app/hostlog.h),
// its writer thread writing to standard error, here PATH for the run.

#include "outputfloor.h"
#include "hostlog.h"
#include "writerprocess.h"
#include "processstats.h"

#include "datapeer.h"
#include "frameworkconstants.h"
#include "historylist.h"
#include "benchflyers.h"
#include "kexflyerrows.h"
#include "kexsettings.h"
#include "kexsettingstable.h"
#include "pluginhost.h"
#include "settingslibraryloader.h"
#include "variableidentifier.h"

#include "accounthelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "bench-rebuild: %s\n", what);
    return 1;
}

double median(std::vector<double> samples)
{
    return ProcessStats::percentile(std::move(samples), 0.5);
}

double best(const std::vector<double> &samples)
{
    return samples.empty() ? 0 : *std::min_element(samples.begin(), samples.end());
}

// CPU time of the calling thread: what a rebuild costs whatever else the machine runs.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The floor: both tables' stored rows copied into memory, each table in one
// read transaction, as the store library reads a table.
class FloorScan
{
public:
    ~FloorScan()
    {
        sqlite3_finalize(m_findTable);
        sqlite3_finalize(m_selectRows);
        sqlite3_close_v2(m_db);
    }

    bool open(const std::string &path)
    {
        return sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr)
                   == SQLITE_OK
               && sqlite3_prepare_v3(m_db, "SELECT id FROM settings WHERE name = ?1", -1,
                                     SQLITE_PREPARE_PERSISTENT, &m_findTable, nullptr)
                      == SQLITE_OK
               && sqlite3_prepare_v3(m_db, "SELECT cells FROM table_rows WHERE setting = ?1 ORDER BY row", -1,
                                     SQLITE_PREPARE_PERSISTENT, &m_selectRows, nullptr)
                      == SQLITE_OK;
    }

    // The rows read, or -1 on failure.
    long long scan(const std::vector<std::string> &tables)
    {
        m_bytes.clear();
        m_ends.clear();
        for (const std::string &name : tables) {
            if (sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
                return -1;
            sqlite3_bind_blob(m_findTable, 1, name.data(), int(name.size()), SQLITE_STATIC);
            if (sqlite3_step(m_findTable) == SQLITE_ROW) {
                sqlite3_bind_int64(m_selectRows, 1, sqlite3_column_int64(m_findTable, 0));
                while (sqlite3_step(m_selectRows) == SQLITE_ROW) {
                    const auto *cells = static_cast<const char *>(sqlite3_column_blob(m_selectRows, 0));
                    const int size = sqlite3_column_bytes(m_selectRows, 0);
                    m_bytes.insert(m_bytes.end(), cells, cells + size);
                    m_ends.push_back(m_bytes.size());
                }
                sqlite3_reset(m_selectRows);
            }
            sqlite3_reset(m_findTable);
            sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        }
        return static_cast<long long>(m_ends.size());
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_findTable = nullptr;
    sqlite3_stmt *m_selectRows = nullptr;
    std::vector<char> m_bytes;
    std::vector<size_t> m_ends;
};

struct Figures
{
    int n = 0;
    double rebuildMs = 0;
    double floorMs = 0;
    double outputMs = 0;
    double bestRebuildMs = 0;
    double bestFloorMs = 0;
    double rebuildCpuMs = 0;
    double floorCpuMs = 0;
    double outputCpuMs = 0;
    double readMs = 0;
    double peakMb = 0;
    double listMb = 0;
    double debugMs = 0;
    double freshMs = 0;
};

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Standard error goes to path while it exists, through the host's log.
class DebugLinesTo
{
public:
    explicit DebugLinesTo(const QByteArray &path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
        m_log = std::make_unique<HostLog>();
    }
    ~DebugLinesTo()
    {
        m_log.reset(); // everything written out
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
    std::unique_ptr<HostLog> m_log;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QString csvPath;
    int runsAsked = 0;
    bool debugRun = true;
    QString debugPath;
    std::vector<int> sizes;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--csv") && i + 1 < arguments.size())
            csvPath = arguments[++i];
        else if (arguments[i] == QLatin1String("--no-debug-run"))
            debugRun = false;
        else if (arguments[i] == QLatin1String("--debug-to") && i + 1 < arguments.size())
            debugPath = arguments[++i];
        else if (arguments[i] == QLatin1String("--runs") && i + 1 < arguments.size())
            runsAsked = arguments[++i].toInt();
        else if (arguments[i].toInt() > 0)
            sizes.push_back(arguments[i].toInt());
        else
            return fail("usage: bench-rebuild [--csv FILE] [--runs K] [--no-debug-run] [--debug-to PATH] [N...]");
    }
    if (sizes.empty())
        sizes = {1000, 10000, 100000};

    QTemporaryDir directory;
    const QByteArray storePath = directory.filePath(QStringLiteral("settings.db")).toUtf8();
    qputenv("KEX_SETTINGS_STORE", storePath);
    if (debugPath.isEmpty())
        debugPath = directory.filePath(QStringLiteral("debug-lines.log"));
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    WriterProcess writer;
    if (!writer.start() || !writer.fill(0, 0))
        return fail("the writer process does not run");
    if (!loadSettingsLibrary())
        return fail("the settings library is not available");
    KEXSettings client(KEXSettings::UserSettings, 0);
    if (client.lastError() != 0)
        return fail("the settings client did not start");
    const std::string userTable = BenchFlyers::currentUserTable();
    const QString userTableName = QString::fromStdString(userTable);
    FloorScan floor;
    if (!floor.open(storePath.toStdString()))
        return fail("SQLite cannot open the store");
    const std::vector<std::string> tables {KexFlyerRows::CommonTable, userTable};

    std::printf("history rebuild (readFlyersHistory through the client and the store library) against two floors:\n"
                "the scan (a bare SQLite scan of the same stored cells into memory) and the output (the same\n"
                "published list built from data in memory); N flyers split between the tables; medians,\n"
                "debug output off; each step runs while the previous published list is alive, as in the host;\n"
                "the rebuild takes the entries of that list's unchanged rows, as the plugin does; fresh: nothing\n"
                "built before\n\n");
    std::printf("%8s %11s %9s %8s %10s %8s %10s %10s %11s %11s %8s %8s %10s %8s %9s %8s\n", "N", "rebuild ms",
                "(best)", "scan ms", "output ms", "ratio", "cpu ratio", "/scan", "reading ms", "entries ms", "peak MB",
                "list MB", "debug ms", "ratio", "fresh ms", "ratio");

    std::vector<Figures> results;
    for (const int n : sizes) {
        if (!writer.fill(n / 2, n - n / 2))
            return fail("cannot fill the tables");
        const int runs = runsAsked > 0 ? runsAsked : n >= 100000 ? 5 : n >= 10000 ? 15 : 50;
        Figures figures;
        figures.n = n;
        std::vector<double> rebuilds, floors, outputs, reads, rebuildCpu, floorCpu, outputCpu, debugs, freshes;
        std::unique_ptr<OutputFloor> output;
        {
            QVariantList published;
            readFlyersHistory(client, userTableName, published);
            output = std::make_unique<OutputFloor>(published);
        }
        // As in the host: the published list lives until the next one
        // replaces it, so every timed step allocates beside the previous
        // list, in the heap that freeing the one before it left.
        QVariantList previous;
        BuiltHistory kept;
        readFlyersHistory(client, userTableName, previous, kept);
        for (int run = -1; run < runs; ++run) {
            QElapsedTimer timer;
            double cpu = threadCpuMs();
            timer.start();
            QVariantList built = output->build();
            const double outputMs = msSince(timer);
            const double outputCpuMs = threadCpuMs() - cpu;
            if (built.size() != n)
                return fail("the output floor built a wrong number of entries");
            built.clear();

            cpu = threadCpuMs();
            timer.start();
            if (floor.scan(tables) != n)
                return fail("the floor scan read a wrong number of rows");
            const double floorMs = msSince(timer);
            const double floorCpuMs = threadCpuMs() - cpu;

            QVariantList flyers;
            cpu = threadCpuMs();
            timer.restart();
            readFlyersHistory(client, userTableName, flyers, kept);
            const double rebuildMs = msSince(timer);
            const double rebuildCpuMs = threadCpuMs() - cpu;
            if (flyers.size() != n)
                return fail("the rebuild gave a wrong number of entries");
            previous = std::move(flyers);

            double freshMs = 0;
            {
                QVariantList fresh;
                timer.restart();
                readFlyersHistory(client, userTableName, fresh);
                freshMs = msSince(timer);
                if (fresh != previous)
                    return fail("the rebuild and a fresh one gave different lists");
            }

            // The same with the debug lines as shipped, written as the host writes them.
            double debugMs = 0;
            if (debugRun) {
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
                QVariantList logged;
                {
                    const DebugLinesTo lines(QFile::encodeName(debugPath));
                    timer.restart();
                    readFlyersHistory(client, userTableName, logged, kept);
                    debugMs = msSince(timer);
                }
                QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
                previous = std::move(logged);
            }

            KEXSettingsCells common, user;
            timer.restart();
            if (!ReadHistoryCells(client, CommonHistoryTableName, common)
                || !ReadHistoryCells(client, userTableName, user))
                return fail("cannot read the tables");
            const double readMs = msSince(timer);
            if (run >= 0) {
                floors.push_back(floorMs);
                rebuilds.push_back(rebuildMs);
                floorCpu.push_back(floorCpuMs);
                outputs.push_back(outputMs);
                outputCpu.push_back(outputCpuMs);
                rebuildCpu.push_back(rebuildCpuMs);
                reads.push_back(readMs);
                debugs.push_back(debugMs);
                freshes.push_back(freshMs);
            }
        }
        previous.clear();
        kept = BuiltHistory();
        figures.freshMs = median(freshes);
        figures.rebuildMs = median(rebuilds);
        figures.floorMs = median(floors);
        figures.readMs = median(reads);
        figures.bestRebuildMs = best(rebuilds);
        figures.bestFloorMs = best(floors);
        figures.rebuildCpuMs = median(rebuildCpu);
        figures.floorCpuMs = median(floorCpu);
        figures.outputMs = median(outputs);
        figures.outputCpuMs = median(outputCpu);
        figures.debugMs = median(debugs);

        // Memory: the growth of the resident size while one rebuild runs, and
        // the heap that the finished list keeps.
        malloc_trim(0);
        const qint64 before = ProcessStats::residentKb();
        const size_t heapBefore = mallinfo2().uordblks;
        const bool peakKnown = ProcessStats::resetPeakResident();
        {
            QVariantList flyers;
            readFlyersHistory(client, userTableName, flyers);
            const size_t heapAfter = mallinfo2().uordblks;
            figures.peakMb = peakKnown ? double(ProcessStats::peakResidentKb() - before) / 1024 : -1;
            figures.listMb = double(heapAfter - heapBefore) / (1024 * 1024);
        }
        results.push_back(figures);
        std::printf("%8d %11.2f %9.2f %8.2f %10.2f %8.2f %10.2f %10.1f %11.2f %11.2f %8.1f %8.1f %10.2f %8.2f %9.2f %8.2f\n", n,
                    figures.rebuildMs, figures.bestRebuildMs, figures.floorMs, figures.outputMs,
                    figures.rebuildMs / (figures.floorMs + figures.outputMs),
                    figures.rebuildCpuMs / (figures.floorCpuMs + figures.outputCpuMs),
                    figures.rebuildMs / figures.floorMs, figures.readMs, figures.rebuildMs - figures.readMs,
                    figures.peakMb, figures.listMb, figures.debugMs,
                    figures.debugMs / (figures.floorMs + figures.outputMs), figures.freshMs,
                    figures.freshMs / (figures.floorMs + figures.outputMs));
        std::fflush(stdout);
    }
    std::printf("\n  rebuild, scan, output: median wall-clock times (best rebuild of the runs);\n"
                "  ratio: rebuild / (scan + output); cpu ratio: the same of their thread CPU times; /scan: rebuild / scan;\n"
                "  reading ms: both tables through the client into their cells (getTable, toCells);\n"
                "  entries ms: the rest (decoding rows, markup, entries, time order);\n"
                "  peak MB: growth of the resident size during one fresh rebuild; list MB: heap its list holds;\n"
                "  debug ms: the rebuild with the debug lines as shipped (through the host's log, its writer thread\n"
                "  writing them to %s), and its ratio; fresh ms: the rebuild with nothing built before, and its ratio\n",
                qPrintable(debugPath));

    for (const Figures &figures : results) {
        if (figures.n == 10000 || figures.n == 100000)
            std::printf("  target: rebuild of %d <= 1.5x (scan + output), in the host's heap state: %.2fx (CPU time "
                        "%.2fx); with the debug lines as shipped %.2fx; fresh %.2fx\n",
                        figures.n, figures.rebuildMs / (figures.floorMs + figures.outputMs),
                        figures.rebuildCpuMs / (figures.floorCpuMs + figures.outputCpuMs),
                        figures.debugMs / (figures.floorMs + figures.outputMs),
                        figures.freshMs / (figures.floorMs + figures.outputMs));
    }

    // Replacing the published list in the host stand-in: what the host's
    // thread spends on it (setValue and the events it posts), against what
    // freeing the replaced list on that thread would cost, and the rebuild.
    for (const Figures &figures : results) {
        if (figures.n < 10000)
            continue;
        if (!writer.fill(figures.n / 2, figures.n - figures.n / 2))
            return fail("cannot fill the tables");
        PlugInHost host;
        DataPeer *peer = host.createDataPeer();
        const VariableIdentifier published(HistoryDialogVariables::Flyers);
        std::vector<double> replacing, releasing, freeing;
        for (int run = -1; run < 5; ++run) {
            QVariantList first, second, freed;
            readFlyersHistory(client, userTableName, first);
            readFlyersHistory(client, userTableName, second);
            readFlyersHistory(client, userTableName, freed);
            // Before any release runs beside it: both take the allocator's lock.
            QElapsedTimer timer;
            timer.start();
            freed.clear();
            const double freeingMs = msSince(timer);
            peer->setValue(published, first, 0);
            first.clear();
            QCoreApplication::processEvents();
            // Replaced by the next list: compared with it (a change?), then released.
            timer.restart();
            peer->setValue(published, second, 0);
            QCoreApplication::processEvents();
            const double replacingMs = msSince(timer);
            second.clear();
            // Unset: released without a comparison.
            timer.restart();
            peer->setValue(published, QVariant(), 0);
            QCoreApplication::processEvents();
            const double releasingMs = msSince(timer);
            if (run >= 0) {
                replacing.push_back(replacingMs);
                releasing.push_back(releasingMs);
                freeing.push_back(freeingMs);
            }
        }
        host.releaseDataPeer(peer);
        std::printf("  the published list of %d in the host: released by its thread in %.3f ms (%.4fx the rebuild; "
                    "freeing it there takes %.2f ms); replaced by the next list in %.2f ms (%.3fx), the comparison "
                    "of both included\n",
                    figures.n, median(releasing), median(releasing) / figures.rebuildMs, median(freeing),
                    median(replacing), median(replacing) / figures.rebuildMs);
    }

    if (!csvPath.isEmpty()) {
        QFile csv(csvPath);
        if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail("cannot write the CSV file");
        QTextStream out(&csv);
        out << "n,rebuild_ms,floor_ms,best_rebuild_ms,best_floor_ms,rebuild_cpu_ms,floor_cpu_ms,read_ms,peak_mb,list_mb,"
               "output_ms,output_cpu_ms,debug_ms,fresh_ms\n";
        for (const Figures &f : results)
            out << f.n << ',' << f.rebuildMs << ',' << f.floorMs << ',' << f.bestRebuildMs << ',' << f.bestFloorMs
                << ',' << f.rebuildCpuMs << ',' << f.floorCpuMs << ',' << f.readMs << ',' << f.peakMb << ','
                << f.listMb << ',' << f.outputMs << ',' << f.outputCpuMs << ',' << f.debugMs << ',' << f.freshMs << '\n';
    }
    return 0;
}
