// SPDX-License-Identifier: MIT
// Identifier texts of any content: the form check against a second,
// split-based reading of the same grammar, the text round trip through the
// type and QVariant, and the host's variables keyed by such identifiers with
// values of any shape.

#include "fuzzinput.h"
#include "fuzzsupport.h"
#include "fuzzvariant.h"

#include "datapeer.h"
#include "variableidentifier.h"

#include <QStringList>

namespace {

bool nameCharacter(QChar c)
{
    return c != QLatin1Char('@') && c != QLatin1Char('\\') && c != QLatin1Char(':') && !c.isSpace() && c.isPrint();
}

bool nameText(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (!nameCharacter(c))
            return false;
    }
    return true;
}

// "@" component ("\" component)* ":" name.
bool wellFormed(const QString &text)
{
    if (!text.startsWith(QLatin1Char('@')))
        return false;
    const QStringList halves = text.mid(1).split(QLatin1Char(':'));
    if (halves.size() != 2 || !nameText(halves.at(1)))
        return false;
    for (const QString &component : halves.at(0).split(QLatin1Char('\\'))) {
        if (!nameText(component))
            return false;
    }
    return true;
}

DataPeer *g_peer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLog();
    VariableIdentifier::registerMetaType();
    g_peer = new DataPeer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput input(data, size);
    const QString text = input.text(512);
    const VariableIdentifier identifier(text);
    FUZZ_CHECK(identifier.toString() == text);
    FUZZ_CHECK(identifier.isValid() == wellFormed(text));
    FUZZ_CHECK(VariableIdentifier::isValidText(text) == identifier.isValid());

    const QByteArray utf8 = text.toUtf8();
    const VariableIdentifier fromBytes(utf8.constData());
    if (!utf8.contains('\0'))
        FUZZ_CHECK(fromBytes.toString() == QString::fromUtf8(utf8));

    const QVariant wrapped = QVariant::fromValue(identifier);
    FUZZ_CHECK(wrapped.value<VariableIdentifier>() == identifier);
    FUZZ_CHECK(wrapped == QVariant::fromValue(VariableIdentifier(text)));

    // The host's variables: a malformed identifier changes nothing.
    FuzzVariantBuilder builder(input, 100);
    const QVariant first = builder.any();
    const bool accepted = g_peer->setValue(identifier, first, 0);
    FUZZ_CHECK(accepted == identifier.isValid());
    const QVariant marker(QStringLiteral("default"));
    const QVariant read = g_peer->value(identifier, marker);
    if (!accepted || !first.isValid())
        FUZZ_CHECK(read == marker);
    const QVariant second = builder.any();
    g_peer->setValue(identifier, second, 0);
    g_peer->trigger(identifier, 0);
    g_peer->declare(identifier);
    g_peer->setValue(identifier, QVariant(), 0);
    FUZZ_CHECK(g_peer->value(identifier, marker) == marker);
    return 0;
}
