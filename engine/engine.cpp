/*
 * Builds and tears down an engine's state and forwards the public calls to free functions that
 * work on it. Starting allocates the tables, then the pool, then the empty song's lists, which
 * take their cells from that pool. A read then fills the song, and a write reshapes and saves it.
 * Song, report, last failure and stop flag all sit in the one EngineState, so each call sees what
 * the one before left.
 */
#include "engine/engine.h"

#include <new>
#include <utility>

#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"

namespace kv {

namespace {

template <class T>
std::unique_ptr<T> allocateTable(const EngineOptions& options, EngineTable which) {
    // A refused table looks just like one that found no memory, so setUp checks for null alone.
    if (options.failTable == which) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

}  // namespace

Engine::Engine() = default;

std::unique_ptr<Engine> Engine::start(const EngineOptions& options) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine);
    // When setUp fails, the unique_ptr destroys the half-built engine, whatever step it had
    // reached.
    if (!engine || !engine->setUp(options)) return nullptr;
    return engine;
}

bool Engine::setUp(const EngineOptions& options) {
    m_state.reset(new (std::nothrow) EngineState);
    if (!m_state) return false;
    EngineState& st = *m_state;
    allocateEmergencyReserve();
    // Set before initPool, so that the limit already stands when the first chunk is taken.
    setPoolChunkLimit(options.poolChunkLimit);
    st.conductorTable = allocateTable<ConductorTable>(options, EngineTable::ConductorTable);
    st.sequenceTable = allocateTable<SequenceTable>(options, EngineTable::SequenceTable);
    // Every table is needed: going on with a missing one would fail later, far from here.
    if (!st.conductorTable || !st.sequenceTable) return false;
    if (!initPool(st.pool)) return false;

    ConductorSet& set0 = st.conductorTable->sets[0];
    // A pool that runs out raises an exception. It is caught here because start reports failure by
    // null alone, with no message and no quit request.
    try {
        newTempoList(st.pool, set0.tempoList);
        newMeterList(st.pool, set0.meterList);
        newMeterList(st.pool, set0.initialMeterList);
    } catch (const MyException&) {
        return false;
    }
    // A plain pointer into the conductor table: it holds only while that set stays in place.
    st.currentMeterList = &set0.initialMeterList;
    resetTables(st);
    return true;
}

Engine::~Engine() {
    // The state is null when its own allocation failed. The pool is released here while the state
    // still exists; the tables go with the state afterwards.
    if (m_state) releasePool(m_state->pool);
}

bool Engine::readMidiFile(const FileRef& file) {
    // The kv:: is needed: inside a member function the plain name finds the members, which hide
    // the free functions.
    return kv::readMidiFile(*m_state, file);
}

bool Engine::readMidiFile(MidiByteStream& stream, const std::string& fileName) {
    return kv::readMidiFile(*m_state, stream, fileName);
}

bool Engine::songHasEvents() {
    auto holdsEvents = [](const TrackSlot& slot) {
        const EventCell* head = slot.used ? slot.head() : nullptr;
        // The first cell is enough to tell: a list that begins with its end marker holds nothing.
        return head != nullptr && status(head) != kStatusEndMarker;
    };
    for (const TrackSlot& slot : sequenceAt(*m_state, 0).tracks)
        if (holdsEvents(slot)) return true;
    // Events held by the conductor alone count too.
    return holdsEvents(conductorSet(*m_state, 0).events);
}

std::string Engine::songName() const {
    const std::string& name = m_state->sequenceTable->sequences[0].name;
    // The default name stands for no name, so a song whose own name equals it also gives an empty
    // string.
    return name == kDefaultSequenceName ? std::string() : name;
}

bool Engine::reshapeAndWriteMidiFile(FileHandle file, MidiLayout layout, bool syncToDisk) {
    return kv::reshapeAndWriteMidiFile(*m_state, file, layout == MidiLayout::Format0, syncToDisk);
}

// This and lastFailure return references into the state, so a caller that needs the values after
// another read or write must copy them.
const ConversionReport& Engine::lastReport() const { return m_state->report; }
const EngineFailure& Engine::lastFailure() const { return m_state->failure; }
bool Engine::quitRequested() const { return m_state->quitRequested; }
void Engine::requestQuit() { m_state->quitRequested = true; }
void Engine::clearQuitRequest() { m_state->quitRequested = false; }
void Engine::setQuitOnOutOfMemory(bool quit) { m_state->quitOnOutOfMemory = quit; }
bool Engine::emergencyReserveHeld() const { return m_state->emergencyReserve != nullptr; }
// Only the pointer is kept, so the flag must live until it is replaced here or the engine is gone.
void Engine::setStopFlag(const std::atomic<bool>* flag) { m_state->pool.stopFlag = flag; }
int Engine::poolChunkLimit() const { return m_state->pool.chunkLimit; }
EngineMessages& Engine::messages() { return *m_state; }
Song& Engine::song() { return *m_state; }

int engineAlert(EngineState& engine, std::int32_t context, const char* message, const char* caption,
                std::int32_t style) {
    // The cast picks the overload for EngineMessages. Without it the call would match this same
    // function and recurse without end.
    return engineAlert(static_cast<const EngineMessages&>(engine), context, message, caption, style);
}

bool Engine::reshapeAndWriteMidiBytes(MidiLayout layout, std::vector<std::uint8_t>& out) {
    return kv::reshapeAndWriteMidiBytes(*m_state, layout == MidiLayout::Format0, out);
}

EngineAlertSink Engine::setAlertSink(EngineAlertSink sink) { return std::exchange(m_state->alertSink, std::move(sink)); }

void Engine::allocateEmergencyReserve() {
    if (!m_state->emergencyReserve)
        m_state->emergencyReserve.reset(new (std::nothrow) char[kEmergencyReserveBytes]);
}

void Engine::setPoolChunkLimit(int limit) {
    // Below 0 becomes 0 and above kMaxChunks becomes kMaxChunks. Lowering the limit frees no chunk
    // here.
    m_state->pool.chunkLimit = limit < 0 ? 0 : (limit > kMaxChunks ? kMaxChunks : limit);
}

}  // namespace kv
