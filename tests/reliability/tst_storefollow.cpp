// SPDX-License-Identifier: MIT
// The store file changed under a running host, as users, administrators and
// other programs do it: replaced by rename (a backup restored), deleted, its
// folder deleted and made again. The host follows the file at the store's
// path without a restart, its library says what happened in one line, and a
// replacement keeps its own content exactly. Without inotify the host still
// shows the history and its changes, by looking. Failures of the store's set-up
// name the file and the cause.

#include "reliabsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);
const QString Flyers = QStringLiteral("@NotificationsHistory:flyers");
const QByteArray LibraryPrefix = "vm_kex_settings32: the settings store ";
// A change reaches the host this soon after its writer returned.
constexpr int FollowMs = 1000;

// The titles of a printed list's entries, in its order; a line that is no list gives ["?"].
QStringList titlesOf(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    if (!document.isObject() || !document.object().value(Flyers).isArray())
        return {QStringLiteral("?")};
    QStringList titles;
    for (const QJsonValue &entry : document.object().value(Flyers).toArray())
        titles.append(entry.toArray().at(1).toObject().value(QStringLiteral("value")).toString());
    return titles;
}

// The titles "prefix 0" to "prefix count-1".
QStringList numbered(const QString &prefix, int count)
{
    QStringList titles;
    for (int i = 0; i < count; ++i)
        titles.append(QStringLiteral("%1 %2").arg(prefix).arg(i));
    return titles;
}

// The lines of text that are the library's own.
QList<QByteArray> libraryLines(const QByteArray &text)
{
    QList<QByteArray> lines;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("vm_kex_settings32: "))
            lines.append(line);
    }
    return lines;
}

// True when the process holds a POSIX lock on the file (Linux's /proc/locks).
bool holdsLockOn(qint64 process, const QString &path)
{
    struct stat info {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (stat(QFile::encodeName(path).constData(), &info) != 0 || !locks.open(QIODevice::ReadOnly))
        return false;
    // "1: POSIX  ADVISORY  READ 1234 08:01:5678 128 128": process, device:inode, range.
    const QByteArray inode = ':' + QByteArray::number(qulonglong(info.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 6 && fields.at(1) == "POSIX" && fields.at(4).toLongLong() == process
            && fields.at(5).endsWith(inode))
            return true;
    }
    return false;
}

// drel-host showing the history and printing it again on every change.
class WatchingHost
{
public:
    explicit WatchingHost(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(Host, {"--set", "@NotificationsHistory:visible=true", "--watch", "--print", Flyers});
        m_process.closeWriteChannel();
    }
    ~WatchingHost()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

    // Waits up to timeoutMs for a printed list of exactly these titles.
    bool shows(const QStringList &titles, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine()) {
                m_last = titlesOf(m_process.readLine());
                if (m_last == titles)
                    return true;
            }
            const qint64 left = timeoutMs - timer.elapsed();
            if (left <= 0 || !m_process.waitForReadyRead(int(left)))
                return false;
        }
    }
    const QStringList &lastShown() const { return m_last; }
    QByteArray errors() { return m_errors += m_process.readAllStandardError(); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QStringList m_last;
    QByteArray m_errors;
};

} // namespace

class TestStoreFollow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder; // the store's folder
    QString m_store;
    QProcessEnvironment m_environment;

    struct Run
    {
        int code = -1;
        QByteArray err;
    };

    Run tool(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(Tool, arguments);
        process.closeWriteChannel();
        Run run;
        if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
            run.code = process.exitCode();
        run.err = process.readAllStandardError();
        return run;
    }

    bool tool(const QStringList &arguments, const QString &store = QString()) const
    {
        QProcessEnvironment environment = m_environment;
        if (!store.isEmpty())
            environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), store);
        const Run run = tool(arguments, environment);
        if (run.code != 0)
            qWarning() << "kex-settings" << arguments << "failed:" << run.err;
        return run.code == 0;
    }

    // Flyers "prefix 0" to "prefix count-1" into the common table of the store, in one write.
    bool importFlyers(const QString &prefix, int count, const QString &store = QString()) const
    {
        QJsonArray flyers;
        for (int i = 0; i < count; ++i) {
            flyers.append(QJsonObject{{QStringLiteral("title"), QStringLiteral("%1 %2").arg(prefix).arg(i)},
                                      {QStringLiteral("time"), QDateTime::fromSecsSinceEpoch(Reliab::BaseTime + i, Qt::UTC)
                                                                   .toString(Qt::ISODate)},
                                      {QStringLiteral("message"), QString(200, QLatin1Char('b'))}});
        }
        QFile file(m_dir->filePath(QStringLiteral("import.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(flyers).toJson()) < 0)
            return false;
        file.close();
        return tool({QStringLiteral("import"), file.fileName()}, store);
    }

    // The history as a host started now shows it.
    QStringList shownByANewHost() const
    {
        QProcess host;
        host.setProcessEnvironment(m_environment);
        host.start(Host, {"--set", "@NotificationsHistory:visible=true", "--print", Flyers});
        host.closeWriteChannel();
        if (!host.waitForFinished(30000) || host.exitCode() != 0)
            return {QStringLiteral("host failed")};
        return titlesOf(host.readAllStandardOutput());
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_folder = m_dir->filePath(QStringLiteral("kex"));
        QVERIFY(QDir().mkpath(m_folder));
        m_store = m_folder + QStringLiteral("/settings.db");
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), m_store);
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    void cleanup() { m_dir.reset(); }

    // A backup restored while a host runs, the way a user does it, then a
    // write: the store holds the backup and the write, nothing of the file it
    // replaced, and the host shows that within a second.
    void replacedByRename_data()
    {
        QTest::addColumn<int>("before"); // flyers of the replaced store
        QTest::addColumn<int>("backup"); // flyers of the backup
        QTest::newRow("by a larger backup") << 3 << 300;
        QTest::newRow("by a smaller backup") << 300 << 3;
    }
    void replacedByRename()
    {
        QFETCH(int, before);
        QFETCH(int, backup);
        const QString backupFile = m_dir->filePath(QStringLiteral("backup.db"));
        QVERIFY(importFlyers(QStringLiteral("backup"), backup, backupFile));
        QVERIFY(importFlyers(QStringLiteral("old"), before));

        WatchingHost host(m_environment);
        QVERIFY2(host.shows(numbered(QStringLiteral("old"), before), 20000), qPrintable(host.lastShown().join(',')));
        // Writes while the host holds the store: once these filled the journal.
        QVERIFY(tool({"add-flyer", "--title", "old extra", "--time", "2023-01-01T00:00:00Z"}));
        QVERIFY(host.shows(QStringList{QStringLiteral("old extra")} + numbered(QStringLiteral("old"), before), 20000));
        QCOMPARE(QFileInfo(m_store + QStringLiteral("-wal")).size(), 0);

        const QString newFile = m_folder + QStringLiteral("/new.db");
        QCOMPARE(QProcess::execute(QStringLiteral("sh"), {"-c", "cp \"$0\" \"$1\" && mv \"$1\" \"$2\"", backupFile,
                                                         newFile, m_store}),
                 0);
        QVERIFY(tool({"add-flyer", "--title", "after", "--time", "2025-01-01T00:00:00Z"}));
        const QStringList expected = numbered(QStringLiteral("backup"), backup) + QStringList{QStringLiteral("after")};
        QVERIFY2(host.shows(expected, FollowMs), qPrintable(host.lastShown().join(',')));

        // Still a reader of the journal index, which a process that finds no
        // reader there would set up anew under the host.
        QVERIFY2(holdsLockOn(host.process().processId(), m_store + QStringLiteral("-shm")),
                 "the host lost its lock on the store's journal index");

        QCOMPARE(Reliab::integrityCheck(m_store), QStringLiteral("ok"));
        QCOMPARE(shownByANewHost(), expected);
        QCOMPARE(libraryLines(host.errors()),
                 QList<QByteArray>{LibraryPrefix + QFile::encodeName(m_store)
                                   + " was replaced by another file, which is read from now on"});
    }

    // The store file or its folder deleted while a host runs: the host shows
    // the empty history, a writer makes a new store, and the host shows that;
    // nothing of the deleted file comes back.
    void deleted_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("the store file") << false;
        QTest::newRow("the store's folder, then made again") << true;
    }
    void deleted()
    {
        QFETCH(bool, folder);
        QVERIFY(importFlyers(QStringLiteral("old"), 3));
        WatchingHost host(m_environment);
        QVERIFY(host.shows(numbered(QStringLiteral("old"), 3), 20000));

        if (folder)
            QVERIFY(QDir(m_folder).removeRecursively());
        else
            QVERIFY(QFile::remove(m_store));
        QVERIFY2(host.shows(QStringList(), FollowMs), qPrintable(host.lastShown().join(',')));
        if (folder)
            QVERIFY(QDir().mkpath(m_folder));

        QVERIFY(tool({"add-flyer", "--title", "new", "--time", "2025-01-01T00:00:00Z"}));
        QVERIFY2(host.shows({QStringLiteral("new")}, FollowMs), qPrintable(host.lastShown().join(',')));
        QCOMPARE(shownByANewHost(), QStringList{QStringLiteral("new")});
        const QByteArray subject = LibraryPrefix + QFile::encodeName(m_store);
        QCOMPARE(libraryLines(host.errors()),
                 (QList<QByteArray>{subject + " was deleted", subject + " was created anew, and is read from now on"}));
    }

    // No inotify instance to be had: the plugin starts, the host shows the
    // history, and a change appears by the watcher's looking, with one warning.
    void withoutInotify()
    {
        QVERIFY(importFlyers(QStringLiteral("old"), 2));
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(NH_NO_INOTIFY));
        // The preloaded library comes before the sanitizer's runtime there.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(" verify_asan_link_order=0"));
        WatchingHost host(environment);
        QVERIFY2(host.shows(numbered(QStringLiteral("old"), 2), 20000), host.errors().constData());
        QVERIFY(tool({"add-flyer", "--title", "new", "--time", "2025-01-01T00:00:00Z"}));
        QVERIFY2(host.shows(numbered(QStringLiteral("old"), 2) + QStringList{QStringLiteral("new")}, FollowMs),
                 qPrintable(host.lastShown().join(',')));
        QCOMPARE(host.process().state(), QProcess::Running);
        QCOMPARE(libraryLines(host.errors()),
                 QList<QByteArray>{"vm_kex_settings32: warning: the settings store's directory " + QFile::encodeName(m_folder)
                                   + " cannot be watched (Too many open files); looking for changes every 250 ms instead"});
    }

    // The text of each failure names the file and says why, whatever the
    // store's set-up met: an unusable HOME or XDG_DATA_HOME, a full disk.
    void setUpFailures_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("store"); // the file the text names, relative to the test's directory
        QTest::addColumn<QString>("why");
        QTest::newRow("HOME is a file") << "home" << "file/.local/share/kex/settings.db"
                                        << "cannot be created: its directory %1/file cannot be made (Not a directory)";
        QTest::newRow("XDG_DATA_HOME is a file") << "data" << "file/kex/settings.db"
                                                 << "cannot be created: its directory %1/file cannot be made (Not a directory)";
        QTest::newRow("XDG_DATA_HOME not writable") << "readonly" << "readonly/kex/settings.db"
                                                    << "cannot be created: its directory %1/readonly/kex cannot be made "
                                                       "(Permission denied)";
        QTest::newRow("XDG_DATA_HOME/kex not writable") << "readonlykex" << "readonly/kex/settings.db"
                                                        << "cannot be created: its directory %1/readonly/kex cannot be "
                                                           "written (Permission denied)";
        QTest::newRow("a disk too full for a new store") << "full" << "full/settings.db"
                                                         << "cannot be written: database or disk is full";
    }
    void setUpFailures()
    {
        QFETCH(QString, setting);
        QFETCH(QString, store);
        QFETCH(QString, why);
        const QString top = m_dir->path();
        QFile file(m_dir->filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcessEnvironment environment = m_environment;
        environment.remove(QStringLiteral("KEX_SETTINGS_STORE"));
        environment.remove(QStringLiteral("XDG_DATA_HOME"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        QStringList program{Tool};
        const bool root = geteuid() == 0;
        std::function<void()> cleanUp = [] {};
        if (setting == "home") {
            environment.insert(QStringLiteral("HOME"), file.fileName());
        } else if (setting == "data") {
            environment.insert(QStringLiteral("XDG_DATA_HOME"), file.fileName());
        } else if (setting.startsWith(QLatin1String("readonly"))) {
            const QString readOnly = m_dir->filePath(QStringLiteral("readonly"));
            QVERIFY(QDir().mkpath(setting == "readonlykex" ? readOnly + QStringLiteral("/kex") : readOnly));
            for (const QString &directory : {readOnly, readOnly + QStringLiteral("/kex")})
                QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                     | QFileDevice::ExeOther);
            environment.insert(QStringLiteral("XDG_DATA_HOME"), readOnly);
            // Root writes everywhere: another account meets the rights.
            if (root) {
                if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
                    QSKIP("needs setpriv to act as another account");
                QFile::setPermissions(top, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ReadOther | QFileDevice::ExeOther);
                program = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", Tool};
            }
        } else {
            const QString mountPoint = m_dir->filePath(QStringLiteral("full"));
            QVERIFY(QDir().mkpath(mountPoint));
            // Room for the journal's index, not for a whole new store.
            if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=48k", "tmpfs", mountPoint}) != 0)
                QSKIP("mounting a file system needs root (CAP_SYS_ADMIN): not possible here");
            cleanUp = [mountPoint] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); };
            environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), mountPoint + QStringLiteral("/settings.db"));
        }
        const auto cleaner = qScopeGuard([&] { cleanUp(); });

        QProcess process;
        process.setProcessEnvironment(environment);
        const QString executable = program.takeFirst();
        process.start(executable, program + QStringList{"add-flyer", "--title", "x"});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()),
                 QStringLiteral("kex-settings: opening the store: error 9: the settings store %1/%2 %3\n")
                     .arg(top, store, why.contains(QLatin1String("%1")) ? why.arg(top) : why));
    }

    // A table whose stored row count is more than memory holds: the host's
    // history says which allocation failed, of what size.
    void rowCountBeyondMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer ends a process whose allocation fails");
#endif
        QVERIFY(tool({"add-flyer", "--title", "x", "--time", "2025-01-01T00:00:00Z"}));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(m_store.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "UPDATE settings SET row_count = 4000000000", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        QProcess host;
        host.setProcessEnvironment(m_environment);
        host.start(Host, {"--set", "@NotificationsHistory:visible=true", "--print", Flyers});
        host.closeWriteChannel();
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        const QByteArray err = host.readAllStandardError();
        // 4000000000 rows of 14 cells, each cell's end a size_t, and the first cell's start.
        const QByteArray line = "\"NotificationsHistoryPlugin: \" Failed to get flyers table  \"NQ_HistoricalFlyers\" , "
                                "error:  the settings store " + QFile::encodeName(m_store) + " cannot be read: allocating "
                                + QByteArray::number((4000000000ull * 14 + 1) * sizeof(size_t))
                                + " bytes for the 4000000000 rows of NQ_HistoricalFlyers failed";
        QVERIFY2(err.split('\n').contains(line), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestStoreFollow)
#include "tst_storefollow.moc"
