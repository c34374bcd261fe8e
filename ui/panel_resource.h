// The panels and controls of ventrik_gui.uir as data: the headless toolkit loads them
// from here, and the window's Designer file carries the same identifiers and names.
#pragma once

#include <vector>

#include "platform/toolkit/toolkit.h"

std::vector<PanelResource> ventrikPanelResources();

// Makes the panels loadable under kResourceFile.
void registerVentrikPanelResources();
