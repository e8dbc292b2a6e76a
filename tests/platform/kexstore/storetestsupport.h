// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingswriter.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

// A store file of its own for one test, named through KEX_SETTINGS_STORE.
class TemporaryStore
{
public:
    TemporaryStore()
        : m_path(m_directory.filePath("settings.db"))
    {
        // The environment belongs to the whole process and is inherited by child processes, so a
        // tool started while this object lives gets the same store path. Two of these objects must
        // not overlap, since they share the one variable.
        qputenv("KEX_SETTINGS_STORE", m_path.toUtf8());
    }
    ~TemporaryStore()
    {
        qunsetenv("KEX_SETTINGS_STORE");
    }

    QString path() const { return m_path; }
    QString directory() const { return m_directory.path(); }

private:
    // Declared before m_path because the constructor builds the path from it. QTemporaryDir
    // removes the directory and its contents when destroyed.
    QTemporaryDir m_directory;
    QString m_path;
};

// A session of the given kind (0 user, 1 administrator, 2 elevated), closed when it goes.
class TestSession
{
public:
    explicit TestSession(int kind, uint32_t operatorId = 0)
    {
        const KEXSettingsInitRecord init {sizeof(KEXSettingsInitRecord), operatorId};
        switch (kind) {
        case 0:
            m_result = KEXSettingsInitialize(&init, &m_handle);
            break;
        case 1:
            m_result = KEXSettingsInitializeAdminSettings(&init, &m_handle);
            break;
        default:
            m_result = KEXSettingsInitializeElevatedAdminSettings(&init, &m_handle);
            break;
        }
    }
    ~TestSession()
    {
        // The handle stays 0 when opening gave none, and then there is nothing to close.
        if (m_handle)
            KEXSettingsUninitialize(m_handle);
    }
    // A copy would close the same handle a second time.
    TestSession(const TestSession &) = delete;
    TestSession &operator=(const TestSession &) = delete;

    int32_t result() const { return m_result; }
    KEXHandle handle() const { return m_handle; }

private:
    KEXHandle m_handle = 0;
    int32_t m_result = -1;
};

// Opens a user session just long enough to read its info. A failure comes back as an empty string,
// so callers have to check for that.
inline std::string userSid()
{
    TestSession session(0);
    KEXSettingsSessionInfo info {};
    if (KEXSettingsGetSessionInfo(session.handle(), &info) != KEX_OK)
        return std::string();
    return info.userSid;
}

// Cells pointing into values that must outlive them.
inline KEXSettingsCell numberCell(const int32_t &value)
{
    return {KEX_TYPE_INT32, 4, &value};
}

inline KEXSettingsCell textCell(const std::u16string &value)
{
    // The size is in bytes and leaves out the terminating zero: u"x" gives 2.
    return {KEX_TYPE_TEXT, static_cast<uint32_t>(value.size() * 2), value.data()};
}

// Creates a one-column text table holding one row.
inline int32_t createTextTable(KEXHandle session, const char *name, const std::u16string &text = u"x")
{
    const int32_t type = KEX_TYPE_TEXT;
    int32_t result = KEXSettingsCreateTable(session, name, 1, &type);
    if (result != KEX_OK)
        return result;
    // The cell borrows the buffer of text, which lives until this function returns, so it may be
    // used for the append below.
    const KEXSettingsCell cell = textCell(text);
    return KEXSettingsTableAppendRows(session, name, 1, 1, &cell);
}

// Every name with the prefix, as the enumeration gives them.
inline QList<QByteArray> enumerate(KEXHandle session, const QByteArray &prefix, int32_t *result = nullptr)
{
    QList<QByteArray> names;
    KEXHandle enumeration = 0;
    const int32_t code = KEXSettingsEnumerateSettings(session, prefix.constData(), &enumeration);
    // Without this code a caller cannot tell a failed enumeration from one that found no names, as
    // both give an empty list.
    if (result)
        *result = code;
    if (code != KEX_OK)
        return names;
    while (const char *name = KEXSettingsGetNextSettingName(enumeration))
        names.append(QByteArray(name));
    KEXSettingsCloseEnumeration(enumeration);
    return names;
}

// Any error reads as absent, including one caused by the session itself.
inline bool exists(KEXHandle session, const char *name)
{
    int32_t kind = 0;
    return KEXSettingsGetSettingKind(session, name, &kind) == KEX_OK;
}
