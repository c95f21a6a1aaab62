/*
 * Wraps one engine so a run can check, read and write songs one file at a time. A read goes from
 * an opened source through an optional header probe into the engine, which keeps the song for the
 * writes that follow. Engine failures are turned into batch results here, and two pieces of state
 * carry over between calls: whether the last read reached the engine, and why the last write
 * failed. Repair lines are built from the engine's latest report, so they should be collected
 * before the next file is read.
 */
#include "batch/song_engine.h"

#include <cerrno>

#include "batch/safe_output.h"
#include "engine/midi_byte_stream.h"
#include "platform/file_access.h"
#include "platform/paths.h"

namespace kv {

namespace {

// The format keeps its default of -1, which tells the caller that no header was found.
SourceProbe Refused(FileResult result, Failure why = {}) {
    SourceProbe probe;
    probe.result = result;
    probe.failure = std::move(why);
    return probe;
}

}  // namespace

// The file opened here is closed on return, so a later Read by path opens the name afresh. To
// probe and read the same bytes, open a SourceFile and pass it to both.
SourceProbe ProbeSource(const std::filesystem::path& source) {
    SourceRefusal refusal;
    const std::optional<SourceFile> file = SourceFile::Open(source, &refusal);
    if (!file) return Refused(refusal.result, refusal.failure);
    return ProbeSource(*file);
}

SourceProbe ProbeSource(const SourceFile& source) {
    MidiByteStream stream(MidiByteStream::kReadMode);
    SourceProbe probe;
    // Refusing with a fresh probe drops anything the header check may have put in probe.format.
    if (!source.OpenStream(stream) || !probeMidiHeader(stream, &probe.format)) return Refused(FileResult::NotStandardMidi);
    // The format stays in the probe beside the refusal: a header declaring format 2 gives
    // UnsupportedFormat with format 2, which Read passes on as libraryCode.
    if (probe.format != 0 && probe.format != 1) probe.result = FileResult::UnsupportedFormat;
    return probe;
}

std::unique_ptr<SongEngine> SongEngine::Start(const EngineOptions& options) {
    std::unique_ptr<Engine> engine = Engine::start(options);
    if (!engine) return nullptr;
    // A song too big for memory fails alone; the run goes on with the next file.
    engine->setQuitOnOutOfMemory(false);
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SongEngine>(new SongEngine(std::move(engine)));
}

SongEngine::~SongEngine() = default;

FileResult SongEngine::Read(const std::filesystem::path& source, bool probeFirst, Failure* failure) {
    // Cleared before the open, since a refused source returns without getting to the other
    // overload, and RepairLines would then describe an earlier song.
    m_readReachedEngine = false;
    SourceRefusal refusal;
    const std::optional<SourceFile> file = SourceFile::Open(source, &refusal);
    if (!file) {
        if (failure) *failure = refusal.failure;
        return refusal.result;
    }
    return Read(*file, probeFirst, failure);
}

FileResult SongEngine::Read(const SourceFile& source, bool probeFirst, Failure* wanted) {
    Failure ignored;
    // Binding to a local when the caller passes null lets the code below assign without checking.
    Failure& failure = wanted ? *wanted : ignored;
    m_readReachedEngine = false;
    if (probeFirst) {
        const SourceProbe probe = ProbeSource(source);
        // Assigned even when the probe succeeds, which clears a cause left from an earlier file.
        // Without a probe, this overload leaves the caller's failure untouched.
        failure = probe.failure;
        if (probe.result == FileResult::UnsupportedFormat) failure.libraryCode = probe.format;
        if (probe.result != FileResult::Converted) return probe.result;
    }
    MidiByteStream stream(MidiByteStream::kReadMode);
    if (!source.OpenStream(stream)) return FileResult::UnreadableMidi;
    // Set before the read rather than after it, so a read that fails inside the engine still has
    // its repairs reported.
    m_readReachedEngine = true;
    if (!m_engine->readMidiFile(stream, source.name()))
        return RanOutOfMemory() ? FileResult::OutOfMemory : FileResult::UnreadableMidi;
    return m_engine->songHasEvents() ? FileResult::Converted : FileResult::EmptySong;
}

std::vector<std::string> SongEngine::RepairLines() const {
    if (!m_readReachedEngine) return {};
    const ConversionReport& report = m_engine->lastReport();
    std::vector<std::string> lines;
    // A zero count adds no line. A count of 1 takes the singular, as in "removed 1 note-off that
    // ended no note", and 3 gives "removed 3 note-offs that ended no note".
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
    // The number held is worked out from the other two: 5 declared with 2 missing prints that the
    // file holds 3.
    if (report.tracksMissing > 0)
        lines.push_back("the header declares " + std::to_string(report.tracksDeclared) + " tracks; the file holds " +
                        std::to_string(report.tracksDeclared - report.tracksMissing));
    if (!report.splitTrackName.empty())
        lines.push_back("the track name \"" + report.splitTrackName +
                        (report.splitTrackNameOnSong ? "\" is now the song's name"
                                                     : "\" is left out: the song has a name of its own"));
    // This is a track's number, not a count; zero adds no line.
    if (report.endsInsideTrack > 0)
        lines.push_back("the file ends inside track " + std::to_string(report.endsInsideTrack) + ": the rest is missing");
    return lines;
}

std::string SongEngine::SequenceName() {
    return m_engine->songName();
}

// Both results are cleared first, so a success never shows the failure of an earlier write.
bool SongEngine::Write(PendingOutput& pending, bool format0) {
    m_writeFailure = {};
    m_writeOutOfMemory = false;
    const FileHandle file = pending.handle();
    // Returns before the engine is called, so the song has not been reshaped.
    if (file == 0) {
        m_writeFailure = Failure::FromErrno(EBADF);
        return false;
    }
    const bool written =
        m_engine->reshapeAndWriteMidiFile(file, format0 ? MidiLayout::Format0 : MidiLayout::Format1);
    if (!written) NoteWriteFailure();
    return written;
}

bool SongEngine::Write(std::vector<std::uint8_t>& bytes, bool format0) {
    m_writeFailure = {};
    m_writeOutOfMemory = false;
    const bool written =
        m_engine->reshapeAndWriteMidiBytes(format0 ? MidiLayout::Format0 : MidiLayout::Format1, bytes);
    if (!written) NoteWriteFailure();
    return written;
}

// Sets at most one of the two results, as the engine gives a single cause. If neither is set, the
// song itself was refused.
void SongEngine::NoteWriteFailure() {
    const EngineFailure& why = m_engine->lastFailure();
    if (why.cause == EngineCause::FileFailed) m_writeFailure = why.file;
    m_writeOutOfMemory = RanOutOfMemory();
}

// Call it only after an engine call has failed, because it judges by the engine's last failure. It
// is more than a query: on a match it also takes the reserve back.
bool SongEngine::RanOutOfMemory() {
    if (m_engine->lastFailure().cause != EngineCause::OutOfMemory) return false;
    // The reserve went first; held again, the next file has it.
    m_engine->allocateEmergencyReserve();
    return true;
}

}  // namespace kv
