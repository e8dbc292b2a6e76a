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

// The same, on a text that need not be a QString of its own.
QString ParseInfoLinkURLFromContentMessage(QStringView message);
QString ParseLocalizedInfoLinkTooltipFromContentMessage(QStringView message);
QString ParseInfoLinkPathFromContentMessage(QStringView message);
QVariantList ParseSubItemsFromContentMessage(QStringView message);

// Where each marker first occurs in one body, found with one search of the
// body per distinct first character of the markers. The Parse... forms below
// give what the forms above give on the same body, log lines included. Valid
// while the body is unchanged.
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

private:
    QStringView m_message;
    int m_positions[Count];
};

QString ParseInfoLinkURLFromContentMessage(const ContentMarkup &markup);
QString ParseLocalizedInfoLinkTooltipFromContentMessage(const ContentMarkup &markup);
QString ParseInfoLinkPathFromContentMessage(const ContentMarkup &markup);
QVariantList ParseSubItemsFromContentMessage(const ContentMarkup &markup);
