// The whole conversion on arbitrary bytes: read and repair, merge and write format 0, split and
// write format 1, then read each result again. Every input the reader accepts must convert
// within the time limit, the results must read back, and each must hold the notes of the source
// as the reader left them (same count, same channel, key and onset for every note).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <memory>

#include "engine/engine.h"
#include "engine/event_pool.h"
#include "engine/sequence.h"
#include "fuzz_input_file.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_conversion: %s\n", what);
        __builtin_trap();
    }
}

using Note = std::tuple<int, int, std::uint32_t>;  // channel, key, engine time of the note-on

Engine* g_engine = nullptr;

std::vector<Note> songNotes() {
    const EngineBinding bound = g_engine->binding();
    std::vector<Note> notes;
    for (int k = 0; k < trackCount(0); ++k) {
        const TrackSlot& s = trackSlot(0, k);
        if (!s.used) continue;
        for (EventCell* e = s.head(); status(e) != kStatusEndMarker; e = nextEvent(e))
            if (isNoteOn(e)) notes.emplace_back(status(e) & 0x0F, data1(e), timeOf(e));
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// Notes of several tracks that meet in the merge at one instant, channel and key are duplicates
// that reading the result repairs away: a format 0 result may hold such a note fewer times, but
// at least once.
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

// One folder for the results, removed when the fuzzer ends.
struct ResultFolder {
    std::string path;
    FileRef ref;
    ResultFolder() {
        char name[] = "/tmp/kv-fuzz-conversion-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        path = name;
        if (PlatformPathToFileRef(path, &ref) != kNoErr) std::abort();
    }
    ~ResultFolder() {
        for (const char* f : {"/format0.mid", "/format1.mid"}) ::unlink((path + f).c_str());
        ::rmdir(path.c_str());
    }
    FileRef file(const char* name) const {
        FileRef r;
        if (FileRefInFolder(ref, name, &r) != kNoErr) std::abort();
        return r;
    }
};

ResultFolder* gFolder = nullptr;

void recoverFromQuit() {
    if (g_engine->quitRequested()) {
        g_engine->clearQuitRequest();
        g_engine->allocateEmergencyReserve();
    }
}

// Writes the song read from the source in one format and checks what comes back.
void convertTo(const FileRef& source, bool format0, const std::vector<Note>& want) {
    const char* name = format0 ? "format0.mid" : "format1.mid";
    Engine& engine = *g_engine;
    if (!engine.readMidiFile(source)) return;  // read once before, so only pool exhaustion gets here
    if (!engine.reshapeAndWriteMidiFile(gFolder->ref, name, format0 ? MidiLayout::format0 : MidiLayout::format1)) {
        recoverFromQuit();
        return;
    }
    const bool back = engine.readMidiFile(gFolder->file(name));
    if (!back && engine.quitRequested()) {
        recoverFromQuit();
        return;
    }
    check(back, format0 ? "the format 0 result does not read back" : "the format 1 result does not read back");
    const std::vector<Note> got = songNotes();
    if (got == want || (format0 && sameUpToMergedTwins(want, got))) return;
    // Name the first note that differs before stopping, for whoever reads the log.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    std::fprintf(stderr, "fuzz_conversion: source %zu notes, result %zu; first difference at note %zu:", want.size(),
                 got.size(), i);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const std::unique_ptr<Engine> engine = Engine::start();
    if (!engine) __builtin_trap();
    engine->setAlertSink([](const std::string&, std::int32_t) { return -1; });
    g_engine = engine.get();
    static ResultFolder folder;
    gFolder = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzInputFile file;
    const FileRef& source = file.hold(data, size);
    if (!g_engine->readMidiFile(source)) {
        recoverFromQuit();
        return 0;
    }
    const std::vector<Note> notes = songNotes();
    convertTo(source, true, notes);
    convertTo(source, false, notes);
    return 0;
}
