// The record in which the discovered-service table and the PAN device
// monitor report an event to the service core; only `code` is ever read.
#pragma once

#include <cstdint>

struct ServiceEvent {
    uint32_t code = 0;
};

using ServiceEventCallback = void (*)(ServiceEvent event, void* context);

// Codes of the discovered-service table.
constexpr uint32_t BONJOUR_EVENT_UPDATE_SERVICE = 0;
constexpr uint32_t BONJOUR_EVENT_ADD_SERVICE = 1;
constexpr uint32_t BONJOUR_EVENT_REMOVE_SERVICE = 2;

// Codes of the PAN device monitor.
constexpr uint32_t PAN_EVENT_DEVICES_CHANGED = 0;  // after PAN notification 1379
constexpr uint32_t PAN_EVENT_CONNECTION = 1;       // after PAN notification 256
