// The Standard MIDI File reader on arbitrary bytes. After every read the song must be
// navigable: each used track ends in an end marker, its events are in time order within the
// engine's time range, and every text and system exclusive payload ends inside its event.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/engine.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"
#include "engine/midi_byte_stream.h"

using namespace kv;

namespace {

// One engine for the whole run, as a program keeps it.
Engine* g_engine = nullptr;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Cells of the event at head, up to the next header.
std::size_t cellsOf(EventCell* head, EventCell* next) {
    std::size_t n = 0;
    for (EventCell* p = head; p != next; p = nextCell(p)) {
        check(status(p) != kStatusForwardLink && status(p) != kStatusBackLink);
        ++n;
    }
    return n;
}

// Payload byte i of an event lies in its head (i < 2) or in continuation cell 1 + (i - 2) / 6.
bool payloadEndsInside(EventCell* head, std::size_t cells, std::uint8_t end) {
    PayloadReader r(head);
    const std::size_t bytes = 2 + (cells - 1) * 6;
    for (std::size_t i = 0; i < bytes; ++i)
        if (r.next() == end) return true;
    return false;
}

void checkList(EventCell* first, std::size_t limit) {
    std::uint32_t last = 0;
    std::size_t steps = 0;
    for (EventCell* e = first; status(e) != kStatusEndMarker;) {
        check(isEventHeader(status(e)));
        check(++steps <= limit);
        check(timeOf(e) >= last);
        check(timeOf(e) < kSongStart + kEndOfTime);
        last = timeOf(e);
        EventCell* next = nextEvent(e);
        const std::size_t cells = cellsOf(e, next);
        if (status(e) == kStatusSysEx) check(payloadEndsInside(e, cells, 0xF7));
        if (status(e) == kStatusText) check(payloadEndsInside(e, cells, 0));
        if (status(e) < kStatusSysEx) check(cells == 1);
        e = next;
    }
}

void checkSong(Song& song) {
    // The pool holds at most this many cells, so a longer walk is a loop.
    const std::size_t limit = std::size_t(poolChunkCount(song.pool)) * kChunkBlocks * kEventCellsPerBlock;
    for (int k = 0; k < trackCount(song, 0); ++k) {
        const TrackSlot& s = trackSlot(song, 0, k);
        if (!s.used) continue;
        check(s.channel <= kSeveralChannels);
        checkList(s.head(), limit);
    }
    for (EventCell* e = conductorSet(song, 0).tempoList.head(); status(e) != kStatusEndMarker; e = nextCell(e)) {
        check(status(e) == kStatusTempo);
        check(tempoOf(e) >= 100 && tempoOf(e) <= 99999);
    }
    check(freeChainIsWellFormed(song.pool));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const std::unique_ptr<Engine> engine = Engine::start();
    if (!engine) __builtin_trap();
    engine->setAlertSink([](const std::string&, std::int32_t) { return -1; });
    g_engine = engine.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Engine& engine = *g_engine;
    // As a source is read: its bytes held in memory.
    MidiByteStream stream(MidiByteStream::kReadMode);
    if (!stream.openBytes(data, size)) __builtin_trap();
    const bool ok = engine.readMidiFile(stream, "/fuzz/input.mid");
    if (ok || !engine.quitRequested()) checkSong(engine.song());
    if (engine.quitRequested()) {
        engine.clearQuitRequest();
        engine.allocateEmergencyReserve();
    }
    return 0;
}
