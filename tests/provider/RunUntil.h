// Steps an engine's clock through everything it has due up to `until`, one
// due time after another, as its host's timer would: shared by the engine
// fixtures, which own the engine and the clock value.
#pragma once

#include <cstdint>

template <typename Engine>
void RunUntil(Engine& engine, uint64_t& now, uint64_t until) {
    for (;;) {
        uint64_t next = engine.Run(now);
        if (next <= now) next = now + 1;
        if (next > until) break;
        now = next;
    }
    now = until;
    engine.Run(now);
}
