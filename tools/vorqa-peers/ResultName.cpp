#include "ResultName.h"

#include <cstdio>

#include "Vorqa_Api.h"

std::string ResultName(uint32_t result) {
    const char* name = nullptr;
    switch (result) {
    case 0:
        name = "S_OK";
        break;
    case VORQA_E_FAILED:
        name = "VORQA_E_FAILED";
        break;
    case 0x80004005u:
        name = "E_FAIL";
        break;
    case 0x8004626Du:
        name = "VORQA_E_NO_CALLBACK";
        break;
    }
    char text[64];
    if (name) {
        std::snprintf(text, sizeof text, "%s (0x%08X)", name, static_cast<unsigned>(result));
    } else {
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    }
    return text;
}
