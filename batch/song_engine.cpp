#include "batch/song_engine.h"

#include "engine/engine_errors.h"
#include "engine/engine_state.h"
#include "engine/instrument_names.h"
#include "engine/midi_byte_stream.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"
#include "engine/sequence.h"
#include "platform/paths.h"

namespace kv {

namespace {

// The writer refuses a song in which no track holds an event; say so instead of "not written".
bool SongHasEvents() {
    for (const TrackSlot& slot : sequenceAt(0).tracks) {
        if (!slot.used) continue;
        const EventCell* head = slot.head();
        if (head != nullptr && status(head) != kStatusEndMarker) return true;
    }
    return false;
}

bool RefFor(const std::filesystem::path& path, FileRef* ref) {
    return PlatformPathToFileRef(path.native(), ref) == kNoErr;
}

}  // namespace

std::unique_ptr<SongEngine> SongEngine::Start() {
    fillInstrumentNames();
    if (!startEngine()) return nullptr;
    return std::unique_ptr<SongEngine>(new SongEngine);
}

SongEngine::~SongEngine() { stopEngine(); }

FileResult SongEngine::Read(const std::filesystem::path& source, bool probeFirst, std::string* detail) const {
    FileRef ref;
    if (!RefFor(source, &ref)) return FileResult::SourceNotFound;
    if (probeFirst) {
        std::int32_t format = 0;
        if (!probeMidiHeader(ref, &format)) return FileResult::NotStandardMidi;
        if (format != 0 && format != 1) {
            if (detail) *detail = "format " + std::to_string(format);
            return FileResult::UnsupportedFormat;
        }
    }
    if (!readMidiFile(ref)) return FileResult::UnreadableMidi;
    return SongHasEvents() ? FileResult::Converted : FileResult::EmptySong;
}

bool SongEngine::Write(const std::filesystem::path& folder, const std::string& name, bool format0,
                       bool syncToDisk) const {
    FileRef ref;
    return RefFor(folder, &ref) && writeMidiFile(ref, name, format0, syncToDisk);
}

bool SongEngine::QuitRequested() const { return engineQuitRequested(); }

}  // namespace kv
