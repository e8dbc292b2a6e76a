// SPDX-License-Identifier: MIT
// Who may change the history. A user session changes only its own user's
// per-user settings: neither the common table nor another user's table, by
// any writer function or through the client. The plugin's clear, through an
// elevated session, removes them all; with elevation refused it removes
// nothing. Another account of the system (root only: through setpriv as
// "nobody") changes nothing in a store it may not write, and in a store it may
// write but does not own it gets no administrator or elevated session, so it
// too changes only its own table there.

#include "storewriter.h"

#include "accounthelpers.h"
#include "kexsettings.h"
#include "kexsettingstable.h"
#include "settingslibraryloader.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray CommonTable = "NQ_HistoricalFlyers";
const QByteArray OtherUsersTable = "NQ_HistoricalUserFlyers.S-1-22-1-4242";

QByteArray ownTable()
{
    std::string sid;
    CurrentUserSid().toString(sid);
    return "NQ_HistoricalUserFlyers." + QByteArray(sid.c_str());
}

struct Result
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program on the store, as the account of that user id when one is
// given (setpriv), else as this process's.
Result runAs(int account, const QString &store, const QStringList &command, const QStringList &extraEnvironment = {})
{
    QStringList arguments = command;
    QString program = arguments.takeFirst();
    QStringList environment{QStringLiteral("KEX_SETTINGS_STORE=") + store, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                            QStringLiteral("QT_LOGGING_RULES=*.debug=true"), QStringLiteral("HOME=/nonexistent")};
    environment += extraEnvironment;
    arguments = QStringList{QStringLiteral("-i")} + environment + QStringList{program} + arguments;
    program = QStringLiteral("env");
    if (account >= 0) {
        arguments = QStringList{QStringLiteral("--reuid=%1").arg(account), QStringLiteral("--regid=%1").arg(account),
                                QStringLiteral("--clear-groups"), QStringLiteral("env")} + arguments;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    process.start(program, arguments);
    process.closeWriteChannel();
    Result result;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        result.code = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Runs a program on the store, as "nobody" when asked.
Result run(const QString &store, const QStringList &command, bool asNobody = false,
           const QStringList &extraEnvironment = {})
{
    return runAs(asNobody ? 65534 : -1, store, command, extraEnvironment);
}

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);

QStringList names(const QString &store)
{
    const Result listed = run(store, {Tool, QStringLiteral("list")});
    return QString::fromUtf8(listed.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestRights : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_store;
    StoreWriter m_admin;
    StoreWriter m_user;

    void fillStore()
    {
        for (const QByteArray &name : {CommonTable, OtherUsersTable, ownTable()}) {
            m_admin.deleteSetting(m_admin.session(), name.constData());
            QCOMPARE(m_admin.create(name, {flyerRow("kept", QString(), "2024-01-01T00:00:00")}), 0);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_store = m_dir.filePath(QStringLiteral("settings.db"));
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_store));
        QVERIFY(loadSettingsLibrary());
        QString error = m_admin.open(1);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_user.open(0);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void userSession_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("code"); // of every change
        QTest::newRow("the common table") << CommonTable << 4;
        QTest::newRow("another user's table") << OtherUsersTable << 4;
        QTest::newRow("another user's, same SID with a digit more") << ownTable() + "1" << 4;
        QTest::newRow("the user's own table") << ownTable() << 0;
    }
    // Every writer function and the client's deletion of a user session.
    void userSession()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, code);
        fillStore();
        const KEXSettingsCell cell{KEX_TYPE_INT32, 4, "\1\0\0\0"};
        QCOMPARE(m_user.setValue(m_user.session(), name.constData(), 0, 0, &cell), code);
        QCOMPARE(m_user.append(name, {flyerRow("added", QString(), "2024-01-02T00:00:00")}, 14), code);
        QCOMPARE(m_user.createTable(m_user.session(), (name + "x").constData(), 0, nullptr), 4);
        QCOMPARE(m_user.writeValue(m_user.session(), (name + ".value").constData(), &cell), 4);

        KEXSettings client(KEXSettings::UserSettings, 1u);
        QCOMPARE(client.deleteSetting(QString::fromLatin1(name)), code);
        std::unique_ptr<KEXSettingsTable> table;
        // Reading is open to every session.
        QCOMPARE(client.getTable(QString::fromLatin1(CommonTable), table), 0);
        QCOMPARE(client.getTable(QString::fromLatin1(OtherUsersTable), table), 0);
    }

    // The clear of the plugin in the host: the common table and every user's
    // table go; refused elevation leaves them all.
    void clearNeedsElevation_data()
    {
        QTest::addColumn<bool>("denied");
        QTest::newRow("elevated session") << false;
        QTest::newRow("elevation refused") << true;
    }
    void clearNeedsElevation()
    {
        QFETCH(bool, denied);
        fillStore();
        const Result host = run(m_store, {Host, "--set", "@NotificationsHistory:visible=true",
                                          "--fire", "@NotificationsHistory:clear",
                                          "--fire", "@NotificationsHistory\\ClearConfirmation:onYes",
                                          "--print", "@NotificationsHistory:flyers"},
                                false, denied ? QStringList{QStringLiteral("KEX_SETTINGS_DENY_ELEVATION=1")} : QStringList());
        QCOMPARE(host.code, 0);
        if (denied) {
            QVERIFY2(host.err.contains("Clear failed because ElevatedAdmin couldn't be created, error:  elevation denied"),
                     host.err.constData());
            QCOMPARE(names(m_store).size(), 3);
        } else {
            QCOMPARE(names(m_store), QStringList());
            QCOMPARE(host.out.trimmed(), QByteArray("{\"@NotificationsHistory:flyers\":[]}"));
        }
    }

    // Another account, on a store that only root may write: it reads, and
    // changes nothing, whatever session it asks for.
    void otherAccountReadOnly()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to act as another account");
        fillStore();
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                        | QFileDevice::ReadOther | QFileDevice::ExeOther));
        QCOMPARE(run(m_store, {Tool, "list"}, true).code, 0);
        for (const QByteArray &name : {CommonTable, OtherUsersTable, ownTable()}) {
            const Result deleted = run(m_store, {Tool, "delete", QString::fromLatin1(name)}, true);
            QCOMPARE(deleted.code, 1);
            QVERIFY2(deleted.err.contains("error 4: access denied"), deleted.err.constData());
        }
        QCOMPARE(names(m_store).size(), 3);
    }

    // Another account, on a store that it may write but does not own: no
    // administrator session, so neither the common table nor another user's
    // goes; its own per-user table it may write.
    void otherAccountOnASharedStore()
    {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to act as another account");
        fillStore();
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(QFile::setPermissions(m_dir.path(), all | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-notify")})
            QVERIFY(QFile::setPermissions(m_store + suffix, all));

        for (const QByteArray &name : {CommonTable, ownTable()}) {
            const Result deleted = run(m_store, {Tool, "delete", QString::fromLatin1(name)}, true);
            QCOMPARE(deleted.code, 1);
            QVERIFY2(deleted.err.contains("error 4: access denied"), deleted.err.constData());
        }
        const Result added = run(m_store, {Tool, "add-flyer", "--user", "--title", "nobody's"}, true);
        QCOMPARE(added.code, 0);
        QCOMPARE(names(m_store).size(), 4);
        QVERIFY(names(m_store).contains(QStringLiteral("NQ_HistoricalUserFlyers.S-1-22-1-65534")));
    }

    // A store shared by two accounts in a sticky folder, as /tmp is: the
    // second account's ordinary write (to its own table) leaves every later
    // write of the owner, of root and of the second account working, and the
    // owner's clear too, whatever signal file the second account met.
    void sharedStoreWithoutLockOut_data()
    {
        QTest::addColumn<bool>("othersSignalFile");
        QTest::newRow("no signal file yet") << false;
        QTest::newRow("a signal file of the second account's") << true;
    }
    void sharedStoreWithoutLockOut()
    {
        QFETCH(bool, othersSignalFile);
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("needs root and setpriv to act as other accounts");
        // Accounts by number: setpriv needs no entry of the system's for them.
        const int owner = 64000;
        const int other = 65534;
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        QCOMPARE(chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        const QString store = shared.filePath(QStringLiteral("settings.db"));
        const auto addFlyer = [&store](int account, const QString &title) {
            const Result added = runAs(account, store, {Tool, "add-flyer", "--user", "--title", title});
            return added.code == 0 ? QByteArray() : added.err;
        };

        QCOMPARE(addFlyer(owner, QStringLiteral("the owner's")), QByteArray());
        const auto all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
            | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QVERIFY(QFile::setPermissions(store + suffix, all));
        QVERIFY(QFile::remove(store + QStringLiteral("-notify")));
        if (othersSignalFile)
            QCOMPARE(runAs(other, store, {"touch", store + QStringLiteral("-notify")}).code, 0);

        QCOMPARE(addFlyer(other, QStringLiteral("the second account's")), QByteArray());
        QCOMPARE(addFlyer(owner, QStringLiteral("the owner's again")), QByteArray());
        QCOMPARE(addFlyer(-1, QStringLiteral("root's")), QByteArray());
        QCOMPARE(addFlyer(other, QStringLiteral("the second account's again")), QByteArray());
        QCOMPARE(names(store).size(), 3);

        const Result clear = runAs(owner, store, {Host, "--set", "@NotificationsHistory:visible=true",
                                                  "--fire", "@NotificationsHistory:clear",
                                                  "--fire", "@NotificationsHistory\\ClearConfirmation:onYes",
                                                  "--print", "@NotificationsHistory:flyers"});
        QCOMPARE(clear.code, 0);
        QCOMPARE(clear.out.trimmed(), QByteArray("{\"@NotificationsHistory:flyers\":[]}"));
        QCOMPARE(names(store), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRights)
#include "tst_rights.moc"
