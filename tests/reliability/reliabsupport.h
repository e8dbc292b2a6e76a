// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// What the crash and load tests share: reading the entries that the writer's
// flyers become, checking a store file, running a built program on a store.

namespace Reliab {

// Seconds since the epoch of the time that the flyer of id 0 carries.
constexpr qint64 BaseTime = 1704067200; // 2024-01-01T00:00:00Z

// One entry of a published list, as the writer's flyers make them.
struct Entry
{
    QString tableTag;    // "common" or "user", from the entry's "id"
    int row = -1;        // from the entry's "id"
    QChar table;         // 'c' or 'u', from the title
    qint64 id = -1;      // from the title
    qint64 generation = -1;
    qint64 generationRow = -1;
    qint64 batchFirst = -1;
    int batchCount = 0;
    qint64 time = 0;     // seconds since the epoch
    QString fault;       // empty when every part of the entry tells the same flyer
};

inline Entry readEntry(const QJsonValue &value)
{
    Entry entry;
    const QJsonArray parts = value.toArray();
    const QJsonObject main = parts.at(1).toObject();
    const QStringList id = main.value(QStringLiteral("id")).toString().split(QLatin1Char(':'));
    if (id.size() == 2) {
        entry.tableTag = id.at(0);
        entry.row = id.at(1).toInt();
    }
    const QStringList title = main.value(QStringLiteral("value")).toString().split(QLatin1Char(' '));
    if (title.size() == 4 && title.at(0).size() == 1) {
        entry.table = title.at(0).at(0);
        entry.id = title.at(1).toLongLong();
        entry.generation = title.at(2).toLongLong();
        entry.generationRow = title.at(3).toLongLong();
    }
    entry.time = QDateTime::fromString(parts.at(0).toString(), Qt::ISODate).toSecsSinceEpoch();
    const QString subItem = main.value(QStringLiteral("subitems")).toArray().at(0).toObject().value(QStringLiteral("column2")).toString();
    const QJsonObject link = parts.at(2).toObject().value(QStringLiteral("infolink")).toObject();
    const QString url = link.value(QStringLiteral("linkURL")).toString();
    const QString batch = link.value(QStringLiteral("localizedInfoLinkText")).toString();
    if (batch.startsWith(QLatin1String("batch "))) {
        const QStringList numbers = batch.mid(6).split(QLatin1Char('+'));
        entry.batchFirst = numbers.value(0).toLongLong();
        entry.batchCount = numbers.value(1).toInt();
    }

    const QString n = QString::number(entry.id);
    if (entry.id < 0 || parts.size() != 3)
        entry.fault = QStringLiteral("not a writer's flyer");
    else if ((entry.table == QLatin1Char('c')) != (entry.tableTag == QLatin1String("common"))
             || (entry.table == QLatin1Char('u')) != (entry.tableTag == QLatin1String("user")))
        entry.fault = QStringLiteral("table mismatch");
    else if (subItem != n || url != QLatin1String("https://flyer.example/") + n)
        entry.fault = QStringLiteral("cells of different flyers");
    else if (entry.time != BaseTime + entry.id)
        entry.fault = QStringLiteral("time of another flyer");
    else if (entry.batchCount < 1 || entry.id < entry.batchFirst || entry.id >= entry.batchFirst + entry.batchCount)
        entry.fault = QStringLiteral("batch mismatch");
    return entry;
}

// The entries of one line that drel-host --print --watch writes.
inline bool readList(const QByteArray &line, const QString &variable, QList<Entry> &entries)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue list = document.object().value(variable);
    if (!list.isArray())
        return false;
    entries.clear();
    for (const QJsonValue &value : list.toArray())
        entries.append(readEntry(value));
    return true;
}

// SQLite's own check of the whole file: "ok" when sound.
inline QString integrityCheck(const QString &path)
{
    sqlite3 *db = nullptr;
    QString result;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW)
                result += QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    } else {
        result = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return result;
}

// A finished run of a program: status -1 when it crashed or did not end.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program on the store at path (KEX_SETTINGS_STORE; Qt offscreen), with
// the further variables given as name, value, name, value ...
inline Run runOnStore(const QString &program, const QStringList &arguments, const QString &store,
                      const QStringList &variables = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), store);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (int i = 0; i + 1 < variables.size(); i += 2)
        environment.insert(variables.at(i), variables.at(i + 1));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    Run result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace Reliab
