#pragma once
// The batch layer's only door into the MIDI engine: start and stop, read a source into the
// song, write the song out, and the engine's request to quit. Paths and results are the
// batch layer's own; the engine's file references stay behind this door.
#include <filesystem>
#include <memory>
#include <string>

#include "batch/batch_run.h"

namespace kv {

class SongEngine {
public:
    // Starts the engine with its instrument names. Null when it cannot start (out of memory).
    static std::unique_ptr<SongEngine> Start();
    ~SongEngine();
    SongEngine(const SongEngine&) = delete;
    SongEngine& operator=(const SongEngine&) = delete;

    // Resolves the source (probing its header when asked) and reads it into the song.
    // Converted on success, otherwise why not; detail may get more.
    FileResult Read(const std::filesystem::path& source, bool probeFirst, std::string* detail) const;

    // Writes the song as the file name in folder (which must exist). With syncToDisk the data
    // reaches the disk before the file is closed.
    bool Write(const std::filesystem::path& folder, const std::string& name, bool format0,
               bool syncToDisk = false) const;

    // Set once the engine ran out of memory and asked the program to quit.
    bool QuitRequested() const;

private:
    SongEngine() = default;
};

}  // namespace kv
