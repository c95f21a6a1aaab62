#include "batch/song_engine.h"

#include <cerrno>

#include "batch/safe_output.h"
#include "engine/midi_byte_stream.h"
#include "engine/sequence.h"
#include "platform/file_access.h"
#include "platform/paths.h"

namespace kv {

namespace {

bool RefFor(const std::filesystem::path& path, FileRef* ref) {
    return PlatformPathToFileRef(path.native(), ref) == kNoErr;
}

SourceProbe Refused(FileResult result, FileCause cause = FileCause::None) {
    SourceProbe probe;
    probe.result = result;
    probe.cause = cause;
    return probe;
}

}  // namespace

SourceProbe ProbeSource(const std::filesystem::path& source) {
    SourceRefusal refusal;
    const std::optional<SourceFile> file = SourceFile::Open(source, &refusal);
    if (!file) return Refused(refusal.result, refusal.cause);
    return ProbeSource(*file);
}

SourceProbe ProbeSource(const SourceFile& source) {
    MidiByteStream stream(MidiByteStream::kReadMode);
    SourceProbe probe;
    if (!source.OpenStream(stream) || !probeMidiHeader(stream, &probe.format)) return Refused(FileResult::NotStandardMidi);
    if (probe.format != 0 && probe.format != 1) probe.result = FileResult::UnsupportedFormat;
    return probe;
}

std::unique_ptr<SongEngine> SongEngine::Start(const EngineOptions& options) {
    std::unique_ptr<Engine> engine = Engine::start(options);
    if (!engine) return nullptr;
    // A song too big for memory fails alone; the run goes on with the next file.
    engine->setQuitOnOutOfMemory(false);
    return std::unique_ptr<SongEngine>(new SongEngine(std::move(engine)));
}

SongEngine::~SongEngine() = default;

FileResult SongEngine::Read(const std::filesystem::path& source, bool probeFirst, std::string* detail,
                            FileCause* cause) {
    m_readReachedEngine = false;
    SourceRefusal refusal;
    const std::optional<SourceFile> file = SourceFile::Open(source, &refusal);
    if (!file) {
        if (cause) *cause = refusal.cause;
        return refusal.result;
    }
    return Read(*file, probeFirst, detail, cause);
}

FileResult SongEngine::Read(const SourceFile& source, bool probeFirst, std::string* detail, FileCause* wantedCause) {
    FileCause ignored = FileCause::None;
    FileCause* cause = wantedCause ? wantedCause : &ignored;
    m_readReachedEngine = false;
    if (probeFirst) {
        const SourceProbe probe = ProbeSource(source);
        *cause = probe.cause;
        if (probe.result == FileResult::UnsupportedFormat && detail) *detail = "format " + std::to_string(probe.format);
        if (probe.result != FileResult::Converted) return probe.result;
    }
    MidiByteStream stream(MidiByteStream::kReadMode);
    if (!source.OpenStream(stream)) return FileResult::UnreadableMidi;
    m_readReachedEngine = true;
    if (!m_engine->readMidiFile(stream, source.name()))
        return TookOutOfMemory() ? FileResult::OutOfMemory : FileResult::UnreadableMidi;
    return m_engine->songHasEvents() ? FileResult::Converted : FileResult::EmptySong;
}

std::vector<std::string> SongEngine::RepairLines() const {
    if (!m_readReachedEngine) return {};
    const ConversionReport& report = m_engine->lastReport();
    std::vector<std::string> lines;
    auto add = [&lines](std::size_t n, const char* what, const char* one, const char* many) {
        if (n > 0) lines.push_back(std::string(what) + " " + std::to_string(n) + " " + (n == 1 ? one : many));
    };
    add(report.restruckNotesEnded, "ended", "note where its key was struck again", "notes where their key was struck again");
    add(report.doubledNotesMerged, "merged", "doubled note (its key struck twice at one instant)",
        "doubled notes (their key struck twice at one instant)");
    add(report.hangingNotesClosed, "closed", "hanging note (it had no note-off)", "hanging notes (they had no note-off)");
    add(report.orphanNoteOffsRemoved, "removed", "note-off that ended no note", "note-offs that ended no note");
    add(report.duplicatesRemoved, "removed", "duplicate sent twice at one instant", "duplicates sent twice at one instant");
    add(report.sysExLeftOut, "left out", "system exclusive message with data bytes above 7F",
        "system exclusive messages with data bytes above 7F");
    add(report.eventsCutOff, "left out", "event cut off by the end of its track", "events cut off by the end of their tracks");
    add(report.sysExClosed, "closed", "system exclusive message cut off by the end of its track (with F7)",
        "system exclusive messages cut off by the end of their tracks (with F7)");
    add(report.chunksSkipped, "skipped", "chunk of an unknown type", "chunks of unknown types");
    if (report.tracksMissing > 0)
        lines.push_back("the header declares " + std::to_string(report.tracksDeclared) + " tracks; the file holds " +
                        std::to_string(report.tracksDeclared - report.tracksMissing));
    if (!report.splitTrackName.empty())
        lines.push_back("the track name \"" + report.splitTrackName +
                        (report.splitTrackNameOnSong ? "\" is now the song's name"
                                                     : "\" is left out: the song has a name of its own"));
    if (report.endsInsideTrack > 0)
        lines.push_back("the file ends inside track " + std::to_string(report.endsInsideTrack) + ": the rest is missing");
    return lines;
}

std::string SongEngine::SequenceName() {
    const EngineBinding bound = m_engine->binding();
    const std::string name(sequenceAt(0).name);
    return name == kDefaultSequenceName ? std::string() : name;
}

bool SongEngine::Write(const std::filesystem::path& folder, const std::string& name, bool format0,
                       bool syncToDisk) {
    m_writeError = 0;
    FileRef ref;
    if (!RefFor(folder, &ref)) {
        m_writeError = ENOENT;
        return false;
    }
    ClearLastFileError();
    const bool written =
        m_engine->reshapeAndWriteMidiFile(ref, name, format0 ? MidiLayout::Format0 : MidiLayout::Format1, syncToDisk);
    if (!written) m_writeError = LastFileError();
    m_writeOutOfMemory = !written && TookOutOfMemory();
    return written;
}

bool SongEngine::Write(PendingOutput& pending, bool format0) {
    m_writeError = 0;
    m_writeOutOfMemory = false;
    const FileHandle file = pending.handle();
    if (file == 0) {
        m_writeError = EBADF;
        return false;
    }
    ClearLastFileError();
    const bool written =
        m_engine->reshapeAndWriteMidiFile(file, format0 ? MidiLayout::Format0 : MidiLayout::Format1);
    if (!written) m_writeError = LastFileError();
    m_writeOutOfMemory = !written && TookOutOfMemory();
    return written;
}

bool SongEngine::Write(std::vector<std::uint8_t>& bytes, bool format0) {
    m_writeError = 0;
    ClearLastFileError();
    const bool written =
        m_engine->reshapeAndWriteMidiBytes(format0 ? MidiLayout::Format0 : MidiLayout::Format1, bytes);
    if (!written) m_writeError = LastFileError();
    m_writeOutOfMemory = !written && TookOutOfMemory();
    return written;
}

bool SongEngine::TookOutOfMemory() {
    // The reserve goes first when memory runs out; held again, the next file has it.
    if (m_engine->emergencyReserveHeld()) return false;
    m_engine->allocateEmergencyReserve();
    return true;
}

}  // namespace kv
