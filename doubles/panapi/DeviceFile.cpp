#include "DeviceFile.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

bool ParseMac(const std::string& text, uint8_t mac[6]) {
    unsigned int b[6];
    char tail;
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3],
                                         &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return true;
}

}  // namespace

std::vector<PanDeviceEntry> ParseDeviceFile(const std::string& text) {
    std::vector<PanDeviceEntry> devices;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string deviceMac, interfaceMac, name;
        fields >> deviceMac >> interfaceMac;
        std::getline(fields >> std::ws, name);
        PanDeviceEntry entry{};
        if (!ParseMac(deviceMac, entry.deviceMac) || !ParseMac(interfaceMac, entry.interfaceMac)) continue;
        std::strncpy(entry.deviceName, name.c_str(), sizeof(entry.deviceName) - 1);
        devices.push_back(entry);
    }
    return devices;
}
