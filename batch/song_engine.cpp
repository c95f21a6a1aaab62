#include "batch/song_engine.h"

#include "engine/midi_byte_stream.h"
#include "engine/sequence.h"
#include "platform/paths.h"

namespace kv {

namespace {

bool RefFor(const std::filesystem::path& path, FileRef* ref) {
    return PlatformPathToFileRef(path.native(), ref) == kNoErr;
}

}  // namespace

std::unique_ptr<SongEngine> SongEngine::Start(const EngineOptions& options) {
    std::unique_ptr<Engine> engine = Engine::start(options);
    if (!engine) return nullptr;
    return std::unique_ptr<SongEngine>(new SongEngine(std::move(engine)));
}

SongEngine::~SongEngine() = default;

FileResult SongEngine::Read(const std::filesystem::path& source, bool probeFirst, std::string* detail) {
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
    if (!m_engine->readMidiFile(ref)) return FileResult::UnreadableMidi;
    return m_engine->songHasEvents() ? FileResult::Converted : FileResult::EmptySong;
}

std::string SongEngine::SequenceName() {
    const EngineBinding bound = m_engine->binding();
    const std::string name(sequenceAt(0).name);
    return name == kDefaultSequenceName ? std::string() : name;
}

bool SongEngine::Write(const std::filesystem::path& folder, const std::string& name, bool format0,
                       bool syncToDisk) {
    FileRef ref;
    return RefFor(folder, &ref) &&
           m_engine->reshapeAndWriteMidiFile(ref, name, format0 ? MidiLayout::format0 : MidiLayout::format1,
                                             syncToDisk);
}

}  // namespace kv
