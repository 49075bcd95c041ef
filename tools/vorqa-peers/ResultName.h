// The library's result codes by name, for messages.
#pragma once

#include <cstdint>
#include <string>

// "VORQA_E_FAILED (0x80045202)"; a code without a name as "0x8004ABCD".
std::string ResultName(uint32_t result);
