#pragma once
// The batch layer's only door into the MIDI engine: start and stop, read a source into the
// song, write the song out, and the engine's request to quit. Paths and results are the
// batch layer's own; the engine's file references stay behind this door.
#include <filesystem>
#include <memory>
#include <string>

#include "batch/batch_run.h"
#include "engine/engine.h"

namespace kv {

class SongEngine {
public:
    // Starts an engine of its own. Null when it cannot start (out of memory).
    static std::unique_ptr<SongEngine> Start(const EngineOptions& options = {});
    ~SongEngine();
    SongEngine(SongEngine&) = delete;
    SongEngine& operator=(SongEngine&) = delete;

    // Resolves the source (probing its header when asked) and reads it into the song.
    // Converted on success, otherwise why not; detail may get more.
    FileResult Read(const std::filesystem::path& source, bool probeFirst, std::string* detail);

    // Reshapes the song for the layout and writes it as the file name in folder (which must
    // exist). The song stays reshaped: the next write needs a fresh read. With syncToDisk the
    // data reaches the disk before the file is closed.
    bool Write(const std::filesystem::path& folder, const std::string& name, bool format0,
               bool syncToDisk = false);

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

    std::unique_ptr<Engine> m_engine;
};

}  // namespace kv
