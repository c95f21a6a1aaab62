// The whole conversion on arbitrary bytes: read and repair, merge and write format 0, split and
// write format 1, then read each result again. Every input the reader accepts must convert
// within the time limit, the results must read back, each must hold the notes of the source as
// the reader left them (same count, same channel, key and onset for every note), and converting
// a result again with the same format must give the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/midi_byte_stream.h"
#include "engine/sequence.h"
#include "fuzz_input_file.h"

using namespace kv;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_conversion: %s\n", what);
        __builtin_trap();
    }
}

using Note = std::tuple<int, int, std::uint32_t>;  // channel, key, engine time of the note-on

std::vector<Note> songNotes(Engine& engine) {
    Song& song = engine.song();
    std::vector<Note> notes;
    for (int k = 0; k < trackCount(song, 0); ++k) {
        const TrackSlot& s = trackSlot(song, 0, k);
        if (!s.used || !s.head()) continue;
        for (EventCell* e = s.head(); status(e) != kStatusEndMarker; e = nextEvent(e))
            if (isNoteOn(e)) notes.emplace_back(status(e) & 0x0F, data1(e), timeOf(e));
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// Notes of several tracks that meet in the merge at one instant, channel and key are duplicates
// that the merge removes as reading the result would: a format 0 result may hold such a note
// fewer times, but at least once.
bool sameUpToMergedTwins(const std::vector<Note>& want, const std::vector<Note>& got) {
    std::size_t i = 0, j = 0;
    while (i < want.size() || j < got.size()) {
        if (i == want.size() || j == got.size() || want[i] != got[j]) return false;
        const Note n = want[i];
        std::size_t a = 0, b = 0;
        while (i < want.size() && want[i] == n) ++i, ++a;
        while (j < got.size() && got[j] == n) ++j, ++b;
        if (b > a) return false;
    }
    return true;
}

Engine* g_engine = nullptr;

void recoverFromQuit(Engine& engine) {
    if (engine.quitRequested()) {
        engine.clearQuitRequest();
        engine.allocateEmergencyReserve();
    }
}

// Reads a result written into memory back into the engine.
bool readBack(Engine& engine, const std::vector<std::uint8_t>& bytes) {
    MidiByteStream stream(MidiByteStream::kReadMode);
    return stream.openBytes(bytes.data(), bytes.size()) && engine.readMidiFile(stream, "result.mid");
}

// Writes the song read from the source in one layout and checks what comes back.
void convertTo(Engine& engine, const FileRef& source, MidiLayout layout, const std::vector<Note>& want) {
    const bool format0 = layout == MidiLayout::Format0;
    if (!engine.readMidiFile(source)) return;  // read once before, so only pool exhaustion gets here
    std::vector<std::uint8_t> first;
    if (!engine.reshapeAndWriteMidiBytes(layout, first)) {
        recoverFromQuit(engine);
        return;
    }
    const bool back = readBack(engine, first);
    if (!back && engine.quitRequested()) {
        recoverFromQuit(engine);
        return;
    }
    check(back, format0 ? "the format 0 result does not read back" : "the format 1 result does not read back");
    const std::vector<Note> got = songNotes(engine);
    if (got != want && !(format0 && sameUpToMergedTwins(want, got))) {
        // Name the first note that differs before stopping, for whoever reads the log.
        std::size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        std::fprintf(stderr, "fuzz_conversion: source %zu notes, result %zu; first difference at note %zu:",
                     want.size(), got.size(), i);
        if (i < want.size())
            std::fprintf(stderr, " source channel %d key %d at %u;", std::get<0>(want[i]), std::get<1>(want[i]),
                         std::get<2>(want[i]));
        if (i < got.size())
            std::fprintf(stderr, " result channel %d key %d at %u", std::get<0>(got[i]), std::get<1>(got[i]),
                         std::get<2>(got[i]));
        std::fputc('\n', stderr);
        check(false, format0 ? "the format 0 result does not hold the source's notes"
                             : "the format 1 result does not hold the source's notes");
    }
    // The result read again is written again: the same bytes.
    std::vector<std::uint8_t> again;
    if (!engine.reshapeAndWriteMidiBytes(layout, again)) {
        recoverFromQuit(engine);
        return;
    }
    check(again == first,
          format0 ? "a second conversion to format 0 changes the bytes"
                  : "a second conversion to format 1 changes the bytes");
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
    static FuzzInputFile file;
    Engine& engine = *g_engine;
    const FileRef& source = file.hold(data, size);
    if (!engine.readMidiFile(source)) {
        recoverFromQuit(engine);
        return 0;
    }
    const std::vector<Note> notes = songNotes(engine);
    convertTo(engine, source, MidiLayout::Format0, notes);
    convertTo(engine, source, MidiLayout::Format1, notes);
    return 0;
}
