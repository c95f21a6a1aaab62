#pragma once
// The engine's one process-wide state record, the engine globals beside it, and engine
// start-up and shutdown.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/event_pool.h"
#include "engine/sequence.h"

// One entry of the reference table; of its content only the transpose amount is read.
struct [[gnu::packed]] SequenceRefEntry {
    std::int8_t transpose;     // added to note numbers by the writer; always 0 here
    std::uint8_t rest[28];     // playback fields, unused
};
static_assert(sizeof(SequenceRefEntry) == 29);

constexpr int kSequenceRefEntries = 35;  // numbered -1 to 33

struct EngineState {
    std::uint32_t startTime = 0;           // uptime in ms at engine start; not read
    std::uint8_t rawLoad = 0;              // never set
    std::int16_t tempoOffset = 0;          // percent added to written tempos; reset to 0 per file
    std::int16_t channelMute[16] = {};     // non-zero drops a channel's messages in the writer
    std::int16_t currentTrackIndex = 0;    // the track the format 1 split starts from
    std::int16_t currentSequenceIndex = 0; // always 0
    std::unique_ptr<SequenceTable> sequenceTable;        // owned
    std::unique_ptr<SequenceRefEntry[]> referenceBlock;  // owned: 35 entries
    SequenceRefEntry* referenceTable = nullptr;          // entry 0 (referenceBlock + 1)
    std::int16_t busy = 1;                 // stays set
    EventPool pool;                        // the block pool
    std::unique_ptr<ConductorTable> conductorTable;      // owned
    TrackSlot* currentMeterList = nullptr; // list record consulted for bar lengths
    std::int16_t severalMeters = 0;        // set when a second time signature was read
    std::uint8_t noTranspose[16] = {};     // non-zero exempts a channel from transposition
    std::uint8_t tempoChanges = 0;         // set when a second tempo event was read
};

// ---- Engine globals ----------------------------------------------------------------------

extern EngineState gEngineState;            // the record itself (lives as long as the process)
extern EngineState* gEngine;                // current engine: set by startEngine, null after stop
extern SequenceTable* gSequenceTable;       // copy of gEngine->sequenceTable
extern ConductorTable* gConductorTable;     // copy of gEngine->conductorTable
extern SequenceRefEntry* gReferenceTable;   // copy of gEngine->referenceTable (entry 0)
extern std::int32_t gInitialTempo;          // tempo of the first tempo event read; 12000 default
extern std::int32_t gAlertContext;          // passed to engineAlert by the reader and writer; 0
extern const char* gAlertCaption;           // passed to engineAlert by the reader and writer; null

// Starts the engine: tables, first pool chunk, conductor lists of set 0, resetTables.
// False when a table or the first chunk cannot be allocated (no exception; start time is set).
bool startEngine();
// Frees the tables and every pool chunk; the engine must not be used afterwards.
void stopEngine();
// True between a successful startEngine and stopEngine.
bool engineRunning();

// Engine start time source: milliseconds of a monotonic clock.
std::uint32_t engineUpTimeMs();

// Tests: which allocation of the next startEngine calls should fail (none by default).
enum class EngineTable { none, conductorTable, sequenceTable, referenceTable };
void failEngineTableAllocation(EngineTable table);
