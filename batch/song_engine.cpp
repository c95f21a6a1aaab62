#include "batch/song_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Where the file system stops a read of the source: nullopt when it lets this process read it.
std::optional<SourceProbe> FileSystemRefusal(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return Refused(FileResult::SourceNotFound, FileCause::NotFound);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const FileCause cause = CauseOfErrno(errno);
        return Refused(cause == FileCause::NotFound ? FileResult::SourceNotFound : FileResult::SourceUnreadable,
                       cause);
    }
    // Only plain files can hold a header; opening a named pipe would wait for a writer forever.
    if (!S_ISREG(st.st_mode)) return Refused(FileResult::NotStandardMidi, FileCause::NotAFile);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return Refused(FileResult::SourceUnreadable, CauseOfErrno(errno));
    ::close(fd);
    return std::nullopt;
}

}  // namespace

SourceProbe ProbeSource(const std::filesystem::path& source) {
    if (std::optional<SourceProbe> refused = FileSystemRefusal(source.native())) return *refused;
    FileRef ref;
    if (!RefFor(source, &ref)) return Refused(FileResult::SourceNotFound, FileCause::NotFound);
    SourceProbe probe;
    if (!probeMidiHeader(ref, &probe.format)) return Refused(FileResult::NotStandardMidi);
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
                            FileCause* wantedCause) {
    FileCause ignored = FileCause::None;
    FileCause* cause = wantedCause ? wantedCause : &ignored;
    if (probeFirst) {
        const SourceProbe probe = ProbeSource(source);
        *cause = probe.cause;
        if (probe.result == FileResult::UnsupportedFormat && detail) *detail = "format " + std::to_string(probe.format);
        if (probe.result != FileResult::Converted) return probe.result;
    } else if (std::optional<SourceProbe> refused = FileSystemRefusal(source.native())) {
        *cause = refused->cause;
        return refused->result;
    }
    FileRef ref;
    if (!RefFor(source, &ref)) {
        *cause = FileCause::NotFound;
        return FileResult::SourceNotFound;
    }
    if (!m_engine->readMidiFile(ref)) return TookOutOfMemory() ? FileResult::OutOfMemory : FileResult::UnreadableMidi;
    return m_engine->songHasEvents() ? FileResult::Converted : FileResult::EmptySong;
}

std::vector<std::string> SongEngine::RepairLines() const {
    const ConversionReport& report = m_engine->lastReport();
    std::vector<std::string> lines;
    auto add = [&lines](std::size_t n, const char* what, const char* one, const char* many) {
        if (n > 0) lines.push_back(std::string(what) + " " + std::to_string(n) + " " + (n == 1 ? one : many));
    };
    add(report.hangingNotesClosed, "closed", "hanging note (it had no note-off)", "hanging notes (they had no note-off)");
    add(report.orphanNoteOffsRemoved, "removed", "note-off that ended no note", "note-offs that ended no note");
    add(report.duplicatesRemoved, "removed", "duplicate sent twice at one instant", "duplicates sent twice at one instant");
    add(report.sysExLeftOut, "left out", "system exclusive message with data bytes above 7F",
        "system exclusive messages with data bytes above 7F");
    add(report.eventsCutOff, "left out", "event cut off by the end of its track", "events cut off by the end of their tracks");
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

bool SongEngine::TookOutOfMemory() {
    // The reserve goes first when memory runs out; held again, the next file has it.
    if (m_engine->emergencyReserveHeld()) return false;
    m_engine->allocateEmergencyReserve();
    return true;
}

}  // namespace kv
