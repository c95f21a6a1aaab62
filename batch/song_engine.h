#pragma once
// The batch layer's only door into the MIDI engine: start and stop, read a source into the
// song, write the song out, and the engine's request to quit. Paths and results are the
// batch layer's own; the engine's file references stay behind this door.
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/source_file.h"
#include "engine/engine.h"

namespace kv {

class PendingOutput;

// What a look at a source found before it is read.
struct SourceProbe {
    // Converted: a Standard MIDI File of a format the engine reads (0 or 1). Otherwise
    // SourceNotFound, SourceUnreadable, NotStandardMidi or UnsupportedFormat.
    FileResult result = FileResult::Converted;
    Failure failure;  // the system's cause of a source that could not be opened
    // The declared format, once a header was found.
    std::int32_t format = -1;
};

// Looks at the source: it must be a plain file that this process may read, with a header the
// engine takes. A named pipe is opened without waiting for a writer and never read.
SourceProbe ProbeSource(const std::filesystem::path& source);
// The header of a source opened already.
SourceProbe ProbeSource(const SourceFile& source);

class SongEngine {
public:
    // Starts an engine of its own. Null when it cannot start (out of memory).
    static std::unique_ptr<SongEngine> Start(const EngineOptions& options = {});
    ~SongEngine();
    SongEngine(SongEngine&) = delete;
    SongEngine& operator=(SongEngine&) = delete;

    // Resolves the source (probing its header when asked) and reads it into the song.
    // Converted on success, otherwise why not. *failure, when given, gets the system's cause of
    // a source that could not be read, or the declared format of one that is not supported
    // ("format 2").
    FileResult Read(const std::filesystem::path& source, bool probeFirst, Failure* failure = nullptr);
    // The same for a source opened already: the probe and the read see its bytes.
    FileResult Read(const SourceFile& source, bool probeFirst, Failure* failure = nullptr);

    // Reshapes the song for the layout and writes it into the pending result's own open file;
    // it is synced later, by its owner. The song stays reshaped: the next write needs a fresh read.
    bool Write(PendingOutput& pending, bool format0);
    // The same into memory: bytes holds the whole file afterwards.
    bool Write(std::vector<std::uint8_t>& bytes, bool format0);
    // After a failed Write: the system's cause of the file operation that failed; none when
    // none did (the song itself was refused).
    const Failure& LastWriteFailure() const { return m_writeFailure; }
    // After a failed Write: the song needed more memory than there is.
    bool LastWriteRanOutOfMemory() const { return m_writeOutOfMemory; }

    // What the last read and write repaired in the song or could not keep, one plain line each
    // ("closed 2 hanging notes (they had no note-off)"); empty when nothing changed, and when the
    // last Read never reached the song (the engine still holds an earlier file's account then).
    std::vector<std::string> RepairLines() const;

    // The song's sequence name as its source spells it (the file's own bytes); empty when the
    // source names none.
    std::string SequenceName();

    // Where the engine's messages go; an empty sink sends them to standard error.
    EngineAlertSink SetAlertSink(EngineAlertSink sink) { return m_engine->setAlertSink(std::move(sink)); }
    // Set once the engine ran out of memory and asked the program to quit.
    bool QuitRequested() const { return m_engine->quitRequested(); }
    void ClearQuitRequest() { m_engine->clearQuitRequest(); }
    // The engine itself, for tests and benchmarks.
    Engine& engine() { return *m_engine; }

private:
    explicit SongEngine(std::unique_ptr<Engine> engine) : m_engine(std::move(engine)) {}

    // True when the engine's last call ran out of memory; holds the engine's reserve again.
    bool RanOutOfMemory();
    // After a failed write: what the engine said about it.
    void NoteWriteFailure();

    std::unique_ptr<Engine> m_engine;
    Failure m_writeFailure;
    bool m_writeOutOfMemory = false;
    // The last Read handed its bytes to the engine, so the engine's account is about that file.
    bool m_readReachedEngine = false;
};

}  // namespace kv
