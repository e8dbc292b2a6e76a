// SPDX-License-Identifier: MIT
// Links that another account planted where root's programs look for the
// store: at the store's path, as a folder of it, beside it (the journals and
// the signal file), in that account's own folder and in a sticky shared one.
// Every program that opens the store refuses to follow them, says which link
// it is, whose and where it points, and creates, changes or deletes no file
// anywhere; links of root's own are followed as ever. As root: the other
// account is "nobody", whose links are made by lchown.

#include "kexsettingswriter.h"
#include "reliabsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);
const QString Flyers = QStringLiteral("@NotificationsHistory:flyers");
constexpr uid_t Other = 65534; // nobody

using Reliab::Run;

// Every file under top as one line each: its kind, owner, mode, size, time
// of change and content (regular files) or target (links).
QStringList snapshot(const QString &top)
{
    QStringList lines;
    QDirIterator files(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        struct stat info {};
        if (lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        QString line = QStringLiteral("%1 %2 %3 %4 %5.%6").arg(path).arg(info.st_uid).arg(info.st_mode, 0, 8)
                           .arg(qint64(info.st_size)).arg(qint64(info.st_mtim.tv_sec)).arg(qint64(info.st_mtim.tv_nsec));
        if (S_ISLNK(info.st_mode)) {
            line += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
        } else if (S_ISREG(info.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                line += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex());
        }
        lines.append(line);
    }
    lines.sort();
    return lines;
}

// A session of the library in this process (0 user, 1 administrator, 2 elevated) on the store at path.
int32_t openSession(int kind, const QString &path, KEXHandle &session)
{
    qputenv("KEX_SETTINGS_STORE", QFile::encodeName(path));
    const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), 0};
    session = 0;
    return kind == 0   ? KEXSettingsInitialize(&init, &session)
           : kind == 1 ? KEXSettingsInitializeAdminSettings(&init, &session)
                       : KEXSettingsInitializeElevatedAdminSettings(&init, &session);
}

bool plantLink(const QString &target, const QString &link, uid_t owner)
{
    const QByteArray name = QFile::encodeName(link);
    return symlink(QFile::encodeName(target).constData(), name.constData()) == 0
           && lchown(name.constData(), owner, owner) == 0;
}

} // namespace

class TestStoreLinks : public QObject
{
    Q_OBJECT

    QTemporaryDir m_top;
    QString m_private; // root's own folder, 0700: its store and an empty file
    QString m_other;   // the other account's folder
    QString m_shared;  // a sticky folder that everyone may write

    Run run(const QString &program, const QStringList &arguments, const QString &store)
    {
        return Reliab::runOnStore(program, arguments, store);
    }

    Run hostPrint(const QString &store)
    {
        return run(Host, {"--set", "@NotificationsHistory:visible=true", "--print", Flyers}, store);
    }

    QString folder(const QString &name) const { return name == QLatin1String("shared") ? m_shared : m_other; }

private Q_SLOTS:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("plants links of another account: runs as root");
        QFile protection(QStringLiteral("/proc/sys/fs/protected_symlinks"));
        if (protection.open(QIODevice::ReadOnly))
            qInfo("fs.protected_symlinks=%s", protection.readAll().trimmed().constData());
        QVERIFY(m_top.isValid());
        QVERIFY(QFile::setPermissions(m_top.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadOther | QFile::ExeOther));
        m_private = m_top.filePath(QStringLiteral("private"));
        m_other = m_top.filePath(QStringLiteral("other"));
        m_shared = m_top.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(m_private));
        QCOMPARE(chmod(QFile::encodeName(m_private).constData(), 0700), 0);
        QVERIFY(QDir().mkdir(m_other));
        QCOMPARE(chown(QFile::encodeName(m_other).constData(), Other, Other), 0);
        QVERIFY(QDir().mkdir(m_shared));
        QCOMPARE(chmod(QFile::encodeName(m_shared).constData(), 01777), 0);
        const Run made = run(Tool, {"add-flyer", "--title", "root's own"}, m_private + "/own.db");
        QVERIFY2(made.status == 0, made.err.constData());
        QFile empty(m_private + "/empty");
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }

    void init()
    {
        // Nothing of one case's plants stays for the next.
        for (const QString &folder : {m_other, m_shared}) {
            for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
                QVERIFY(QFile::remove(folder + QLatin1Char('/') + name) || QDir(folder + QLatin1Char('/') + name).removeRecursively());
        }
    }

    void foreignLinks_data()
    {
        QTest::addColumn<QString>("where");  // "other" or "shared": the folder of the plants
        QTest::addColumn<QString>("store");  // the store's path in that folder
        QTest::addColumn<QString>("link");   // the planted link in that folder
        QTest::addColumn<QString>("target"); // in root's folder
        QTest::addColumn<bool>("storeFile"); // the other account's store file at the path, beside which the link lies

        for (const QString where : {"other", "shared"}) {
            const QByteArray in = where == QLatin1String("other") ? " in the other account's folder" : " in a sticky shared folder";
            QTest::newRow("at the path, dangling" + in) << where << "settings.db" << "settings.db" << "new.db" << false;
            QTest::newRow("at the path, to root's empty file" + in) << where << "settings.db" << "settings.db" << "empty" << false;
            QTest::newRow("at the path, to root's own store" + in) << where << "settings.db" << "settings.db" << "own.db" << false;
            QTest::newRow("as a folder of the path" + in) << where << "kex/own.db" << "kex" << "" << false;
            for (const char *side : {"-wal", "-shm", "-journal", "-notify"}) {
                QTest::newRow("beside the store, at " + QByteArray(side) + in)
                    << where << "settings.db" << QStringLiteral("settings.db") + side << QStringLiteral("victim") + side << true;
            }
        }
    }

    void foreignLinks()
    {
        QFETCH(QString, where);
        QFETCH(QString, store);
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(bool, storeFile);
        const QString dir = folder(where);
        const QString storePath = dir + QLatin1Char('/') + store;
        const QString linkPath = dir + QLatin1Char('/') + link;
        const QString targetPath = target.isEmpty() ? m_private : m_private + QLatin1Char('/') + target;
        if (storeFile) {
            // The other account's own store, made by root and handed over with its files.
            const Run made = run(Tool, {"add-flyer", "--title", "the other account's"}, storePath);
            QVERIFY2(made.status == 0, made.err.constData());
            for (const char *side : {"", "-wal", "-shm", "-notify"}) {
                const QByteArray name = QFile::encodeName(storePath + QLatin1String(side));
                QVERIFY(access(name.constData(), F_OK) != 0 || chown(name.constData(), Other, Other) == 0);
            }
            QFile::remove(linkPath);
        }
        QVERIFY(plantLink(targetPath, linkPath, Other));
        const QStringList before = snapshot(m_top.path());

        const QByteArray refusal = "the settings store " + QFile::encodeName(storePath) + " is not opened: "
                                   + QFile::encodeName(linkPath) + " is a symbolic link that belongs to another account (user "
                                   + QByteArray::number(Other) + ") and points to " + QFile::encodeName(targetPath);
        for (const QStringList &command : QList<QStringList> {{"list"}, {"show", "NQ_HistoricalFlyers"},
                                                               {"add-flyer", "--title", "planted"},
                                                               {"delete", "NQ_HistoricalFlyers"}}) {
            const Run tool = run(Tool, command, storePath);
            QCOMPARE(tool.status, 1);
            QCOMPARE(tool.out, QByteArray());
            QCOMPARE(tool.err, "kex-settings: opening the store: error 11: " + refusal + "\n");
        }
        const Run host = hostPrint(storePath);
        QCOMPARE(host.status, 4);
        QVERIFY2(host.err.split('\n').contains("KEXSettings failed to initialize, error code  1000000 , text:  " + refusal),
                 host.err.constData());
        for (int kind : {0, 1, 2}) {
            KEXHandle session = 0;
            QCOMPARE(openSession(kind, storePath, session), int32_t(KEX_ERROR_UNSAFE_FILE));
            QCOMPARE(session, KEXHandle(0));
            QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_UNSAFE_FILE)), refusal);
        }

        QCOMPARE(snapshot(m_top.path()), before);
    }

    // The other account swaps its own store for a link while root's sessions are open:
    // their next calls refuse it, and root's store keeps its table.
    void linkPlantedWhileOpen()
    {
        const QString storePath = m_other + "/settings.db";
        const Run made = run(Tool, {"add-flyer", "--title", "the other account's"}, storePath);
        QVERIFY2(made.status == 0, made.err.constData());
        KEXHandle elevated = 0;
        KEXHandle user = 0;
        QCOMPARE(openSession(2, storePath, elevated), int32_t(KEX_OK));
        QCOMPARE(openSession(0, storePath, user), int32_t(KEX_OK));
        const auto close = qScopeGuard([&] {
            KEXSettingsUninitialize(elevated);
            KEXSettingsUninitialize(user);
        });
        for (const char *side : {"", "-wal", "-shm", "-notify"})
            QFile::remove(storePath + QLatin1String(side));
        const QString root = m_private + "/own.db";
        QVERIFY(plantLink(root, storePath, Other));
        const QStringList before = snapshot(m_top.path());
        const QByteArray refusal = "the settings store " + QFile::encodeName(storePath) + " is not opened: "
                                   + QFile::encodeName(storePath) + " is a symbolic link that belongs to another account (user "
                                   + QByteArray::number(Other) + ") and points to " + QFile::encodeName(root);

        QCOMPARE(KEXSettingsDelete(elevated, "NQ_HistoricalFlyers"), int32_t(KEX_ERROR_UNSAFE_FILE));
        QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_UNSAFE_FILE)), refusal);
        KEXHandle table = 0;
        QCOMPARE(KEXSettingsGetTable(user, "NQ_HistoricalFlyers", &table), int32_t(KEX_ERROR_UNSAFE_FILE));
        QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_UNSAFE_FILE)), refusal);
        QCOMPARE(table, KEXHandle(0));
        QCOMPARE(snapshot(m_top.path()), before);
    }

    // An empty file becomes a store only for its owner: root does not write its schema into another's.
    void foreignEmptyFile()
    {
        const QString storePath = m_other + "/settings.db";
        QFile empty(storePath);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(chown(QFile::encodeName(storePath).constData(), Other, Other), 0);
        const QStringList before = snapshot(m_top.path());
        const QByteArray refusal = "the settings store " + QFile::encodeName(storePath)
                                   + " is an empty file of another account (user 65534), which is not made a settings store";
        for (const QStringList &command : QList<QStringList> {{"list"}, {"add-flyer", "--title", "planted"}}) {
            const Run tool = run(Tool, command, storePath);
            QCOMPARE(tool.status, 1);
            QCOMPARE(tool.err, "kex-settings: opening the store: error 11: " + refusal + "\n");
        }
        QCOMPARE(snapshot(m_top.path()), before);
    }

    void ownLinks_data()
    {
        QTest::addColumn<QString>("link");   // root's link, in root's folder
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("store");  // the path through the link

        QTest::newRow("at the path") << "mine.db" << "own.db" << "mine.db";
        QTest::newRow("as a folder of the path") << "mine" << "." << "mine/own.db";
    }

    // Root's own links lead to its store: reads, writes, the host and its watching work through them.
    void ownLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, store);
        const QString linkPath = m_private + QLatin1Char('/') + link;
        const QString storePath = m_private + QLatin1Char('/') + store;
        QVERIFY(plantLink(target, linkPath, 0));
        const auto removeLink = qScopeGuard([&] { QFile::remove(linkPath); });

        QProcess watcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), storePath);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        watcher.setProcessEnvironment(environment);
        watcher.start(Host, {"--set", "@NotificationsHistory:visible=true", "--watch", "--print", Flyers});
        QByteArray printed;
        auto readPrinted = [&] { printed += watcher.readAllStandardOutput(); return printed; };
        QTRY_VERIFY_WITH_TIMEOUT(readPrinted().contains("root's own"), 10000);

        const Run added = run(Tool, {"add-flyer", "--title", "through root's link"}, storePath);
        QCOMPARE(added.status, 0);
        QCOMPARE(added.err, QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(readPrinted().contains("through root's link"), 10000);
        watcher.terminate();
        QVERIFY(watcher.waitForFinished(10000));

        const Run listed = run(Tool, {"show", "NQ_HistoricalFlyers"}, m_private + "/own.db");
        QCOMPARE(listed.status, 0);
        QVERIFY(listed.out.contains("through root's link"));
        QVERIFY(QFileInfo(linkPath).isSymLink());
    }
};

QTEST_GUILESS_MAIN(TestStoreLinks)
#include "tst_storelinks.moc"
