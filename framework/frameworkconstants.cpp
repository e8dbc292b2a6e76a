// SPDX-License-Identifier: MIT
#include "frameworkconstants.h"

namespace Drel {

// Defines the variable names, text templates and content markers shared across the framework. The
// identifiers and QStrings are constructed at load time, so a static initializer in another source
// file must not read them, as it may run first. The included header declares them extern; without
// that, a const at namespace scope would be private to this source file. A doubled backslash in
// the source is one backslash in the text.
const VariableIdentifier OperatorIdVariable(QStringLiteral("@DREL\\MetaData:operatorId"));
const VariableIdentifier CompatibilityVersionVariable(QStringLiteral("@DREL:compatibility_version"));
const VariableIdentifier ReloadTrigger(QStringLiteral("@DREL\\Triggers:reload"));
const VariableIdentifier LoadAllDialogsTrigger(QStringLiteral("@DREL\\Triggers:load_all_dialogs"));
const VariableIdentifier ShowAllDialogsTrigger(QStringLiteral("@DREL\\Triggers:show_all_dialogs"));
const VariableIdentifier UnsuspendTrigger(QStringLiteral("@DREL\\OS\\Triggers:unsuspend"));
const VariableIdentifier DateChangedTrigger(QStringLiteral("@DREL\\OS\\Triggers:date_changed"));
const VariableIdentifier TimeZoneChangedTrigger(QStringLiteral("@DREL\\OS\\Triggers:time_zone_changed"));
const VariableIdentifier DesktopUnlockTrigger(QStringLiteral("@DREL\\Desktop\\Triggers:unlock"));
const VariableIdentifier HighContrastEnabledEvent(QStringLiteral("@DREL\\Event:high_contrast_enabled"));
const VariableIdentifier UnloadFamilyIdEvent(QStringLiteral("@DREL\\Event:unload_family_id"));
const VariableIdentifier WebKitInitializedEvent(QStringLiteral("@DREL\\Event:web_kit_initialized"));
const VariableIdentifier WebKitUrlChangedEvent(QStringLiteral("@DREL\\Event:web_kit_url_changed"));
const VariableIdentifier WebKitUrlBlockedEvent(QStringLiteral("@DREL\\Event:web_kit_url_blocked"));
const VariableIdentifier WebKitErrorReportedEvent(QStringLiteral("@DREL\\Event:web_kit_error_reported"));
const VariableIdentifier CloseWebKitWindowVariable(QStringLiteral("@DREL\\WebKit:close_web_kit_window"));
const VariableIdentifier WebKitContentReloadVariable(QStringLiteral("@DREL\\WebKit:content_reload"));
const VariableIdentifier DialogsCreateVariable(QStringLiteral("@Dialogs:create"));
const VariableIdentifier LanguageIdVariable(QStringLiteral("@Localization:language_id"));
const VariableIdentifier LocalizationUpdatedVariable(QStringLiteral("@Localization\\MetaData\\Localization:updated"));
const VariableIdentifier CustomizationUpdatedVariable(QStringLiteral("@Localization\\MetaData\\Customization:updated"));
const VariableIdentifier FileSizePostfixesVariable(QStringLiteral("@Localization\\Formatters\\FileSize:postfixes"));

const QString MetaDataSettingsPath = QStringLiteral("@DREL\\MetaData\\Settings");
// One QString::arg call completes this: arg("abc") gives
// "@Applications\abc:compatibility_version".
const QString ApplicationCompatibilityVersionTemplate = QStringLiteral("@Applications\\%1:compatibility_version");
const QString ApplicationCompatibleTemplate = QStringLiteral("@Applications\\%1:compatible");
const QString ApplicationLoadAllDialogsTemplate = QStringLiteral("@Applications\\%1\\Triggers:load_all_dialogs");
const QString ApplicationShowAllDialogsTemplate = QStringLiteral("@Applications\\%1\\Triggers:show_all_dialogs");
const QString ApplicationStyleConstantsTemplate = QStringLiteral("@Applications\\%1\\Customization:style_constants");
const QString ApplicationStyleSheetTemplate = QStringLiteral("@Applications\\%1\\Customization:style_sheet");
// Two values go in here. The two-argument arg(a, b) fills both in one pass; with chained calls, a
// "%2" inside the first value would be replaced by the second.
const QString StyleConstantTemplate = QStringLiteral("@Customization\\StyleConstants\\%1:%2");
const QString DialogExitTemplate = QStringLiteral("@Dialogs\\id\\%1:exit");
const QString DialogResultTemplate = QStringLiteral("@Dialogs\\id\\%1:result");
const QString DialogLocalTemplate = QStringLiteral("@Dialogs\\id\\%1\\locals:%2");
const QString DrelCompatibleText = QStringLiteral("drelCompatible");
const QString TriggerActionWorkaroundText = QStringLiteral("TriggerActionWorkaround");

// Plain char arrays are constant-initialized, so unlike the QStrings above they can be read before
// the constructors here have run.
const char FlyerDisplayMeVariable[] = "@Flyer:displayMe";
const char FlyerPluginReadyVariable[] = "@FlyerPlugin:ready";

} // namespace Drel

const QString logPrefix = QStringLiteral("NotificationsHistoryPlugin: ");
// The leading ":/" addresses Qt's resource system, not the disk.
const QString MarketingMessageIconPath = QStringLiteral(":/flyer/images/marketing-message-10.png");
const QString CommonTableTag = QStringLiteral("common");
const QString UserTableTag = QStringLiteral("user");

// Turns one list entry into two definitions: X(SubItem, "SI2CS", "SI2CE") yields SubItemStart and
// SubItemEnd. The semicolons belong to the macro because the list entries carry none.
#define NH_DEFINE_CONTENT_MARKER(name, start, end) \
    const QString name##Start = QStringLiteral(start); \
    const QString name##End = QStringLiteral(end);
// Expands the same list the header declares from, so a marker added there is defined here without
// an edit. In "ILURLSabcILURLE" the start marker fills positions 0 to 5 and the end marker begins
// at 9, leaving "abc" as the value.
NH_CONTENT_MARKERS(NH_DEFINE_CONTENT_MARKER)
#undef NH_DEFINE_CONTENT_MARKER
