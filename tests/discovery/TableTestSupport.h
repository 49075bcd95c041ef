// What the discovery tests share: a recorder for table events, a bounded wait
// and a flat text view of a table copy.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "WaitUntil.h"
#include "api/ServiceEvent.h"
#include "discovery/BonjourServiceHelper.h"

// Table events as the table sends them, from any thread.
class EventRecorder {
public:
    static void Record(ServiceEvent event, void* context) {
        auto* self = static_cast<EventRecorder*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->codes.push_back(event.code);
    }
    std::vector<uint32_t> Codes() {
        std::lock_guard<std::mutex> guard(mutex);
        return codes;
    }

private:
    std::mutex mutex;
    std::vector<uint32_t> codes;
};

// One text per interface entry, in table order: "type/name/index/domain",
// with " -" appended when the entry has no resolver.
inline std::vector<std::string> Entries(BonjourServiceHelper& table) {
    std::vector<std::string> entries;
    for (const auto& type : table.GetServices())
        for (const auto& instance : type.instances)
            for (const auto& entry : instance.interfaces)
                entries.push_back(type.serviceType + "/" + instance.serviceName + "/" +
                                  std::to_string(entry.interfaceIndex) + "/" + entry.domain +
                                  (entry.record ? "" : " -"));
    return entries;
}
