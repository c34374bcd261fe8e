// The controls of the configuration page showing the settings of the application state:
// at start-up, and again when a job brings its settings or takes them away.
#pragma once

// Lists, fields, tick boxes and notes from the settings, and the rules that follow them.
void showSettingsInControls(void);
