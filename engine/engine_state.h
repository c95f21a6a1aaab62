#pragma once
// The state record of one engine: its song, where its messages go, and what only the reader and
// the writer use. The engine's own entry points (engine.h) and the reader and writer work on it;
// the modules below them are handed the part they need (the Song, the pool, the messages).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/conversion_report.h"
#include "engine/engine_alert.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"

namespace kv {

// A tempo as the source wrote it, beside the tempo list entry it made (which holds hundredths
// of a beat per minute): the writer gives back the source's microseconds.
struct SourceTempo {
    std::uint32_t time;    // engine time of the entry
    std::int32_t value;    // the entry's tempo, hundredths of BPM
    std::uint32_t micros;  // microseconds per quarter note in the source
};
// A time signature's four bytes as the source wrote them, beside the meter entry it made
// (which holds the numerator and the note value only).
struct SourceMeter {
    std::uint32_t time;
    std::uint8_t numerator;    // the entry's data 1 and data 2
    std::uint8_t denominator;
    std::uint8_t bytes[4];
};

// The song (its pool, tables and report) and the messages are parts of the state, so that the
// reader and writer reach them as members and hand them on as they are.
struct EngineState : Song, EngineMessages {
    // The source's own tempo and time signature bytes, in time order (reset by every read).
    std::vector<SourceTempo> sourceTempos;
    std::vector<SourceMeter> sourceMeters;

    EngineState() = default;
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
};

}  // namespace kv
