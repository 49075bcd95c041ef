// The scanner's session with the library: initialises it, registers this
// host's services, and prints the device list whenever the library says it
// changed, until Stop or, with --once, until the list has settled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "EventGather.h"
#include "PeersOptions.h"
#include "Vorqa_Api.h"
#include "platform/win/LocalSubnets.h"

class PeerScanner {
public:
    explicit PeerScanner(PeersOptions options);
    PeerScanner(const PeerScanner&) = delete;
    PeerScanner& operator=(const PeerScanner&) = delete;

    // Runs on the calling thread, which is the only one that calls the
    // library. Returns the process exit code.
    int Run();
    // From any thread (the console control handler): ends Run soon.
    void Stop();
    // Waits up to timeoutMs for Run to have uninitialised the library.
    bool WaitUntilFinished(unsigned timeoutMs);

private:
    // The library's callback. It runs on the library's threads, possibly
    // with the library's locks held, so it only wakes the main loop.
    static void OnDevicesChanged(uint32_t event, void* context);

    enum class Wake { Changed, Timer, Stopped };

    int Scan();
    // Waits up to waitMs for an event or a stop; an event waits for its
    // burst as gather_ says.
    Wake WaitForWork(uint64_t waitMs);
    // Asks the library for the list; whether it differs from the last one,
    // nothing when the call failed.
    std::optional<bool> Fetch();
    // Whether devices_, shown with subnets_, differs from the last list.
    bool ContentChanged();
    // Reads this computer's subnets again when the last reading is kSubnetsMs
    // old and no event waits for a fetch; whether the list then shows
    // differently.
    bool RefreshSubnets(uint64_t nowMs);
    void RunControlCommands();
    // Prints devices_ as the options say.
    void Print();

    PeersOptions options_;
    ClientCallback callback_{};
    size_t controlLinesDone_ = 0;
    std::vector<DeviceRecord> devices_;  // the last fetched list
    static constexpr uint64_t kSubnetsMs = 1000;
    LocalSubnets subnets_;                   // this computer's subnets, read after the last fetch of a burst
    std::optional<uint64_t> subnetsReadMs_;  // GetTickCount64 of that reading; none before the first
    std::string lastContent_;                // its text without the reply times
    std::vector<DeviceRecord> lastDevices_;  // --events: the list of the last print
    bool consoleRedraw_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    EventGather gather_;
    bool stopped_ = false;
    bool finished_ = false;
};
