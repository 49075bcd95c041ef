// A named mutex used only as a gate: another holder of the name delays the
// caller for up to the time-out, and the caller never keeps the mutex.
#pragma once

#include <windows.h>

// Opens (or creates) the machine-wide mutex, waits for it at most timeoutMs,
// releases it at once when the wait acquired it, and closes the handle.
// Returns whether the gate was passed within the time-out.
bool PassNamedMutexGate(const char* name, DWORD timeoutMs = 1000);

// Before fetching the raw PAN device list.
constexpr char kPanListFetchMutex[] = "4639EA01-AD2E-4114-9451-B2DEF14F010F";
// Before releasing a raw PAN device list.
constexpr char kPanListReleaseMutex[] = "29F18CB8-DA2A-4186-9FA3-E6227551568A";
