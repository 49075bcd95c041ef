#include "PanState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DeviceFile.h"

namespace {

constexpr DWORD kWatchIntervalMs = 100;
constexpr DWORD kStopTimeoutMs = 5000;
constexpr DWORD kMaxDeviceFileBytes = 1 << 20;
const char moduleAnchor = 0;  // an address inside this DLL

std::wstring DeviceFileBesideModule() {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&moduleAnchor), &self);
    wchar_t path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
    std::wstring file(path, length);
    file.erase(file.find_last_of(L'\\') + 1);
    return file + L"PanDevices.txt";
}

}  // namespace

PanState::PanState() : deviceFilePath(DeviceFileBesideModule()) {}

// At process exit the watcher is already gone and its owner does not wait;
// a library unloaded with a callback still registered is the host's fault.
PanState::~PanState() = default;

bool PanState::ValidHeader(const PanRequestHeader* header, uint32_t size) {
    if (header != nullptr && header->version == PAN_HEADER_VERSION && header->size == size) return true;
    ++stats.badRequests;
    return false;
}

bool PanState::ReadDeviceFile(std::string& text) const {
    UniqueFile file(::CreateFileW(deviceFilePath.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD size = ::GetFileSize(file.get(), nullptr);
    if (size == INVALID_FILE_SIZE || size > kMaxDeviceFileBytes) return false;
    text.assign(size, '\0');
    DWORD read = 0;
    if (size > 0 && !::ReadFile(file.get(), text.data(), size, &read, nullptr)) return false;
    text.resize(read);
    return true;
}

uint32_t PanState::GetPanAdapter(PanRequestHeader* header, void* buffer) {
    CriticalSection::Guard guard(lock);
    ++stats.adapterQueries;
    if (!ValidHeader(header, PAN_ADAPTER_BUFFER_SIZE) || buffer == nullptr) return PAN_E_INVALIDARG;
    if (adapterResult != 0) return adapterResult;
    std::memcpy(buffer, &adapterIndex, sizeof(adapterIndex));
    return 0;
}

uint32_t PanState::GetDiscoveredDeviceList(int32_t index, PanRequestHeader* header, PanDeviceList** list) {
    std::string text;
    bool haveFile = ReadDeviceFile(text);
    CriticalSection::Guard guard(lock);
    ++stats.listRequests;
    stats.lastListAdapterIndex = index;
    stats.lastListHeaderSize = header ? header->size : 0;
    if (!ValidHeader(header, PAN_DEVICE_LIST_REQUEST_SIZE) || list == nullptr) return PAN_E_INVALIDARG;
    if (index != adapterIndex || adapterResult != 0) return PAN_E_NOT_FOUND;
    if (haveFile) devices = ParseDeviceFile(text);
    size_t entries = std::max<size_t>(devices.size(), 1);
    auto* result = static_cast<PanDeviceList*>(
        std::calloc(1, offsetof(PanDeviceList, entries) + entries * sizeof(PanDeviceEntry)));
    if (result == nullptr) return E_OUTOFMEMORY;
    result->count = static_cast<int32_t>(devices.size());
    if (!devices.empty()) std::memcpy(result->entries, devices.data(), devices.size() * sizeof(PanDeviceEntry));
    outstandingLists.insert(result);
    *list = result;
    return 0;
}

uint32_t PanState::ReleaseMemory(void* memory) {
    CriticalSection::Guard guard(lock);
    if (outstandingLists.erase(memory) == 0) {
        ++stats.badRequests;
        return PAN_E_INVALIDARG;
    }
    std::free(memory);
    return 0;
}

uint32_t PanState::RegisterCallback(const PanCallbackRecord* record) {
    if (record == nullptr) return VORQA_E_NO_CALLBACK;
    bool first;
    {
        CriticalSection::Guard guard(lock);
        callbacks.push_back(*record);
        first = callbacks.size() == 1;
    }
    if (first) StartWatcher();
    return 0;
}

uint32_t PanState::DeregisterCallback(PanNotificationFunction function) {
    bool last;
    {
        CriticalSection::Guard guard(lock);
        auto found = std::find_if(callbacks.begin(), callbacks.end(),
                                  [&](const PanCallbackRecord& r) { return r.function == function; });
        if (found == callbacks.end()) return PAN_E_NOT_FOUND;
        callbacks.erase(found);
        last = callbacks.empty();
    }
    // Deliveries already under way are not waited for, as with a library
    // whose threads the caller does not control.
    if (last) StopWatcher();
    return 0;
}

uint32_t PanState::SetSecondaryDeviceList(int32_t index, PanRequestHeader* header, void* buffer, uint32_t mode) {
    CriticalSection::Guard guard(lock);
    PanPublishCall call{};
    call.adapterIndex = index;
    call.headerVersion = header ? header->version : 0;
    call.headerSize = header ? header->size : 0;
    call.mode = mode;
    if (buffer != nullptr) std::memcpy(call.entry, buffer, sizeof(call.entry));
    publishCalls.push_back(call);
    if (!ValidHeader(header, PAN_SERVICE_ENTRY_SIZE) || buffer == nullptr) return PAN_E_INVALIDARG;
    if (publishResults.empty()) return 0;
    uint32_t result = publishResults.front();
    publishResults.erase(publishResults.begin());
    return result;
}

void PanState::Reset() {
    CriticalSection::Guard guard(lock);
    devices.clear();
    publishCalls.clear();
    publishResults.clear();
    adapterIndex = PAN_DEFAULT_ADAPTER_INDEX;
    adapterResult = 0;
    int32_t registered = stats.callbacks;
    stats = PanTestStats{};
    stats.callbacks = registered;
}

void PanState::SetDevices(const PanDeviceEntry* entries, int32_t count) {
    CriticalSection::Guard guard(lock);
    devices.assign(entries, entries + std::max(count, 0));
}

void PanState::SetAdapter(int32_t index, uint32_t result) {
    CriticalSection::Guard guard(lock);
    adapterIndex = index;
    adapterResult = result;
}

void PanState::SetPublishResults(const uint32_t* results, int32_t count) {
    CriticalSection::Guard guard(lock);
    publishResults.assign(results, results + std::max(count, 0));
}

int32_t PanState::GetPublishCalls(PanPublishCall* calls, int32_t max) {
    CriticalSection::Guard guard(lock);
    for (int32_t i = 0; i < max && i < static_cast<int32_t>(publishCalls.size()); ++i) calls[i] = publishCalls[i];
    return static_cast<int32_t>(publishCalls.size());
}

int32_t PanState::Notify(uint32_t code) {
    std::vector<PanCallbackRecord> copy;
    {
        CriticalSection::Guard guard(lock);
        copy = callbacks;
    }
    PanNotificationRecord record;
    record.code = code;
    for (const PanCallbackRecord& callback : copy) callback.function(&record, callback.context);
    return static_cast<int32_t>(copy.size());
}

void PanState::GetStats(PanTestStats* out) {
    CriticalSection::Guard guard(lock);
    stats.callbacks = static_cast<int32_t>(callbacks.size());
    stats.outstandingLists = static_cast<int32_t>(outstandingLists.size());
    *out = stats;
}

void PanState::StartWatcher() {
    std::string text;
    watchedText = ReadDeviceFile(text) ? text : std::string();
    watcher.Start([this](WorkerSignals& signals) { Watch(signals); });
}

void PanState::StopWatcher() { watcher.Stop(kStopTimeoutMs); }

void PanState::Watch(WorkerSignals& signals) {
    while (!signals.WaitStop(kWatchIntervalMs)) {
        std::string text;
        if (!ReadDeviceFile(text) || text == watchedText) continue;
        watchedText = text;
        {
            CriticalSection::Guard guard(lock);
            devices = ParseDeviceFile(text);
        }
        Notify(PAN_NOTIFY_DEVICES_CHANGED);
    }
}
