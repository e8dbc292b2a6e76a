// SPDX-License-Identifier: MIT
// The four parses of a flyer's body text over any text, and the one search
// for all markers, checked against a plain search of UTF-16 units.

#include "fuzzinput.h"
#include "fuzzsupport.h"

#include "contentmarkup.h"

#include <QVariantHash>

#include <algorithm>

namespace {

// Position of the first occurrence of marker in text, -1 when absent.
int find(const QString &text, const QString &needle)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *at = std::search(begin, end, needle.constData(), needle.constData() + needle.size());
    return at == end && !needle.isEmpty() ? -1 : int(at - begin);
}

// The value between the first start marker and the first end marker, with
// QString::mid's rule for a negative length: to the end of the text.
QString expected(const QString &text, const QString &start, const QString &end, bool &found)
{
    const int s = find(text, start);
    const int e = find(text, end);
    found = s >= 0 && e >= 0;
    if (!found)
        return QString();
    const int from = s + int(start.size());
    const int length = e - from;
    return length < 0 ? text.mid(from) : text.mid(from, length);
}

void checkText(const QString &message, const QString &actual, const QString &start, const QString &end)
{
    bool found = false;
    const QString want = expected(message, start, end, found);
    FUZZ_CHECK(actual.isNull() == !found);
    FUZZ_CHECK(actual == want);
    FUZZ_CHECK(actual.size() <= message.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole input is the text: UTF-8, or raw UTF-16 units after a first byte 0xff.
    const QByteArray raw(reinterpret_cast<const char *>(data), int(size));
    const QString message = size && data[0] == 0xff ? FuzzInput::utf16Text(raw.mid(1)) : QString::fromUtf8(raw);

    // Every marker of the list where the plain search finds it first.
    const ContentMarkup markup(message);
#define NH_CHECK_MARKER_POSITIONS(name, start, end) \
    FUZZ_CHECK(markup.position(ContentMarkup::name##Start) == find(message, name##Start)); \
    FUZZ_CHECK(markup.position(ContentMarkup::name##End) == find(message, name##End));
    NH_CONTENT_MARKERS(NH_CHECK_MARKER_POSITIONS)
#undef NH_CHECK_MARKER_POSITIONS

    checkText(message, ParseInfoLinkURLFromContentMessage(message), InfoLinkUrlStart, InfoLinkUrlEnd);
    checkText(message, ParseLocalizedInfoLinkTooltipFromContentMessage(message), InfoLinkTextStart, InfoLinkTextEnd);
    checkText(message, ParseInfoLinkPathFromContentMessage(message), InfoLinkPathStart, InfoLinkPathEnd);

    const QVariantList subItems = ParseSubItemsFromContentMessage(message);
    bool found = false;
    const QString want = expected(message, SubItemStart, SubItemEnd, found);
    FUZZ_CHECK(subItems.size() == (found ? 1 : 0));
    if (found) {
        const QVariantHash item = subItems.first().toHash();
        FUZZ_CHECK(item.size() == 1);
        FUZZ_CHECK(item.value(QStringLiteral("column2")).toString() == want);
    }
    return 0;
}
