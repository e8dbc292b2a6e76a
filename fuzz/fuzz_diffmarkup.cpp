// SPDX-License-Identifier: MIT
// The body's one reader (ContentMarkup, under the parses) against the
// parses' contract written plainly (markuporacle.h), on the same body: each
// value, null or not, each log line, and each marker's position against a
// plain search. The reader also reads the body as a view into a longer text
// whose markers around it must not count.

#include "fuzzcompare.h"
#include "fuzzinput.h"
#include "markuporacle.h"

#include "contentmarkup.h"

#include <QVariantList>

namespace {

#define NH_MARKER_TEXTS(name, start, end) start, end,
const char *const MarkerTexts[ContentMarkup::Count] = {NH_CONTENT_MARKERS(NH_MARKER_TEXTS)};
#undef NH_MARKER_TEXTS

// One value read by the oracle, by the parse and by the reader of the view:
// the same value and the same log lines.
template<typename Oracle, typename Parse, typename Read>
void compare(Oracle oracle, Parse parse, Read read)
{
    FuzzLogCapture reference;
    const auto expected = oracle();
    const QStringList expectedLines = reference.take();

    FuzzLogCapture parsed;
    const auto fromParse = parse();
    const QStringList parseLines = parsed.take();

    FuzzLogCapture viewed;
    const auto fromView = read();
    const QStringList viewLines = viewed.take();

    FUZZ_CHECK(sameVariant(QVariant(fromParse), QVariant(expected)));
    FUZZ_CHECK(sameVariant(QVariant(fromView), QVariant(expected)));
    FUZZ_CHECK(parseLines == expectedLines);
    FUZZ_CHECK(viewLines == expectedLines);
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

    using namespace MarkupOracle;
    compare([&] { return logged(message, InfoLinkUrlStart, InfoLinkUrlEnd, ContentMarkupLabel::InfoLinkUrl); },
            [&] { return ParseInfoLinkURLFromContentMessage(message); },
            [&] { return markup.loggedValue(ContentMarkup::InfoLinkUrlStart, ContentMarkupLabel::InfoLinkUrl); });
    compare([&] { return logged(message, InfoLinkTextStart, InfoLinkTextEnd, ContentMarkupLabel::InfoLinkText); },
            [&] { return ParseLocalizedInfoLinkTooltipFromContentMessage(message); },
            [&] { return markup.loggedValue(ContentMarkup::InfoLinkTextStart, ContentMarkupLabel::InfoLinkText); });
    compare([&] { return logged(message, InfoLinkPathStart, InfoLinkPathEnd, ContentMarkupLabel::InfoLinkPath); },
            [&] { return ParseInfoLinkPathFromContentMessage(message); },
            [&] { return markup.loggedValue(ContentMarkup::InfoLinkPathStart, ContentMarkupLabel::InfoLinkPath); });
    compare([&] { return subItems(message); }, [&] { return ParseSubItemsFromContentMessage(message); },
            [&] { return markup.subItems(); });
    return 0;
}
