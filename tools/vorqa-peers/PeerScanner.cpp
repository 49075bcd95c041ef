#include "PeerScanner.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ControlCommand.h"
#include "DeviceEvents.h"
#include "DeviceFormat.h"
#include "ResultName.h"
#include "ScanSchedule.h"

namespace {

uint64_t SteadyMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Through the console functions, which Windows and Wine's console both have,
// where escape sequences depend on the console's mode.
void ClearConsole() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD written = 0;
    FillConsoleOutputCharacterA(out, ' ', cells, COORD{0, 0}, &written);
    FillConsoleOutputAttribute(out, info.wAttributes, cells, COORD{0, 0}, &written);
    SetConsoleCursorPosition(out, COORD{0, 0});
}

uint64_t UnixTimeMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr uint64_t kTicksFrom1601To1970 = 116444736000000000ull;  // 100 ns ticks
    return ticks > kTicksFrom1601To1970 ? (ticks - kTicksFrom1601To1970) / 10000 : 0;
}

std::string UtcTimeText() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u UTC", now.wHour, now.wMinute, now.wSecond);
    return text;
}

}  // namespace

PeerScanner::PeerScanner(PeersOptions options) : options_(std::move(options)) {
    callback_.notify = &PeerScanner::OnDevicesChanged;
    callback_.context = this;
}

void PeerScanner::OnDevicesChanged(uint32_t event, void* context) {
    if (event != EVENT_DEVICES_CHANGED || context == nullptr) return;
    auto* self = static_cast<PeerScanner*>(context);
    bool first;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        first = self->gather_.Event(SteadyMs());
    }
    // The events that follow the first only move its due time later: the
    // main loop, waiting for that time, looks at them when it comes.
    if (first) self->wake_.notify_all();
}

void PeerScanner::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
}

bool PeerScanner::WaitUntilFinished(unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
}

PeerScanner::Wake PeerScanner::WaitForWork(uint64_t waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return gather_.Pending() || stopped_; });
    for (;;) {
        if (stopped_) return Wake::Stopped;
        if (!gather_.Pending()) return Wake::Timer;
        const uint64_t now = SteadyMs();
        const uint64_t due = gather_.DueMs();
        if (now >= due) break;
        wake_.wait_for(lock, std::chrono::milliseconds(due - now), [this] { return stopped_; });
    }
    gather_.Fetching(SteadyMs());
    return Wake::Changed;
}

int PeerScanner::Run() {
    int code = Scan();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    return code;
}

int PeerScanner::Scan() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    consoleRedraw_ = !options_.json && !options_.events && !options_.once &&
                     GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);

    uint32_t result = Vorqa_Initialize(options_.port, options_.identity);
    if (result != 0) {
        std::fprintf(stderr, "vorqa-peers: Vorqa_Initialize failed: %s\n", ResultName(result).c_str());
        return 1;
    }
    int code = 0;
    result = Vorqa_RegisterCallback(&callback_);
    if (result != 0) {
        std::fprintf(stderr, "vorqa-peers: Vorqa_RegisterCallback failed: %s\n", ResultName(result).c_str());
        code = 1;
    } else {
        // Registering, also with no service, is what starts the advertiser.
        // With the PAN library installed an empty list is answered with a
        // failure while advertising goes on, so this is only a warning.
        std::list<int32_t> services = options_.services;
        result = Vorqa_RegisterService(&services);
        if (result != 0) {
            std::fprintf(stderr, "vorqa-peers: warning: Vorqa_RegisterService: %s\n", ResultName(result).c_str());
        }
        if (options_.name) Vorqa_UpdateAdvertisedName(*options_.name);

        ScanSchedule schedule(
            {consoleRedraw_, !options_.controlFile.empty(), options_.once, options_.timeoutSeconds * 1000ull},
            GetTickCount64());
        // The list as it is at the start; every later fetch follows an event,
        // which the library raises for every change of the list.
        Wake wake = Wake::Changed;
        while (wake != Wake::Stopped) {
            uint64_t now = GetTickCount64();
            if (schedule.ControlDue(now)) {
                RunControlCommands();
                schedule.ControlRead(now);
            }
            if (wake == Wake::Changed) {
                std::optional<bool> changed = Fetch();
                if (!changed) {
                    code = 1;
                    break;
                }
                now = GetTickCount64();
                schedule.Fetched(now, *changed);
                if (*changed && !options_.once) {
                    Print();
                    schedule.Drawn(now);
                }
                if (RefreshSubnets(now) && !options_.once) {
                    Print();
                    schedule.Drawn(now);
                }
            } else if (schedule.RedrawDue(now)) {
                Print();  // the same records, their ages drawn anew
                schedule.Drawn(now);
            }
            if (schedule.OnceDone(now)) {
                Print();
                break;
            }
            wake = WaitForWork(schedule.WaitMs(now));
        }
        Vorqa_DeregisterCallback(&PeerScanner::OnDevicesChanged);
    }
    result = Vorqa_Uninitialize();
    if (result != 0) {
        std::fprintf(stderr, "vorqa-peers: Vorqa_Uninitialize failed: %s\n", ResultName(result).c_str());
        code = 1;
    }
    return code;
}

std::optional<bool> PeerScanner::Fetch() {
    uint32_t result = Vorqa_GetDiscoveredDevices(devices_);
    if (result != 0) {
        std::fprintf(stderr, "vorqa-peers: Vorqa_GetDiscoveredDevices failed: %s\n", ResultName(result).c_str());
        return std::nullopt;
    }
    if (!subnetsReadMs_) {
        subnets_ = LocalSubnets::OfThisComputer();
        subnetsReadMs_ = GetTickCount64();
    }
    return ContentChanged();
}

bool PeerScanner::ContentChanged() {
    std::string content = FormatDevicesJson(devices_, subnets_, false);
    bool changed = content != lastContent_;
    lastContent_ = std::move(content);
    return changed;
}

bool PeerScanner::RefreshSubnets(uint64_t nowMs) {
    // Adapters come and go, so the subnets are read again once the last
    // reading is a second old, but after a list rather than before it: a
    // reading takes milliseconds under Wine, which the first list of a burst
    // would wait for. While events wait, the burst goes on and the next
    // fetch comes first; a list that the new reading shows differently is
    // printed again.
    if (subnetsReadMs_ && nowMs - *subnetsReadMs_ < kSubnetsMs) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gather_.Pending()) return false;
    }
    subnets_ = LocalSubnets::OfThisComputer();
    subnetsReadMs_ = nowMs;
    return ContentChanged();
}

void PeerScanner::RunControlCommands() {
    if (options_.controlFile.empty()) return;
    // The options are UTF-8: the path is opened by its wide name.
    const std::string& path = options_.controlFile;
    std::ifstream file(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
    std::string line;
    size_t index = 0;
    // Only whole lines count: one still being written is taken next time.
    while (std::getline(file, line) && !file.eof()) {
        if (index++ < controlLinesDone_) continue;
        ++controlLinesDone_;
        if (line.empty() || line == "\r") continue;
        ControlCommand command = ParseControlCommand(line);
        std::list<int32_t> services{command.service};
        uint32_t result = 0;
        switch (command.kind) {
        case ControlCommand::Kind::Name:
            Vorqa_UpdateAdvertisedName(command.name);
            break;
        case ControlCommand::Kind::Service:
            result = Vorqa_RegisterService(&services);
            break;
        case ControlCommand::Kind::Unservice:
            result = Vorqa_DeregisterService(&services);
            break;
        case ControlCommand::Kind::Invalid:
            std::fprintf(stderr, "vorqa-peers: %s: %s\n", options_.controlFile.c_str(), command.error.c_str());
            break;
        }
        if (result != 0) {
            std::fprintf(stderr, "vorqa-peers: warning: %s: %s\n", line.c_str(), ResultName(result).c_str());
        }
    }
}

void PeerScanner::Print() {
    std::string text;
    if (options_.events) {
        const uint64_t nowMs = UnixTimeMs(), nowTick = GetTickCount64();
        for (const DeviceEvent& event : DiffDevices(lastDevices_, devices_)) {
            text += FormatDeviceEvent(event, subnets_, nowMs, nowTick) + "\n";
        }
        lastDevices_ = devices_;
    } else if (options_.json) {
        text = FormatDevicesJson(devices_, subnets_) + "\n";
    } else {
        text = FormatDevicesTable(devices_, subnets_, GetTickCount64(), UtcTimeText());
        if (consoleRedraw_) {
            ClearConsole();
        } else if (!options_.once) {
            text += "\n";  // one block per redraw in a file or pipe
        }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
