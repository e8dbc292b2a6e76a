// SPDX-License-Identifier: MIT
#pragma once

// Makes the settings library available before the first client, the way the
// plugin does at start-up. True when it did.
bool prepareSettingsLibrary();
