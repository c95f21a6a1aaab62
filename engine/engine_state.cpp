#include "engine/engine_state.h"

#include <chrono>
#include <new>

#include "engine/engine_errors.h"

EngineState gEngineState;
EngineState* gEngine = nullptr;
SequenceTable* gSequenceTable = nullptr;
ConductorTable* gConductorTable = nullptr;
SequenceRefEntry* gReferenceTable = nullptr;
std::int32_t gInitialTempo = kDefaultTempo;
std::int32_t gAlertContext = 0;
const char* gAlertCaption = nullptr;

namespace {

EngineTable g_failTable = EngineTable::none;
bool g_running = false;

template <class T>
std::unique_ptr<T> allocateTable(EngineTable which) {
    if (g_failTable == which) return nullptr;
    return std::unique_ptr<T>(new (std::nothrow) T{});
}

std::unique_ptr<SequenceRefEntry[]> allocateRefBlock() {
    if (g_failTable == EngineTable::referenceTable) return nullptr;
    return std::unique_ptr<SequenceRefEntry[]>(new (std::nothrow) SequenceRefEntry[kSequenceRefEntries]{});
}

void setDefaults(EngineState& st) {
    st.rawLoad = 0;
    st.tempoOffset = 0;
    for (auto& m : st.channelMute) m = 0;
    st.currentTrackIndex = 0;
    st.currentSequenceIndex = 0;
    st.busy = 1;
    st.currentMeterList = nullptr;
    st.severalMeters = 0;
    for (auto& t : st.noTranspose) t = 0;
    st.tempoChanges = 0;
}

void clearGlobals() {
    gSequenceTable = nullptr;
    gConductorTable = nullptr;
    gReferenceTable = nullptr;
}

}  // namespace

std::uint32_t engineUpTimeMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool startEngine() {
    gEngine = &gEngineState;
    EngineState& st = gEngineState;
    g_running = false;
    clearGlobals();
    setDefaults(st);

    bool ok = true;
    st.conductorTable = allocateTable<ConductorTable>(EngineTable::conductorTable);
    st.sequenceTable = allocateTable<SequenceTable>(EngineTable::sequenceTable);
    st.referenceBlock = allocateRefBlock();
    st.referenceTable = st.referenceBlock ? st.referenceBlock.get() + 1 : nullptr;
    // Every table is needed: going on with a missing one would fail later, far from here.
    if (!st.conductorTable || !st.sequenceTable || !st.referenceBlock) ok = false;
    if (ok && !initPool()) ok = false;

    st.startTime = engineUpTimeMs();
    if (!ok) return false;

    ConductorSet& set0 = st.conductorTable->sets[0];
    try {
        newTempoList(set0.tempoList);
        newMeterList(set0.meterList);
        newMeterList(set0.initialMeterList);
    } catch (const MyException&) {
        return false;
    }
    st.currentMeterList = &set0.initialMeterList;

    gSequenceTable = st.sequenceTable.get();
    gReferenceTable = st.referenceTable;
    gConductorTable = st.conductorTable.get();

    resetTables();
    for (int i = -1; i < kSequenceRefEntries - 1; ++i) gReferenceTable[i].transpose = 0;
    g_running = true;
    return true;
}

void stopEngine() {
    EngineState& st = gEngineState;
    st.conductorTable.reset();
    st.referenceBlock.reset();
    st.referenceTable = nullptr;
    st.sequenceTable.reset();
    st.currentMeterList = nullptr;
    releasePool();
    clearGlobals();
    gEngine = nullptr;
    g_running = false;
}

bool engineRunning() { return g_running; }

void failEngineTableAllocation(EngineTable table) { g_failTable = table; }
