// The DNS-SD service type of this system, used by the advertiser, the
// browser and the table's filter.
#pragma once

#include <string>

// Created during the library's static initialisation (see LibraryGlobals.cpp).
extern const std::string serviceTypeText;  // "_vok-tu._tcp."
