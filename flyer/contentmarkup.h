// SPDX-License-Identifier: MIT
#pragma once

#include "frameworkconstants.h"

#include <QString>
#include <QStringView>
#include <QVariant>

// Values cut out of a flyer's body text, each enclosed by a pair of marker
// words. Only the first occurrence of each marker counts; markers are matched
// exactly, upper case. Stateless; any thread.

// The text between "ILURLS" and "ILURLE"; null when a marker is absent.
// Writes a debug line with the value whenever both markers are present.
QString ParseInfoLinkURLFromContentMessage(const QString &message);

// The text between "ILLTTS" and "ILLTTE"; null when a marker is absent.
// Writes a debug line with the value whenever both markers are present.
QString ParseLocalizedInfoLinkTooltipFromContentMessage(const QString &message);

// The text between "ILPATHS" and "ILPATHE"; null when a marker is absent.
// Writes a debug line with the value whenever both markers are present.
QString ParseInfoLinkPathFromContentMessage(const QString &message);

// { { "column2": text between "SI2CS" and "SI2CE" } }, or an empty list when a
// marker is absent. Writes no log line.
QVariantList ParseSubItemsFromContentMessage(const QString &message);

// The labels of the parses' debug lines: each is the parse's own name.
namespace ContentMarkupLabel {
constexpr char InfoLinkUrl[] = "ParseInfoLinkURLFromContentMessage:";
constexpr char InfoLinkText[] = "ParseLocalizedInfoLinkTooltipFromContentMessage:";
constexpr char InfoLinkPath[] = "ParseInfoLinkPathFromContentMessage:";
} // namespace ContentMarkupLabel

// The one reader of a body's markup, under the parses above: where each
// marker first occurs, found with one search of the body per distinct first
// character of the markers, and the values between them. Valid while the
// body is unchanged.
class ContentMarkup
{
public:
    explicit ContentMarkup(QStringView message);

    // The markers of the list in frameworkconstants.h, each start just before its end.
#define NH_CONTENT_MARKER_ENUM(name, start, end) name##Start, name##End,
    enum Marker { NH_CONTENT_MARKERS(NH_CONTENT_MARKER_ENUM) Count };
#undef NH_CONTENT_MARKER_ENUM
    QStringView message() const { return m_message; }
    // The marker's first position; -1 when absent.
    int position(Marker marker) const { return m_positions[marker]; }

    // The text between the start marker of a pair (a ...Start) and its end
    // marker, each where it first occurs; null when either is absent. An end
    // marker that begins before the start marker's end makes the value run
    // to the end of the body (QString::mid with a negative length).
    QString value(Marker start) const { return copied(valueView(start)); }
    // value(start) in place in the body: null exactly when value(start) is.
    QStringView valueView(Marker start) const;
    // value(start), written as the debug line `qDebug() << logPrefix << label
    // << value` whenever it is not null (debug output on).
    QString loggedValue(Marker start, const char *label) const;
    // That debug line of a value in place, written whenever it is not null.
    static void logValue(const char *label, QStringView value);
    // A value in place as value() copies it out: null, empty or the text.
    static QString copied(QStringView value);
    // { { "column2": value(SubItemStart) } }, or an empty list when it is null.
    QVariantList subItems() const;
    // { { "column2": text } }: the sub-items of a body whose sub-item is text.
    static QVariantList subItemsOf(const QString &text);

private:
    QStringView m_message;
    int m_positions[Count];
};
