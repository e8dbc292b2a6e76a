// SPDX-License-Identifier: MIT
#pragma once

#include "kexfixture_p.h"
#include "kexsettingsapi.h"
#include "kexsettingswriter.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QString>
#include <QVector>

// Writes tables of any shape through the store library's own writer
// functions, looked up in the library that the loader binds the client to
// (beside the test program), in a session of the kind asked for. Names are
// bytes.
class StoreWriter
{
public:
    // Owns its bytes, so a cell stays valid after the value it was made from is gone; append()
    // hands the library pointers into these bytes.
    struct Cell
    {
        int32_t type;
        QByteArray bytes; // as stored: numbers in host order, text UTF-16 without NUL
    };

    // A non-zero m_session implies that uninitialize was resolved, because open() checks every
    // function pointer before it asks for a session.
    ~StoreWriter()
    {
        if (m_session)
            uninitialize(m_session);
    }

    // Empty when the library is open and the session too, else why not.
    // kind: 0 user, 1 administrator, 2 elevated.
    QString open(int kind = 1)
    {
        // kind indexes the initializers array directly, so it must be 0, 1 or 2 and the array's
        // order must match it.
        QString error;
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(KexFixturePlatform::libraryFileName());
        void *library = KexFixturePlatform::open(path, &error);
        if (!library)
            return error;
        const char *const initializers[] = {"KEXSettingsInitialize", "KEXSettingsInitializeAdminSettings",
                                            "KEXSettingsInitializeElevatedAdminSettings"};
        // One pointer type serves all three initializers, which relies on their sharing the
        // signature of KEXSettingsInitialize.
        auto initialize = reinterpret_cast<decltype(&KEXSettingsInitialize)>(
            KexFixturePlatform::symbol(library, initializers[kind]));
        resolve(library, "KEXSettingsUninitialize", uninitialize);
        resolve(library, "KEXSettingsDelete", deleteSetting);
        resolve(library, "KEXSettingsCreateTable", createTable);
        resolve(library, "KEXSettingsTableAppendRows", appendRows);
        resolve(library, "KEXSettingsTableSetValue", setValue);
        resolve(library, "KEXSettingsWriteValue", writeValue);
        // Checked before the session is opened, so that the other methods can call through the
        // pointers without testing them.
        if (!initialize || !uninitialize || !deleteSetting || !createTable || !appendRows || !setValue || !writeValue)
            return QStringLiteral("the store library lacks a function");
        const KEXSettingsInitRecord init{sizeof(KEXSettingsInitRecord), 1};
        const int code = initialize(&init, &m_session);
        return code == KEX_OK ? QString() : QStringLiteral("no session: %1").arg(code);
    }

    KEXHandle session() const { return m_session; }

    static Cell number(int32_t value, int32_t type = KEX_TYPE_INT32)
    {
        // Copies the four bytes out of the parameter, which ends with this call; type may name
        // another type, but the cell stays 4 bytes long.
        return {type, QByteArray(reinterpret_cast<const char *>(&value), 4)};
    }
    static Cell wide(int64_t value, int32_t type = KEX_TYPE_INT64)
    {
        return {type, QByteArray(reinterpret_cast<const char *>(&value), 8)};
    }
    static Cell text(const QString &value)
    {
        // size() counts UTF-16 units, hence the doubling: "up" becomes 4 bytes, and an empty
        // string a text cell of length 0.
        return {KEX_TYPE_TEXT, QByteArray(reinterpret_cast<const char *>(value.utf16()), value.size() * 2)};
    }
    static Cell binary(const QByteArray &value) { return {KEX_TYPE_BINARY, value}; }

    // Creates the table (column types from the first row, or types) and appends the rows.
    int create(const QByteArray &name, const QList<QList<Cell>> &rows, QVector<int32_t> types = {})
    {
        // Without rows there is nothing to derive from, so an empty table gets its columns only
        // from types.
        if (types.isEmpty() && !rows.isEmpty()) {
            for (const Cell &cell : rows.first())
                types.append(cell.type);
        }
        // Creating and appending are separate calls: a failure code from append() is returned
        // after the table has been created.
        int code = createTable(m_session, name.constData(), uint32_t(types.size()), types.constData());
        if (code != KEX_OK || rows.isEmpty())
            return code;
        return append(name, rows, uint32_t(types.size()));
    }

    // Flattens the rows one after another: with 2 rows of 3 columns, the last cell of the second
    // row is at index 5. The library receives only the flat array and the two counts, so each row
    // must hold exactly columns cells.
    int append(const QByteArray &name, const QList<QList<Cell>> &rows, uint32_t columns)
    {
        QVector<KEXSettingsCell> cells;
        for (const QList<Cell> &row : rows) {
            // The pointers borrow from rows, so iterate by reference; a copied Cell could leave
            // them dangling before appendRows reads them.
            for (const Cell &cell : row)
                cells.append({cell.type, uint32_t(cell.bytes.size()), cell.bytes.constData()});
        }
        return appendRows(m_session, name.constData(), uint32_t(rows.size()), columns,
                          cells.isEmpty() ? nullptr : cells.constData());
    }

    // Public, so that a test can call them directly with session(); they are null until open()
    // resolves them.
    decltype(&KEXSettingsUninitialize) uninitialize = nullptr;
    decltype(&KEXSettingsDelete) deleteSetting = nullptr;
    decltype(&KEXSettingsCreateTable) createTable = nullptr;
    decltype(&KEXSettingsTableAppendRows) appendRows = nullptr;
    decltype(&KEXSettingsTableSetValue) setValue = nullptr;
    decltype(&KEXSettingsWriteValue) writeValue = nullptr;

private:
    template<typename Function>
    static void resolve(void *library, const char *name, Function &function)
    {
        function = reinterpret_cast<Function>(KexFixturePlatform::symbol(library, name));
    }

    // Zero means that no session is open, which the destructor relies on.
    KEXHandle m_session = 0;
};

// The 14 cells of a flyer row.
inline QList<StoreWriter::Cell> flyerRow(const QString &title, const QString &message, const QString &time,
                                         int32_t type = 101, int32_t importance = 2)
{
    using C = StoreWriter;
    // The order is the column order, and create() takes the column types from it when this is the
    // first row: five numbers, six texts, a number, two texts.
    return {C::number(1), C::number(type), C::number(importance), C::number(100), C::number(0), C::text("up"),
            C::text(title), C::text(message), C::text(QString()), C::text(QString()), C::text(QString()),
            C::number(0), C::text(time), C::text(QStringLiteral("S-1-22-1-0"))};
}
