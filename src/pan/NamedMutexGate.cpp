#include "pan/NamedMutexGate.h"

#include "platform/win/UniqueResource.h"

bool PassNamedMutexGate(const char* name, DWORD timeoutMs) {
    UniqueHandle mutex(::CreateMutexA(nullptr, FALSE, name));
    if (!mutex) return false;
    DWORD wait = ::WaitForSingleObject(mutex.get(), timeoutMs);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
        ::ReleaseMutex(mutex.get());
        return true;
    }
    return false;
}
