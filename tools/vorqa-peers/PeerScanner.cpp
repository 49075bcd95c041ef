#include "PeerScanner.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "ControlCommand.h"
#include "DeviceEvents.h"
#include "DeviceFormat.h"
#include "ResultName.h"

namespace {

// How often the list is fetched without an event: a peer's TXT update (a new
// advertised name) raises no event of its own.
constexpr unsigned kLivePollMs = 2000;
constexpr unsigned kOncePollMs = 1000;
// Changes that come within this time of each other are drawn once.
constexpr unsigned kGatherMs = 300;
constexpr unsigned kGatherMaxMs = 1500;
// --once prints when the list has not changed for this long.
constexpr uint64_t kSettledMs = 3000;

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
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->changed_ = true;
    }
    self->wake_.notify_all();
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

bool PeerScanner::WaitForWork(unsigned pollMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(pollMs), [this] { return changed_ || stopped_; });
    if (changed_ && !stopped_) {
        // Gather the changes that follow close behind into one redraw.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGatherMaxMs);
        do {
            changed_ = false;
            wake_.wait_for(lock, std::chrono::milliseconds(kGatherMs), [this] { return changed_ || stopped_; });
        } while (changed_ && !stopped_ && std::chrono::steady_clock::now() < until);
    }
    changed_ = false;
    return stopped_;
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

        const uint64_t start = GetTickCount64();
        uint64_t lastChange = start;
        std::vector<DeviceRecord> devices;
        while (!WaitForWork(options_.once ? kOncePollMs : kLivePollMs)) {
            RunControlCommands();
            result = Vorqa_GetDiscoveredDevices(devices);
            if (result != 0) {
                std::fprintf(stderr, "vorqa-peers: Vorqa_GetDiscoveredDevices failed: %s\n",
                             ResultName(result).c_str());
                code = 1;
                break;
            }
            // Adapters come and go, so this computer's subnets are read with each list.
            subnets_ = LocalSubnets::OfThisComputer();
            const uint64_t now = GetTickCount64();
            std::string content = FormatDevicesJson(devices, subnets_, false);
            bool changed = !printedOnce_ || content != lastContent_;
            if (content != lastContent_) lastChange = now;
            lastContent_ = content;
            if (!options_.once) {
                if (changed) Print(devices);
            } else if (now - lastChange >= kSettledMs || now - start >= options_.timeoutSeconds * 1000ull) {
                Print(devices);
                break;
            }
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

void PeerScanner::RunControlCommands() {
    if (options_.controlFile.empty()) return;
    std::ifstream file(options_.controlFile, std::ios::binary);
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

void PeerScanner::Print(const std::vector<DeviceRecord>& devices) {
    printedOnce_ = true;
    std::string text;
    if (options_.events) {
        const uint64_t nowMs = UnixTimeMs(), nowTick = GetTickCount64();
        for (const DeviceEvent& event : DiffDevices(lastDevices_, devices)) {
            text += FormatDeviceEvent(event, subnets_, nowMs, nowTick) + "\n";
        }
        lastDevices_ = devices;
    } else if (options_.json) {
        text = FormatDevicesJson(devices, subnets_) + "\n";
    } else {
        text = FormatDevicesTable(devices, subnets_, GetTickCount64(), UtcTimeText());
        if (consoleRedraw_) {
            ClearConsole();
        } else if (!options_.once) {
            text += "\n";  // one block per redraw in a file or pipe
        }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
