#include "engine/engine.h"

#include <new>
#include <utility>

#include "engine/engine_errors.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"

namespace kv {

namespace {

template <class T>
std::unique_ptr<T> allocateTable(const EngineOptions& options, EngineTable which) {
    if (options.failTable == which) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

std::unique_ptr<SequenceRefEntry[]> allocateRefBlock(const EngineOptions& options) {
    if (options.failTable == EngineTable::ReferenceTable) return nullptr;
    return std::unique_ptr<SequenceRefEntry[]>(new (std::nothrow) SequenceRefEntry[kSequenceRefEntries]{});
}

}  // namespace

std::unique_ptr<Engine> Engine::start(const EngineOptions& options) {
    std::unique_ptr<Engine> engine(new (std::nothrow) Engine);
    if (!engine || !engine->setUp(options)) return nullptr;
    return engine;
}

bool Engine::setUp(const EngineOptions& options) {
    EngineState& st = m_state;
    EngineBinding bound(st);
    allocateEmergencyReserve();
    setPoolChunkLimit(options.poolChunkLimit);
    st.conductorTable = allocateTable<ConductorTable>(options, EngineTable::ConductorTable);
    st.sequenceTable = allocateTable<SequenceTable>(options, EngineTable::SequenceTable);
    st.referenceBlock = allocateRefBlock(options);
    // Every table is needed: going on with a missing one would fail later, far from here.
    if (!st.conductorTable || !st.sequenceTable || !st.referenceBlock) return false;
    st.referenceTable = st.referenceBlock.get() + 1;
    if (!initPool()) return false;

    ConductorSet& set0 = st.conductorTable->sets[0];
    try {
        newTempoList(set0.tempoList);
        newMeterList(set0.meterList);
        newMeterList(set0.initialMeterList);
    } catch (const MyException&) {
        return false;
    }
    st.currentMeterList = &set0.initialMeterList;
    resetTables();
    for (int i = -1; i < kSequenceRefEntries - 1; ++i) st.referenceTable[i].transpose = 0;
    return true;
}

Engine::~Engine() {
    EngineBinding bound(m_state);
    releasePool();
}

bool Engine::readMidiFile(const FileRef& file) {
    EngineBinding bound(m_state);
    return kv::readMidiFile(m_state, file);
}

bool Engine::readMidiFile(MidiByteStream& stream, const std::string& fileName) {
    EngineBinding bound(m_state);
    return kv::readMidiFile(m_state, stream, fileName);
}

bool Engine::songHasEvents() {
    EngineBinding bound(m_state);
    auto holdsEvents = [](const TrackSlot& slot) {
        const EventCell* head = slot.used ? slot.head() : nullptr;
        return head != nullptr && status(head) != kStatusEndMarker;
    };
    for (const TrackSlot& slot : sequenceAt(0).tracks)
        if (holdsEvents(slot)) return true;
    return holdsEvents(conductorSet(0).events);
}

bool Engine::reshapeAndWriteMidiFile(const FileRef& folder, const PlatformString& name, MidiLayout layout,
                                     bool syncToDisk) {
    EngineBinding bound(m_state);
    return kv::reshapeAndWriteMidiFile(m_state, folder, name, layout == MidiLayout::Format0, syncToDisk);
}

bool Engine::reshapeAndWriteMidiFile(FileHandle file, MidiLayout layout, bool syncToDisk) {
    EngineBinding bound(m_state);
    return kv::reshapeAndWriteMidiFile(m_state, file, layout == MidiLayout::Format0, syncToDisk);
}

bool Engine::reshapeAndWriteMidiBytes(MidiLayout layout, std::vector<std::uint8_t>& out) {
    EngineBinding bound(m_state);
    return kv::reshapeAndWriteMidiBytes(m_state, layout == MidiLayout::Format0, out);
}

EngineAlertSink Engine::setAlertSink(EngineAlertSink sink) { return std::exchange(m_state.alertSink, std::move(sink)); }

void Engine::allocateEmergencyReserve() {
    if (!m_state.emergencyReserve)
        m_state.emergencyReserve.reset(new (std::nothrow) char[kEmergencyReserveBytes]);
}

void Engine::setPoolChunkLimit(int limit) {
    m_state.pool.chunkLimit = limit < 0 ? 0 : (limit > kMaxChunks ? kMaxChunks : limit);
}

}  // namespace kv
