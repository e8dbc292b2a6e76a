// SPDX-License-Identifier: MIT
#pragma once

#include "dreltypes_global.h"

#include <QMetaType>
#include <QString>

// Names one shared variable of the host: an at sign, path components
// separated by backslashes, a colon and the variable's name, as in
// "@NotificationsHistory\ClearConfirmation:onYes".
// A value type; any text can be held, isValid() tells whether it has that form.
class DRELTYPES_EXPORT VariableIdentifier
{
public:
    VariableIdentifier();
    explicit VariableIdentifier(const QString &text);
    explicit VariableIdentifier(const char *text);
    VariableIdentifier(const VariableIdentifier &other);
    VariableIdentifier &operator=(const VariableIdentifier &other);
    virtual ~VariableIdentifier();

    virtual QString toString() const;

    // True when the text has the documented form.
    bool isValid() const;
    static bool isValidText(const QString &text);

    bool operator==(const VariableIdentifier &other) const { return m_text == other.m_text; }
    bool operator!=(const VariableIdentifier &other) const { return m_text != other.m_text; }

    // Registers the type with Qt's meta-type system (idempotent); the library
    // does it once when it is loaded.
    static int registerMetaType();

private:
    QString m_text;
};

Q_DECLARE_METATYPE(VariableIdentifier)
