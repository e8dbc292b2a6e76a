// SPDX-License-Identifier: MIT
#include "variableidentifier.h"

// Holds an identifier's text and checks its form without changing it. Construction accepts any
// text, so a bad form shows only when isValid hands the text to isValidText. A constant at the end
// of the code registers the type with Qt while static objects are initialized.
VariableIdentifier::VariableIdentifier() = default;

VariableIdentifier::VariableIdentifier(const QString &text)
    : m_text(text)
{
}

VariableIdentifier::VariableIdentifier(const char *text)
    : m_text(QString::fromUtf8(text))
{
}

VariableIdentifier::VariableIdentifier(const VariableIdentifier &other) = default;
VariableIdentifier &VariableIdentifier::operator=(const VariableIdentifier &other) = default;
VariableIdentifier::~VariableIdentifier() = default;

QString VariableIdentifier::toString() const
{
    return m_text;
}

bool VariableIdentifier::isValid() const
{
    return isValidText(m_text);
}

static bool isNameCharacter(QChar c)
{
    return c != QLatin1Char('@') && c != QLatin1Char('\\') && c != QLatin1Char(':')
        && !c.isSpace() && c.isPrint();
}

// "@" component ("\" component)* ":" name, every component and the name non-empty.
bool VariableIdentifier::isValidText(const QString &text)
{
    // The shortest valid text is @a:b, four characters.
    if (text.size() < 4 || text.at(0) != QLatin1Char('@'))
        return false;
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || colon != text.lastIndexOf(QLatin1Char(':')))
        return false;
    int componentLength = 0;
    for (int i = 1; i < colon; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            if (componentLength == 0)
                return false;
            // Counts afresh for each component: @a\\b:c fails at its second backslash, and @a\:b
            // fails after the loop with 0 left.
            componentLength = 0;
        } else if (isNameCharacter(c)) {
            ++componentLength;
        } else {
            return false;
        }
    }
    if (componentLength == 0 || colon + 1 >= text.size())
        return false;
    for (int i = colon + 1; i < text.size(); ++i) {
        if (!isNameCharacter(text.at(i)))
            return false;
    }
    return true;
}

int VariableIdentifier::registerMetaType()
{
    // A static local is initialized once, even when several threads make the first call together;
    // later calls return the stored id.
    static const int id = [] {
        const int type = qRegisterMetaType<VariableIdentifier>("VariableIdentifier");
        // Lets QVariant compare two identifiers by their text.
        QMetaType::registerEqualsComparator<VariableIdentifier>();
        return type;
    }();
    return id;
}

namespace {
// Registered at load time so that queued calls and QMetaMethod::invoke know the type by name.
const int s_metaTypeId = VariableIdentifier::registerMetaType();
}
