// The eleven exported functions: each checks that the service instance
// exists, forwards to it under apiLock, and never lets a failure out.
#include <memory>

#include "Vorqa_Api.h"
#include "api/AdvertisedName.h"
#include "api/LibraryGlobals.h"
#include "api/ServiceApi.h"
#include "diag/CLogger.h"
#include "pan/PanDeviceMonitor.h"
#include "platform/win/CriticalSection.h"
#include "platform/win/FifoLock.h"
#include "platform/win/GuardedCall.h"
#include "platform/win/WorkerWait.h"

namespace {

ServiceApi* serviceInstance = nullptr;

// Vorqa_StopDiscoveryProcess takes no apiLock. It holds this gate while it
// uses the instance, and Vorqa_Uninitialize takes the instance out under the
// same gate before destroying it, so the flag is never stored into an
// instance that is being destroyed.
CriticalSection& InstanceGate() {
    static CriticalSection gate;
    return gate;
}

// Whether no thread holds or waits for apiLock or the instance gate.
bool NoThreadInside() {
    if (!apiLock.TryEnter()) return false;
    apiLock.Leave();
    if (!InstanceGate().TryEnter()) return false;
    InstanceGate().Leave();
    return true;
}

// The frame of every locked export: apiLock for the whole call, the result
// VORQA_E_FAILED unless the operation gives another, and no failure escapes.
template <typename Operation>
uint32_t Locked(const char* name, Operation operation) {
    return GuardedCall(
        VORQA_E_FAILED,
        [&]() -> uint32_t {
            if (inClientCallback) {
                logger.Log("%s - refused: called from a client callback", name);
                return VORQA_E_FAILED;
            }
            FifoLock::Guard guard(apiLock);
            return operation();
        },
        ExceptionLine(name));
}

}  // namespace

VORQA_API uint32_t Vorqa_Initialize(uint32_t hostPort, std::string identity) {
    return Locked("Vorqa_Initialize", [&]() -> uint32_t {
        if (serviceInstance != nullptr) return VORQA_E_FAILED;
        auto instance = std::make_unique<ServiceApi>(hostPort, identity);
        {
            CriticalSection::Guard gate(InstanceGate());
            serviceInstance = instance.release();
        }
        return serviceInstance->Init();
    });
}

VORQA_API uint32_t Vorqa_Uninitialize() {
    // The lines of the shutdown, and all before them, are written before the
    // call returns (on unload and at process exit too, which come through here).
    struct FlushLog {
        ~FlushLog() { logger.Flush(); }
    } flushLog;
    // At process exit the host's other threads are gone: one that ended
    // inside an export holds apiLock for ever (or, in
    // Vorqa_StopDiscoveryProcess, the instance gate, or is counted as waiting
    // for it), and waiting for it would hang the exit. The instance is then
    // left to the process's end.
    if (processExiting.load() && !NoThreadInside()) {
        logger.Log("Vorqa_Uninitialize - skipped at process exit: a thread ended inside the library");
        return VORQA_E_FAILED;
    }
    return Locked("Vorqa_Uninitialize", [&]() -> uint32_t {
        std::unique_ptr<ServiceApi> instance;
        {
            CriticalSection::Guard gate(InstanceGate());
            instance.reset(serviceInstance);
            serviceInstance = nullptr;
        }
        if (!instance) return VORQA_E_FAILED;
        return instance->Uninit();
    });
}

VORQA_API uint32_t Vorqa_RegisterCallback(ClientCallback* callback) {
    return Locked("Vorqa_RegisterCallback", [&]() -> uint32_t {
        return serviceInstance ? serviceInstance->RegisterCallback(callback) : VORQA_E_FAILED;
    });
}

VORQA_API uint32_t Vorqa_DeregisterCallback(void (*notify)(uint32_t, void*)) {
    return Locked("Vorqa_DeregisterCallback", [&]() -> uint32_t {
        return serviceInstance ? serviceInstance->DeregisterCallback(notify) : VORQA_E_FAILED;
    });
}

VORQA_API uint32_t Vorqa_GetDiscoveredDevices(std::vector<DeviceRecord>& devices) {
    return Locked("Vorqa_GetDiscoveredDevices", [&]() -> uint32_t {
        if (!serviceInstance) return VORQA_E_FAILED;
        serviceInstance->GetDiscoveredDevices(devices);
        return 0;
    });
}

VORQA_API uint32_t Vorqa_RegisterService(std::list<int32_t>* services) {
    return Locked("Vorqa_RegisterService", [&]() -> uint32_t {
        return serviceInstance ? serviceInstance->RegisterService(services) : VORQA_E_FAILED;
    });
}

VORQA_API uint32_t Vorqa_DeregisterService(std::list<int32_t>* services) {
    return Locked("Vorqa_DeregisterService", [&]() -> uint32_t {
        return serviceInstance ? serviceInstance->DeregisterService(services) : VORQA_E_FAILED;
    });
}

VORQA_API uint32_t Vorqa_GetRawPanDeviceList(PanDeviceList** list) {
    return Locked("Vorqa_GetRawPanDeviceList", [&]() -> uint32_t {
        PanDeviceMonitor* monitor = serviceInstance ? serviceInstance->PanMonitor() : nullptr;
        if (monitor == nullptr) return VORQA_E_FAILED;
        if (list == nullptr) {
            logger.Log("Vorqa_GetRawPanDeviceList - refused: no pointer variable");
            return VORQA_E_FAILED;
        }
        return monitor->GetRawPanDeviceList(list);
    });
}

VORQA_API uint32_t Vorqa_KillRawPanDeviceList(PanDeviceList* list) {
    return Locked("Vorqa_KillRawPanDeviceList", [&]() -> uint32_t {
        if (!serviceInstance) return VORQA_E_FAILED;
        PanDeviceMonitor* monitor = serviceInstance->PanMonitor();
        if (monitor == nullptr) return 0;
        if (list == nullptr) {
            logger.Log("Vorqa_KillRawPanDeviceList - refused: no list");
            return VORQA_E_FAILED;
        }
        return monitor->KillRawPanDeviceList(list);
    });
}

VORQA_API void Vorqa_StopDiscoveryProcess(uint8_t value) {
    GuardedCall(
        [&] {
            CriticalSection::Guard gate(InstanceGate());
            if (serviceInstance) serviceInstance->StopDiscoveryProcess(value);
        },
        ExceptionLine("Vorqa_StopDiscoveryProcess"));
}

VORQA_API void Vorqa_UpdateAdvertisedName(std::string name) {
    GuardedCall([&] { advertisedName.Update(name); }, ExceptionLine("Vorqa_UpdateAdvertisedName"));
}
