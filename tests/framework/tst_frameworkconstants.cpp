// SPDX-License-Identifier: MIT
#include "frameworkconstants.h"

#include <QtTest>

// Every constant reads back exactly, trailing blank and backslashes included.
class TestFrameworkConstants : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row carries the name of its constant, so a mismatch is reported under that name and the
    // other rows still run. The expected texts are written out here, so whoever changes a constant
    // has to change its row too.
    void text_data()
    {
        // Both columns hold QString: identifiers go through toString(), narrow character constants
        // through QString::fromLatin1(), and QString constants are used as they are.
        QTest::addColumn<QString>("actual");
        QTest::addColumn<QString>("expected");
        // In a raw literal a backslash stands for itself, so this text is the same as
        // "@DREL\\MetaData:operatorId" in an ordinary one. Doubling it here would make the row
        // fail.
        QTest::newRow("OperatorIdVariable") << Drel::OperatorIdVariable.toString() << QStringLiteral(R"(@DREL\MetaData:operatorId)");
        // The form without a path: the colon follows the scope directly.
        QTest::newRow("CompatibilityVersionVariable") << Drel::CompatibilityVersionVariable.toString() << QStringLiteral(R"(@DREL:compatibility_version)");
        QTest::newRow("ReloadTrigger") << Drel::ReloadTrigger.toString() << QStringLiteral(R"(@DREL\Triggers:reload)");
        QTest::newRow("LoadAllDialogsTrigger") << Drel::LoadAllDialogsTrigger.toString() << QStringLiteral(R"(@DREL\Triggers:load_all_dialogs)");
        QTest::newRow("ShowAllDialogsTrigger") << Drel::ShowAllDialogsTrigger.toString() << QStringLiteral(R"(@DREL\Triggers:show_all_dialogs)");
        // Two path parts, OS and Triggers, stand between the scope and the name; the plain
        // triggers above have one.
        QTest::newRow("UnsuspendTrigger") << Drel::UnsuspendTrigger.toString() << QStringLiteral(R"(@DREL\OS\Triggers:unsuspend)");
        QTest::newRow("DateChangedTrigger") << Drel::DateChangedTrigger.toString() << QStringLiteral(R"(@DREL\OS\Triggers:date_changed)");
        QTest::newRow("TimeZoneChangedTrigger") << Drel::TimeZoneChangedTrigger.toString() << QStringLiteral(R"(@DREL\OS\Triggers:time_zone_changed)");
        QTest::newRow("DesktopUnlockTrigger") << Drel::DesktopUnlockTrigger.toString() << QStringLiteral(R"(@DREL\Desktop\Triggers:unlock)");
        QTest::newRow("HighContrastEnabledEvent") << Drel::HighContrastEnabledEvent.toString() << QStringLiteral(R"(@DREL\Event:high_contrast_enabled)");
        QTest::newRow("UnloadFamilyIdEvent") << Drel::UnloadFamilyIdEvent.toString() << QStringLiteral(R"(@DREL\Event:unload_family_id)");
        QTest::newRow("WebKitInitializedEvent") << Drel::WebKitInitializedEvent.toString() << QStringLiteral(R"(@DREL\Event:web_kit_initialized)");
        QTest::newRow("WebKitUrlChangedEvent") << Drel::WebKitUrlChangedEvent.toString() << QStringLiteral(R"(@DREL\Event:web_kit_url_changed)");
        QTest::newRow("WebKitUrlBlockedEvent") << Drel::WebKitUrlBlockedEvent.toString() << QStringLiteral(R"(@DREL\Event:web_kit_url_blocked)");
        QTest::newRow("WebKitErrorReportedEvent") << Drel::WebKitErrorReportedEvent.toString() << QStringLiteral(R"(@DREL\Event:web_kit_error_reported)");
        // The WebKit constants do not share one path: the events above lie under Event, this one
        // and the next under WebKit.
        QTest::newRow("CloseWebKitWindowVariable") << Drel::CloseWebKitWindowVariable.toString() << QStringLiteral(R"(@DREL\WebKit:close_web_kit_window)");
        QTest::newRow("WebKitContentReloadVariable") << Drel::WebKitContentReloadVariable.toString() << QStringLiteral(R"(@DREL\WebKit:content_reload)");
        QTest::newRow("DialogsCreateVariable") << Drel::DialogsCreateVariable.toString() << QStringLiteral(R"(@Dialogs:create)");
        QTest::newRow("LanguageIdVariable") << Drel::LanguageIdVariable.toString() << QStringLiteral(R"(@Localization:language_id)");
        // Localization occurs twice, as the scope and as the last path part. The row below differs
        // in that last part and not in the scope.
        QTest::newRow("LocalizationUpdatedVariable") << Drel::LocalizationUpdatedVariable.toString() << QStringLiteral(R"(@Localization\MetaData\Localization:updated)");
        QTest::newRow("CustomizationUpdatedVariable") << Drel::CustomizationUpdatedVariable.toString() << QStringLiteral(R"(@Localization\MetaData\Customization:updated)");
        QTest::newRow("FileSizePostfixesVariable") << Drel::FileSizePostfixesVariable.toString() << QStringLiteral(R"(@Localization\Formatters\FileSize:postfixes)");
        // Has no colon and no name, so it is a path to build on and not a complete identifier.
        // From here on the constants are plain strings, compared without toString().
        QTest::newRow("MetaDataSettingsPath") << Drel::MetaDataSettingsPath << QStringLiteral(R"(@DREL\MetaData\Settings)");
        // The template is compared unfilled, with %1 as literal text. QString::arg puts the value
        // in its place: "12" gives @Applications\12:compatibility_version.
        QTest::newRow("ApplicationCompatibilityVersionTemplate") << Drel::ApplicationCompatibilityVersionTemplate << QStringLiteral(R"(@Applications\%1:compatibility_version)");
        QTest::newRow("ApplicationCompatibleTemplate") << Drel::ApplicationCompatibleTemplate << QStringLiteral(R"(@Applications\%1:compatible)");
        QTest::newRow("ApplicationLoadAllDialogsTemplate") << Drel::ApplicationLoadAllDialogsTemplate << QStringLiteral(R"(@Applications\%1\Triggers:load_all_dialogs)");
        QTest::newRow("ApplicationShowAllDialogsTemplate") << Drel::ApplicationShowAllDialogsTemplate << QStringLiteral(R"(@Applications\%1\Triggers:show_all_dialogs)");
        QTest::newRow("ApplicationStyleConstantsTemplate") << Drel::ApplicationStyleConstantsTemplate << QStringLiteral(R"(@Applications\%1\Customization:style_constants)");
        QTest::newRow("ApplicationStyleSheetTemplate") << Drel::ApplicationStyleSheetTemplate << QStringLiteral(R"(@Applications\%1\Customization:style_sheet)");
        // The first argument fills a path part and the second the name after the colon, so their
        // order matters: "a" and "b" give @Customization\StyleConstants\a:b.
        QTest::newRow("StyleConstantTemplate") << Drel::StyleConstantTemplate << QStringLiteral(R"(@Customization\StyleConstants\%1:%2)");
        QTest::newRow("DialogExitTemplate") << Drel::DialogExitTemplate << QStringLiteral(R"(@Dialogs\id\%1:exit)");
        QTest::newRow("DialogResultTemplate") << Drel::DialogResultTemplate << QStringLiteral(R"(@Dialogs\id\%1:result)");
        QTest::newRow("DialogLocalTemplate") << Drel::DialogLocalTemplate << QStringLiteral(R"(@Dialogs\id\%1\locals:%2)");
        // This text and the next have neither scope nor colon; they are not variable identifiers.
        QTest::newRow("DrelCompatibleText") << Drel::DrelCompatibleText << QStringLiteral(R"(drelCompatible)");
        QTest::newRow("TriggerActionWorkaroundText") << Drel::TriggerActionWorkaroundText << QStringLiteral(R"(TriggerActionWorkaround)");
        // A narrow string in the header, so it has to be converted for the QString column. Its
        // characters are plain ASCII, which Latin-1 maps one to one.
        QTest::newRow("FlyerDisplayMeVariable") << QString::fromLatin1(Drel::FlyerDisplayMeVariable) << QStringLiteral(R"(@Flyer:displayMe)");
        QTest::newRow("FlyerPluginReadyVariable") << QString::fromLatin1(Drel::FlyerPluginReadyVariable) << QStringLiteral(R"(@FlyerPlugin:ready)");
        // The blank after the colon belongs to the constant. The comparison is exact, so a row or
        // constant that loses it fails.
        QTest::newRow("logPrefix") << logPrefix << QStringLiteral(R"(NotificationsHistoryPlugin: )");
        // The leading ":/" marks a Qt resource path. The text alone is compared; the image is not
        // opened.
        QTest::newRow("MarketingMessageIconPath") << MarketingMessageIconPath << QStringLiteral(R"(:/flyer/images/marketing-message-10.png)");
        QTest::newRow("CommonTableTag") << CommonTableTag << QStringLiteral(R"(common)");
        QTest::newRow("UserTableTag") << UserTableTag << QStringLiteral(R"(user)");
// Makes two rows from one entry of the marker list. For an entry called X, #name "Start" joins
// into the row name "XStart" and name##Start becomes the constant XStart. The start and end
// arguments have to be string literals, because QStringLiteral accepts nothing else.
#define NH_CONTENT_MARKER_ROWS(name, start, end) \
    QTest::newRow(#name "Start") << name##Start << QStringLiteral(start); \
    QTest::newRow(#name "End") << name##End << QStringLiteral(end);
        // The list calls the macro for its entries, so a new marker gets its rows without a change
        // here. The expected texts come from the list too, unlike those written out above. No
        // semicolon follows, since the macro ends its own statements.
        NH_CONTENT_MARKERS(NH_CONTENT_MARKER_ROWS)
#undef NH_CONTENT_MARKER_ROWS
    }
    void text()
    {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        // Compares character by character, so a difference in case, blanks or backslashes counts.
        QCOMPARE(actual, expected);
    }

    // The identifiers have the documented form; the templates do once filled.
    void identifiersAreWellFormed()
    {
        // Two samples stand for the identifier constants: one with a single path part, and below
        // it one with two.
        QVERIFY(Drel::OperatorIdVariable.isValid());
        QVERIFY(Drel::FileSizePostfixesVariable.isValid());
        // Arguments 7 and x turn the template into @Dialogs\id\7\locals:x. The two-argument form
        // of arg replaces both markers in one pass, so a percent sign within a value is not taken
        // for a marker.
        QVERIFY(VariableIdentifier::isValidText(Drel::DialogLocalTemplate.arg(QStringLiteral("7"), QStringLiteral("x"))));
        // This constant is a narrow string and no VariableIdentifier, so its form is checked as
        // text with the static function.
        QVERIFY(VariableIdentifier::isValidText(QString::fromLatin1(Drel::FlyerPluginReadyVariable)));
    }
};

// Text comparisons need no GUI, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestFrameworkConstants)
#include "tst_frameworkconstants.moc"
