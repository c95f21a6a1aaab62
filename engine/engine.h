#pragma once
// The MIDI engine as an object. An engine owns the song (sequence and conductor tables), the
// reference table, the block pool, its alert sink, its emergency reserve and its quit request.
// Starting an engine is making one; stopping it is destroying it. Engines share no state, so
// two threads may each run their own at the same time; one engine serves one thread at a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_alert.h"
#include "engine/engine_state.h"
#include "platform/file_access.h"
#include "platform/paths.h"

namespace kv {

class MidiByteStream;

// Tests: which allocation of a start should fail.
enum class EngineTable { None, ConductorTable, SequenceTable, ReferenceTable };

struct EngineOptions {
    EngineTable failTable = EngineTable::None;  // tests: this table is refused
    int poolChunkLimit = kMaxChunks;            // chunks the pool may hold; clamped to 0..kMaxChunks
};

// How the writer shapes the song before writing it.
enum class MidiLayout {
    Format0,  // every track merged into one
    Format1,  // a single-track song split into one track per channel
};

class Engine {
public:
    // Allocates the tables and the first pool chunk and sets up the empty song. Null when a
    // table or the first chunk cannot be allocated; the caller tells the user.
    static std::unique_ptr<Engine> start(const EngineOptions& options = {});
    // Frees the tables and every pool chunk.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // ---- The song ----

    // Reads a Standard MIDI File (format 0 or 1) into the song, replacing what it held, and
    // repairs its tracks. True when the song now holds the file. Shows its own messages
    // through the alert sink; after false the song may be partly filled or empty.
    bool readMidiFile(const FileRef& file);
    // The same from a read stream standing at the start of the file (bytes held in memory, or
    // a file opened elsewhere); fileName names it in messages.
    bool readMidiFile(MidiByteStream& stream, const std::string& fileName);
    // True when some used track of the song holds an event (the writer refuses a song without).
    bool songHasEvents();
    // What the last read, and the write after it, repaired or could not keep.
    const ConversionReport& lastReport() const { return m_state.report; }
    // Reshapes the song in place for the layout (merges or splits its tracks) and writes it to
    // the file `name` in `folder` (see midi_writer.h for the file and its failures). The song
    // stays reshaped: writing it again in the other layout needs a fresh read.
    bool reshapeAndWriteMidiFile(const FileRef& folder, const PlatformString& name, MidiLayout layout,
                                 bool syncToDisk = false);
    // The same into a file opened elsewhere for writing (standing at its start), which stays open.
    bool reshapeAndWriteMidiFile(FileHandle file, MidiLayout layout, bool syncToDisk = false);
    // The same into memory: out holds the whole file afterwards.
    bool reshapeAndWriteMidiBytes(MidiLayout layout, std::vector<std::uint8_t>& out);

    // ---- Messages and failures ----

    // Installs the sink for this engine's messages; an empty function restores standard error.
    // Returns the sink installed before.
    EngineAlertSink setAlertSink(EngineAlertSink sink);
    // Raised when the engine ran out of memory: the program should quit.
    bool quitRequested() const { return m_state.quitRequested; }
    void requestQuit() { m_state.quitRequested = true; }
    void clearQuitRequest() { m_state.quitRequested = false; }
    // False: running out of memory fails the call alone, with "Fatal error! Out of memory!" but
    // without "Application will quit!" and without a quit request (a batch goes on).
    void setQuitOnOutOfMemory(bool quit) { m_state.quitOnOutOfMemory = quit; }
    // The reserve freed first when memory runs out (held from the start).
    bool emergencyReserveHeld() const { return m_state.emergencyReserve != nullptr; }
    // Allocates the reserve again when it is not held.
    void allocateEmergencyReserve();

    // Points the engine at a flag that another thread may set: once it is set, a read or write
    // in progress gives up and returns false without a message. Null: never stopped.
    void setStopFlag(const std::atomic<bool>* flag) { m_state.stopFlag = flag; }

    // ---- Tuning ----

    void setPoolChunkLimit(int limit);
    int poolChunkLimit() const { return m_state.pool.chunkLimit; }
    // After this many exchange passes a sort finishes with a merge sort (same result).
    void setSortPassLimit(int passes) { m_state.sortPassLimit = passes; }
    int sortPassLimit() const { return m_state.sortPassLimit; }

    // The state record, for the writer's knobs and for tests. Code that calls the list
    // functions (sequence.h, event_pool.h, track_layout.h ...) directly must hold a
    // binding(): the engine's own functions bind themselves.
    EngineState& state() { return m_state; }
    const EngineState& state() const { return m_state; }
    [[nodiscard]] EngineBinding binding() { return EngineBinding(m_state); }

private:
    Engine() = default;
    bool setUp(const EngineOptions& options);

    EngineState m_state;
};

// Installs a sink on an engine for the lifetime of the object and puts the previous one back.
class ScopedEngineAlertSink {
public:
    ScopedEngineAlertSink(Engine& engine, EngineAlertSink sink)
        : m_engine(engine), m_previous(engine.setAlertSink(std::move(sink))) {}
    ~ScopedEngineAlertSink() { m_engine.setAlertSink(std::move(m_previous)); }
    ScopedEngineAlertSink(const ScopedEngineAlertSink&) = delete;
    ScopedEngineAlertSink& operator=(const ScopedEngineAlertSink&) = delete;

private:
    Engine& m_engine;
    EngineAlertSink m_previous;
};

}  // namespace kv
