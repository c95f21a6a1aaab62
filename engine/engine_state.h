#pragma once
// The state record of one engine and the binding that lets the engine's list functions find it.
//
// Every engine owns one EngineState (engine.h). The list functions below the entry points
// (cell walks, pool operations, table access) reach the state of the engine that the calling
// thread is working for: each entry point binds its engine with an EngineBinding for the
// length of the call. Cell walks cross block links on nearly every step and a link holds a
// block reference that only the pool's chunk table resolves, so passing the pool to every one
// of them would touch every line of the engine; the binding keeps that lookup in one place.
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

// One entry of the reference table; of its content only the transpose amount is read.
struct [[gnu::packed]] SequenceRefEntry {
    std::int8_t transpose;     // added to note numbers by the writer; always 0 here
    std::uint8_t rest[28];     // playback fields, unused
};
static_assert(sizeof(SequenceRefEntry) == 29);

constexpr int kSequenceRefEntries = 35;  // numbered -1 to 33
constexpr int kDefaultSortPassLimit = 16;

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

struct EngineState {
    // ---- The song and its tables ----
    std::unique_ptr<SequenceTable> sequenceTable;        // the song is sequence 0
    std::unique_ptr<ConductorTable> conductorTable;      // and conductor set 0
    std::unique_ptr<SequenceRefEntry[]> referenceBlock;  // 35 entries
    SequenceRefEntry* referenceTable = nullptr;          // entry 0 (referenceBlock + 1)
    EventPool pool;                                      // the blocks every list lives in
    TrackSlot* currentMeterList = nullptr;               // list record consulted for bar lengths
    std::uint8_t tempoChanges = 0;         // set when a second tempo event was read
    std::int32_t initialTempo = kDefaultTempo;  // first tempo event read; the writer's default
    // Where the song ends: the latest End of Track over all chunks read (engine time); 0 when
    // the song's end is its last event.
    std::uint32_t songEnd = 0;
    std::int16_t sourceFormat = 0;  // the format the last file read declares (0 or 1)
    // The source's own tempo and time signature bytes, in time order (reset by every read).
    std::vector<SourceTempo> sourceTempos;
    std::vector<SourceMeter> sourceMeters;
    // What the last read and the write after it changed (reset by every read).
    ConversionReport report;

    // ---- What the writer applies ----
    std::int16_t tempoOffset = 0;          // percent added to written tempos; reset to 0 per file
    std::int16_t channelMute[16] = {};     // non-zero drops a channel's messages
    std::uint8_t noTranspose[16] = {};     // non-zero exempts a channel from transposition
    std::int16_t currentTrackIndex = 0;    // the track the format 1 split starts from

    // ---- Messages and failures ----
    std::int32_t alertContext = 0;         // passed to engineAlert by the reader and writer
    const char* alertCaption = nullptr;    // likewise; null
    EngineAlertSink alertSink;             // empty: standard error
    bool quitRequested = false;            // raised after an out-of-memory report
    bool quitOnOutOfMemory = true;         // false: the report asks nobody to quit
    std::unique_ptr<char[]> emergencyReserve;  // freed first when memory runs out
    const std::atomic<bool>* stopFlag = nullptr;  // set by another thread: give up the call
    EngineFailure failure;                 // why the last read or write failed (engine_errors.h)

    // ---- Tuning ----
    int sortPassLimit = kDefaultSortPassLimit;  // exchange passes before sortByTime merges

    EngineState() = default;
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;
};

// Binds an engine's state to the calling thread for the binding's lifetime; the binding that
// was there before comes back afterwards (bindings nest).
class EngineBinding {
public:
    explicit EngineBinding(EngineState& state);
    ~EngineBinding();
    EngineBinding(const EngineBinding&) = delete;
    EngineBinding& operator=(const EngineBinding&) = delete;

private:
    EngineState* m_previous;
};

namespace engine_binding {
// Read on every step across a block link, so it is reached directly, not through a call.
inline thread_local EngineState* bound = nullptr;
}  // namespace engine_binding

// The state bound to the calling thread. Only valid inside a binding.
inline EngineState& boundEngine() { return *engine_binding::bound; }
// The same, or null outside any binding.
inline EngineState* boundEngineOrNull() { return engine_binding::bound; }

}  // namespace kv
