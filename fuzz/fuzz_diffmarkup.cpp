// SPDX-License-Identifier: MIT
// The one-search markup (ContentMarkup) against the per-marker parses, on the
// same body: each value, null or not, each log line, and each marker's
// position against a plain search. The body is read as a QString of its own
// and as a view into a longer text whose markers around it must not count.

#include "fuzzcompare.h"
#include "fuzzinput.h"

#include "contentmarkup.h"

#include <QVariantList>

namespace {

const char *const MarkerTexts[ContentMarkup::Count] = {"ILURLS", "ILURLE", "ILLTTS", "ILLTTE",
                                                       "ILPATHS", "ILPATHE", "SI2CS", "SI2CE"};

// One parse by both ways: the same value and the same log lines.
template<typename Value>
void compare(Value (*parse)(const QString &), Value (*onView)(QStringView), Value (*onMarkup)(const ContentMarkup &),
             const QString &message, QStringView view, const ContentMarkup &markup)
{
    FuzzLogCapture reference;
    const Value expected = parse(message);
    const QStringList expectedLines = reference.take();

    FuzzLogCapture viewed;
    const Value fromView = onView(view);
    const QStringList viewLines = viewed.take();

    FuzzLogCapture marked;
    const Value fromMarkup = onMarkup(markup);
    const QStringList markupLines = marked.take();

    FUZZ_CHECK(sameVariant(QVariant(fromView), QVariant(expected)));
    FUZZ_CHECK(sameVariant(QVariant(fromMarkup), QVariant(expected)));
    FUZZ_CHECK(viewLines == expectedLines);
    FUZZ_CHECK(markupLines == expectedLines);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzLogCapture::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte: bit 0 raw UTF-16 units (else UTF-8), bits 1-3 the text
    // around the view. The rest is the body.
    FuzzInput input(data, size);
    const uint8_t how = input.byte();
    const QByteArray raw = input.rest();
    const QString message = how & 1 ? FuzzInput::utf16Text(raw) : QString::fromUtf8(raw);
    static const char *const around[] = {"", "I", "ILURLS", "SI2CEILURLE", "ILPATHSILPATHE", "xILLTTS", "ILLTTEI", "SI2CS"};
    const QString before = QString::fromLatin1(around[(how >> 1) % 8]);
    const QString after = QString::fromLatin1(around[(how >> 4) % 8]);
    const QString longer = before + message + after;
    const QStringView view = QStringView(longer).mid(before.size(), message.size());

    const ContentMarkup markup(view);
    FUZZ_CHECK(markup.message() == message);
    for (int marker = 0; marker < ContentMarkup::Count; ++marker) {
        const int position = markup.position(ContentMarkup::Marker(marker));
        FUZZ_CHECK(position == message.indexOf(QLatin1String(MarkerTexts[marker])));
    }

    compare<QString>(&ParseInfoLinkURLFromContentMessage, &ParseInfoLinkURLFromContentMessage,
                     &ParseInfoLinkURLFromContentMessage, message, view, markup);
    compare<QString>(&ParseLocalizedInfoLinkTooltipFromContentMessage, &ParseLocalizedInfoLinkTooltipFromContentMessage,
                     &ParseLocalizedInfoLinkTooltipFromContentMessage, message, view, markup);
    compare<QString>(&ParseInfoLinkPathFromContentMessage, &ParseInfoLinkPathFromContentMessage,
                     &ParseInfoLinkPathFromContentMessage, message, view, markup);
    compare<QVariantList>(&ParseSubItemsFromContentMessage, &ParseSubItemsFromContentMessage,
                          &ParseSubItemsFromContentMessage, message, view, markup);
    return 0;
}
