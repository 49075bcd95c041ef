// The device list that the C interface hands out: a copy of the library's
// DeviceRecord array together with the plain C views of it, all owned here,
// so that every pointer in a VorqaC_Device lives exactly as long as the list.
#pragma once

#include <string>
#include <vector>

#include "Vorqa_Api.h"
#include "Vorqa_ApiC.h"
#include "platform/win/LocalSubnets.h"

struct VorqaC_DeviceList {
    // subnets decide which of each device's addresses come first.
    VorqaC_DeviceList(std::vector<DeviceRecord> records, const LocalSubnets& subnets);
    VorqaC_DeviceList(const VorqaC_DeviceList&) = delete;
    VorqaC_DeviceList& operator=(const VorqaC_DeviceList&) = delete;

    size_t Count() const { return devices_.size(); }
    const VorqaC_Device* At(size_t index) const { return index < devices_.size() ? &devices_[index] : nullptr; }

private:
    // The sorted texts of one record and the pointer arrays into them. The
    // vectors are filled once and never grow afterwards, so the pointers
    // into them stay valid.
    struct Views {
        std::vector<std::string> serviceIds;
        std::vector<std::string> macAddresses;
        std::vector<const char*> serviceIdPointers;
        std::vector<const char*> macPointers;
        std::vector<VorqaC_Address> addresses;
    };

    std::vector<DeviceRecord> records_;
    std::vector<Views> views_;
    std::vector<VorqaC_Device> devices_;
};
