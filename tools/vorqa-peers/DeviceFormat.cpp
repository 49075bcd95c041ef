#include "DeviceFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "TextEscape.h"

namespace {

// Service ids are decimal texts: sorted as numbers, other texts after them.
std::vector<std::string> SortedServiceIds(const std::unordered_set<std::string>& ids) {
    std::vector<std::string> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    });
    return sorted;
}

std::vector<std::string> Sorted(const std::unordered_set<std::string>& texts) {
    std::vector<std::string> sorted(texts.begin(), texts.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

void AppendJsonArray(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        AppendJsonString(out, texts[i]);
    }
    out += ']';
}

// Appended in place: a list of a thousand devices is formatted with each
// fetch, and every temporary text is an allocation.
void AppendDeviceJson(std::string& out, const DeviceRecord& d, const LocalSubnets& subnets,
                      bool withLastResolved) {
    out += "{\"hostName\":";
    AppendJsonString(out, d.hostName);
    out += ",\"advertisedName\":";
    AppendJsonString(out, d.advertisedName);
    out += ",\"machineGuid\":";
    AppendJsonString(out, d.machineGuid);
    out += ",\"deviceId\":";
    AppendJsonString(out, d.deviceId);
    out += ",\"port\":";
    out += std::to_string(d.port);
    out += ",\"serviceIds\":";
    AppendJsonArray(out, SortedServiceIds(d.serviceIds));
    out += ",\"macAddresses\":";
    AppendJsonArray(out, Sorted(d.macAddresses));
    out += ",\"macToIp\":{";
    bool first = true;
    for (const auto& [mac, ip] : d.macToIp) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, mac);
        out += ':';
        AppendJsonString(out, ip);
    }
    out += "},\"localSubnetMacs\":[";
    first = true;
    for (const auto& [mac, ip] : d.macToIp) {
        if (!subnets.Contains(ip)) continue;
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, mac);
    }
    out += "],\"validBonjour\":";
    out += d.validBonjour ? '1' : '0';
    out += ",\"validPan\":";
    out += d.validPan ? '1' : '0';
    if (withLastResolved) {
        out += ",\"lastResolved\":";
        out += std::to_string(d.lastResolved);
    }
    out += '}';
}

const char* SeenBy(const DeviceRecord& device) {
    if (device.validBonjour && device.validPan) return "DNS-SD+PAN";
    if (device.validBonjour) return "DNS-SD";
    if (device.validPan) return "PAN";
    return "-";
}

std::string Age(const DeviceRecord& device, uint64_t nowTick) {
    if (device.lastResolved == 0) return "never";
    if (device.lastResolved > nowTick) return "just now";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s ago", static_cast<double>(nowTick - device.lastResolved) / 1000.0);
    return text;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ',';
        out += text;
    }
    return out.empty() ? "-" : out;
}

// A display-safe cell of at most maxWidth characters (a longer text is cut
// and ends with "~"); "-" for an empty text. GUIDs get 40 (a GUID is 36).
std::string Cell(const std::string& bytes, size_t maxWidth = 32) {
    if (bytes.empty()) return "-";
    std::string safe = DisplayText(bytes);
    if (DisplayWidth(safe) <= maxWidth) return safe;
    std::string cut;
    size_t width = 0;
    for (size_t i = 0; i < safe.size() && width + 1 < maxWidth; ++width) {
        size_t end = i + 1;
        while (end < safe.size() && (static_cast<unsigned char>(safe[end]) & 0xC0) == 0x80) ++end;
        cut.append(safe, i, end - i);
        i = end;
    }
    return cut + "~";
}

}  // namespace

std::string FormatDeviceJson(const DeviceRecord& d, const LocalSubnets& subnets, bool withLastResolved) {
    std::string out;
    AppendDeviceJson(out, d, subnets, withLastResolved);
    return out;
}

std::string FormatDevicesJson(const std::vector<DeviceRecord>& devices, const LocalSubnets& subnets,
                              bool withLastResolved) {
    std::string out = "{\"devices\":[";
    out.reserve(devices.size() * 320 + 16);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) out += ',';
        AppendDeviceJson(out, devices[i], subnets, withLastResolved);
    }
    out += "]}";
    return out;
}

std::string FormatDevicesTable(const std::vector<DeviceRecord>& devices, const LocalSubnets& subnets,
                               uint64_t nowTick, const std::string& timeText) {
    const std::vector<std::string> header = {"HOST",     "ADVERTISED", "PORT", "SEEN BY",
                                             "RESOLVED", "SERVICES",   "GUID"};
    std::vector<std::vector<std::string>> rows;
    for (const DeviceRecord& d : devices) {
        rows.push_back({Cell(d.hostName), Cell(d.advertisedName), d.port ? std::to_string(d.port) : "-", SeenBy(d),
                        Age(d, nowTick), Joined(SortedServiceIds(d.serviceIds)), Cell(d.machineGuid, 40)});
    }
    std::vector<size_t> widths;
    for (const std::string& title : header) widths.push_back(title.size());
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (size_t c = 0; c < cells.size(); ++c) {
            out += cells[c];
            if (c + 1 < cells.size()) out.append(widths[c] - DisplayWidth(cells[c]) + 2, ' ');
        }
        return out + "\n";
    };

    char title[96];
    std::snprintf(title, sizeof title, "vorqa-peers: %zu device%s at %s\n", devices.size(),
                  devices.size() == 1 ? "" : "s", timeText.c_str());
    std::string out = title;
    if (devices.empty()) return out + "(no peers found yet)\n";
    out += line(header);
    for (size_t i = 0; i < devices.size(); ++i) {
        out += line(rows[i]);
        std::string local, remote;
        for (const auto& [mac, ip] : devices[i].macToIp) {
            const std::string subnet = subnets.SubnetOf(ip);
            if (subnet.empty()) {
                remote += "    " + Cell(mac) + "  " + Cell(ip) + "\n";
            } else {
                local += "    " + Cell(mac) + "  " + Cell(ip) + "  on this computer's " + subnet + "\n";
            }
        }
        out += local + remote;
        if (devices[i].macToIp.empty()) {
            for (const std::string& mac : Sorted(devices[i].macAddresses)) out += "    " + Cell(mac) + "\n";
        }
    }
    return out;
}
