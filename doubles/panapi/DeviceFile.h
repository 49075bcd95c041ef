// Parsing of the device file of our PanApi.dll (format in PanApiControl.h).
#pragma once

#include <string>
#include <vector>

#include "Vorqa_Api.h"

// Lines that do not parse are skipped; a name longer than the entry's field
// is cut so that the field keeps its terminating zero.
std::vector<PanDeviceEntry> ParseDeviceFile(const std::string& text);
