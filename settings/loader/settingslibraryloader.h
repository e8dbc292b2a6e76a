#pragma once

// Makes the settings library available: finds and loads it on first use and
// binds its initialisation entry inside a guarded call. True when it ran.
bool loadSettingsLibrary();
