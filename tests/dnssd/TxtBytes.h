// Builds TXT record bytes for tests: each item is a length byte and its text.
#pragma once

#include <initializer_list>
#include <string>

inline std::string TxtBytes(std::initializer_list<std::string> items) {
    std::string out;
    for (const std::string& item : items) {
        out += static_cast<char>(item.size());
        out += item;
    }
    return out;
}
