// SPDX-License-Identifier: MIT
#pragma once

#include "variableidentifier.h"

#include <QString>

// The framework's shared vocabulary. Each constant is defined once for the
// library, constructed when it is loaded and destroyed when it is unloaded.
namespace Drel {

// Host variables.
extern const VariableIdentifier OperatorIdVariable;           // "@DREL\MetaData:operatorId"
extern const VariableIdentifier CompatibilityVersionVariable;
extern const VariableIdentifier ReloadTrigger;
extern const VariableIdentifier LoadAllDialogsTrigger;
extern const VariableIdentifier ShowAllDialogsTrigger;
extern const VariableIdentifier UnsuspendTrigger;
extern const VariableIdentifier DateChangedTrigger;
extern const VariableIdentifier TimeZoneChangedTrigger;
extern const VariableIdentifier DesktopUnlockTrigger;
extern const VariableIdentifier HighContrastEnabledEvent;
extern const VariableIdentifier UnloadFamilyIdEvent;
extern const VariableIdentifier WebKitInitializedEvent;
extern const VariableIdentifier WebKitUrlChangedEvent;
extern const VariableIdentifier WebKitUrlBlockedEvent;
extern const VariableIdentifier WebKitErrorReportedEvent;
extern const VariableIdentifier CloseWebKitWindowVariable;
extern const VariableIdentifier WebKitContentReloadVariable;
extern const VariableIdentifier DialogsCreateVariable;
extern const VariableIdentifier LanguageIdVariable;
extern const VariableIdentifier LocalizationUpdatedVariable;
extern const VariableIdentifier CustomizationUpdatedVariable;
extern const VariableIdentifier FileSizePostfixesVariable;

// Plain texts and templates (%1, %2 are filled with QString::arg).
extern const QString MetaDataSettingsPath;                 // "@DREL\MetaData\Settings"
extern const QString ApplicationCompatibilityVersionTemplate;
extern const QString ApplicationCompatibleTemplate;
extern const QString ApplicationLoadAllDialogsTemplate;
extern const QString ApplicationShowAllDialogsTemplate;
extern const QString ApplicationStyleConstantsTemplate;
extern const QString ApplicationStyleSheetTemplate;
extern const QString StyleConstantTemplate;
extern const QString DialogExitTemplate;
extern const QString DialogResultTemplate;
extern const QString DialogLocalTemplate;
extern const QString DrelCompatibleText;
extern const QString TriggerActionWorkaroundText;

// Variables of the flyer plugin, as plain 8-bit texts.
extern const char FlyerDisplayMeVariable[];                // "@Flyer:displayMe"
extern const char FlyerPluginReadyVariable[];              // "@FlyerPlugin:ready"

} // namespace Drel

// The history dialog's shared variables, between the history plugin and the
// host's window (and their tests), as plain 8-bit texts. Defined here, not in
// the library: the window does not link the framework.
namespace HistoryDialogVariables {
constexpr char Flyers[] = "@NotificationsHistory:flyers";
constexpr char Visible[] = "@NotificationsHistory:visible";
constexpr char SelectedFlyer[] = "@NotificationsHistory:selectedFlyer";
constexpr char Clear[] = "@NotificationsHistory:clear";
constexpr char ClearConfirmationShow[] = "@NotificationsHistory\\ClearConfirmation:show";
constexpr char ClearConfirmationYes[] = "@NotificationsHistory\\ClearConfirmation:onYes";
constexpr char ClearConfirmationNo[] = "@NotificationsHistory\\ClearConfirmation:onNo";
constexpr char ElevationFailed[] = "@NotificationsHistory\\Triggers:uac_elevation_failed";
} // namespace HistoryDialogVariables

// Used by the history plugin and the history list builder.
extern const QString logPrefix;                            // "NotificationsHistoryPlugin: "
extern const QString MarketingMessageIconPath;             // ":/flyer/images/marketing-message-10.png"
extern const QString CommonTableTag;                       // "common"
extern const QString UserTableTag;                         // "user"

// Content markup markers, the one list of them: pairs of start and end words
// that enclose a value in a flyer's body. Each entry is
//     X(name, start text, end text)
// and declares the QStrings <name>Start and <name>End. The body's parser
// (flyer/contentmarkup.*) and its tests take the markers from this list, the
// fuzz dictionaries too (fuzz/CMakeLists.txt reads it: one entry a line).
#define NH_CONTENT_MARKERS(X) \
    X(InfoLinkUrl, "ILURLS", "ILURLE") \
    X(InfoLinkText, "ILLTTS", "ILLTTE") \
    X(InfoLinkPath, "ILPATHS", "ILPATHE") \
    X(SubItem, "SI2CS", "SI2CE")

#define NH_DECLARE_CONTENT_MARKER(name, start, end) \
    extern const QString name##Start; \
    extern const QString name##End;
NH_CONTENT_MARKERS(NH_DECLARE_CONTENT_MARKER)
#undef NH_DECLARE_CONTENT_MARKER
