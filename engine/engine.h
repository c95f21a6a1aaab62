#pragma once
// The MIDI engine as an object, and the engine's public door. An engine owns the song
// (sequence and conductor tables), the block pool, its alert sink, its emergency reserve and its
// quit request. Starting an engine is making one; stopping it is destroying it. Engines share no
// state, so two threads may each run their own at the same time; one engine serves one thread at
// a time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/conversion_report.h"
#include "engine/engine_alert.h"
#include "engine/event_pool.h"
#include "platform/file_access.h"
#include "platform/paths.h"

namespace kv {

class MidiByteStream;
struct EngineState;
struct Song;

// Tests: which allocation of a start should fail.
enum class EngineTable { None, ConductorTable, SequenceTable };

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
    // The song's name; empty when the song has none of its own.
    std::string songName() const;
    // What the last read, and the write after it, repaired or could not keep.
    const ConversionReport& lastReport() const;
    // Reshapes the song in place for the layout (merges or splits its tracks) and writes it into
    // a file opened elsewhere for writing (standing at its start), which stays open (see
    // midi_writer.h for the file and its failures). The song stays reshaped: writing it again in
    // the other layout needs a fresh read.
    bool reshapeAndWriteMidiFile(FileHandle file, MidiLayout layout, bool syncToDisk = false);
    // The same into memory: out holds the whole file afterwards.
    bool reshapeAndWriteMidiBytes(MidiLayout layout, std::vector<std::uint8_t>& out);

    // ---- Messages and failures ----

    // Installs the sink for this engine's messages; an empty function restores standard error.
    // Returns the sink installed before.
    EngineAlertSink setAlertSink(EngineAlertSink sink);
    // Why the last read or write failed (cause None after one that succeeded): the engine's
    // own cause, and for a file that could not be read or written, the system's.
    const EngineFailure& lastFailure() const;
    // Raised when the engine ran out of memory: the program should quit.
    bool quitRequested() const;
    void requestQuit();
    void clearQuitRequest();
    // False: running out of memory fails the call alone, with "Fatal error! Out of memory!" but
    // without "Application will quit!" and without a quit request (a batch goes on).
    void setQuitOnOutOfMemory(bool quit);
    // The reserve freed first when memory runs out (held from the start).
    bool emergencyReserveHeld() const;
    // Allocates the reserve again when it is not held.
    void allocateEmergencyReserve();

    // Points the engine at a flag that another thread may set: once it is set, a read or write
    // in progress gives up and returns false without a message. Null: never stopped.
    void setStopFlag(const std::atomic<bool>* flag);

    // ---- Tuning ----

    void setPoolChunkLimit(int limit);
    int poolChunkLimit() const;

    // Where the engine's messages go (engineAlert).
    EngineMessages& messages();
    // The song, for the engine's own list functions (sequence.h, event_pool.h ...) that tests
    // and checks call directly: they are handed it, or its pool. Complete only inside the engine.
    Song& song();
    // The whole state record (complete only inside the engine).
    EngineState& state() { return *m_state; }
    const EngineState& state() const { return *m_state; }

private:
    Engine();
    bool setUp(const EngineOptions& options);

    std::unique_ptr<EngineState> m_state;
};

// Shows a message through the engine's sink, as engineAlert on its messages does.
int engineAlert(EngineState& engine, std::int32_t context, const char* message, const char* caption,
                std::int32_t style);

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
