// The state of our PanApi.dll: the device list, the registered callbacks,
// the recorded service calls and the watcher of the device file.
#pragma once

#include <windows.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "PanApiControl.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/UniqueResource.h"
#include "platform/win/Worker.h"
#include "platform/pan/PanTypes.h"

class PanState {
public:
    PanState();
    ~PanState();
    PanState(const PanState&) = delete;
    PanState& operator=(const PanState&) = delete;

    uint32_t GetPanAdapter(PanRequestHeader* header, void* buffer);
    uint32_t GetDiscoveredDeviceList(int32_t adapterIndex, PanRequestHeader* header, PanDeviceList** list);
    uint32_t ReleaseMemory(void* memory);
    uint32_t RegisterCallback(const PanCallbackRecord* record);
    uint32_t DeregisterCallback(PanNotificationFunction function);
    uint32_t SetSecondaryDeviceList(int32_t adapterIndex, PanRequestHeader* header, void* buffer, uint32_t mode);

    void Reset();
    void SetDevices(const PanDeviceEntry* entries, int32_t count);
    void SetAdapter(int32_t index, uint32_t result);
    void SetPublishResults(const uint32_t* results, int32_t count);
    int32_t GetPublishCalls(PanPublishCall* calls, int32_t max);
    // Calls every registered callback outside the lock, as a library thread would.
    int32_t Notify(uint32_t code);
    void GetStats(PanTestStats* out);

private:
    bool ValidHeader(const PanRequestHeader* header, uint32_t size);
    // Reads the device file; false when it is missing or unreadable.
    bool ReadDeviceFile(std::string& text) const;
    void StartWatcher();
    void StopWatcher();
    void Watch(WorkerSignals& signals);

    std::wstring deviceFilePath;
    CriticalSection lock;
    std::vector<PanDeviceEntry> devices;
    std::vector<PanCallbackRecord> callbacks;
    std::vector<PanPublishCall> publishCalls;
    std::vector<uint32_t> publishResults;
    std::set<void*> outstandingLists;
    int32_t adapterIndex = PAN_DEFAULT_ADAPTER_INDEX;
    uint32_t adapterResult = 0;
    PanTestStats stats{};
    // The watcher runs while a callback is registered.
    std::string watchedText;
    Worker watcher;
};
