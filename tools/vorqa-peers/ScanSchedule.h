// When the scanner does what besides answering an event: the list is fetched
// only after the library's event, so the timers here never ask for it. They
// redraw the table's ages on a console, read the control file, and end
// --once when the list has not changed for 3 s or its time is up.
#pragma once

#include <cstdint>

class ScanSchedule {
public:
    struct Timers {
        bool redrawAges;         // the live table on a console: its ages are redrawn every second
        bool readControl;        // --control: the file is read twice a second
        bool once;               // --once
        uint64_t onceTimeoutMs;  // --timeout
    };
    static constexpr uint64_t kRedrawMs = 1000;
    static constexpr uint64_t kControlMs = 500;
    static constexpr uint64_t kSettledMs = 3000;

    ScanSchedule(Timers timers, uint64_t startMs);

    // A query's result; changed is whether the list differs from the last one.
    void Fetched(uint64_t nowMs, bool changed);
    void Drawn(uint64_t nowMs);
    void ControlRead(uint64_t nowMs);

    bool RedrawDue(uint64_t nowMs) const;
    bool ControlDue(uint64_t nowMs) const;
    // --once: the list has been the same for kSettledMs, or the time is up.
    bool OnceDone(uint64_t nowMs) const;
    // How long to wait for an event before a timer is due; 0 when one is.
    // Without a timer, a long wait (an event or a stop ends it).
    uint64_t WaitMs(uint64_t nowMs) const;

private:
    Timers timers_;
    uint64_t startMs_;
    uint64_t lastChangeMs_;
    uint64_t lastDrawMs_;
    uint64_t lastControlMs_;
};
