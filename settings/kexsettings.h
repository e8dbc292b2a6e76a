// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingsresults.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class KEXSettingsTable;
class KEXSettingsPrivate;

// Result codes as the whole system sees them: the library's codes that the
// client names, from their list (its other kept codes pass unnamed).
#define KEX_SETTINGS_CLIENT_RESULT_Named(value, clientName) clientName = value,
#define KEX_SETTINGS_CLIENT_RESULT_Kept(value, clientName)
#define KEX_SETTINGS_CLIENT_RESULT_Folded(value, clientName)
#define KEX_SETTINGS_CLIENT_RESULT(value, name, scope, client, clientName, file, text) \
    KEX_SETTINGS_CLIENT_RESULT_##client(value, clientName)
namespace KEXSettingsResult {
enum : int { KEX_SETTINGS_RESULTS(KEX_SETTINGS_CLIENT_RESULT) };
}
#undef KEX_SETTINGS_CLIENT_RESULT
#undef KEX_SETTINGS_CLIENT_RESULT_Named
#undef KEX_SETTINGS_CLIENT_RESULT_Kept
#undef KEX_SETTINGS_CLIENT_RESULT_Folded

// Common base of the client and the table object: the last result code.
class KEXSettingsBase
{
public:
    KEXSettingsBase() = default;
    virtual ~KEXSettingsBase();

    int lastError() const { return m_lastError; }
    // The library's text for the last error; owned by the library.
    const char *lastErrorDescription() const;

protected:
    int setLastError(int code) { return m_lastError = code; }

private:
    int m_lastError = 0;
};

// One connection to the settings store, opened at construction with a session
// kind and the product's operator number, closed at destruction.
// Thread contract: used only on the thread that created it, which must run a
// Qt event loop for change notifications to arrive. The library's callbacks
// come on its own threads and are handed over with queued calls.
// Names: the library's names are bytes; they leave and come back as Latin-1,
// one character per byte, so a listed or reported name reaches the same
// setting when handed back. A name holding a NUL or a character beyond
// Latin-1 names no setting: not found (3), an empty listing, no observation.
class KEXSettings : public QObject, public KEXSettingsBase
{
    Q_OBJECT
public:
    enum Kind { UserSettings = 0, AdminSettings = 1, ElevatedAdminSettings = 2 };

    // Reports no status itself: read lastError() right after construction.
    KEXSettings(int kind, unsigned operatorId);
    ~KEXSettings() override;

    static const char *errorDescription(int code);

    // On success, table holds a new table object; on failure it is emptied.
    int getTable(const QString &name, std::unique_ptr<KEXSettingsTable> &table);
    int deleteSetting(const QString &name);
    int enumerateSettings(const QString &prefix, QStringList &names);

    // slot is a slot-macro text, "1" followed by the slot's signature. On each
    // change the receivers of name are called in ascending address order, with
    // automatic connection; a slot may register, unregister or destroy this client.
    // A receiver's death drops it without disturbing the others' order (each
    // entry is guarded by a QPointer); a new object at a dead one's address
    // replaces the stale entry. The destructor unregisters every name first, and
    // the library makes no callback once unregistering returned, so no callback
    // reaches a destroyed client.
    int registerObserver(const QString &name, QObject *receiver, const char *slot);
    // Removes every receiver of name on this client.
    int unregisterObserver(const QString &name);

    // Maps a library code to the system's codes, and back for descriptions.
    static int mapLibraryCode(int code);
    static int mapToLibraryCode(int code);

private Q_SLOTS:
    void onSettingChanged(QString a_name);

private:
    friend void settingChangeCallback(const char *name, void *context);
    std::unique_ptr<KEXSettingsPrivate> d;
};

// Registered with the library for every observed name; the context is the client.
void settingChangeCallback(const char *name, void *context);
