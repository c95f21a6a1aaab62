#pragma once
// Converts a list of Standard MIDI Files into MIDI format 0 or 1, file by file, under a
// progress display that can be cancelled between files.
#include <filesystem>
#include <vector>

#include "batch/batch_run.h"
#include "batch/output_format.h"
#include "platform/progress.h"

namespace kv {

class SongEngine;

// Runs over sources in order. Asks before replacing the sources when results go to the source
// folder and overwrite them. Per-file failures are not shown; onFile hears of every file that
// was taken on.
BatchSummary ConvertListToMidi(SongEngine& engine, OutputFormat format,
                               const std::vector<std::filesystem::path>& sources, const BatchOptions& options,
                               ProgressHost& host, const FileOutcomeSink& onFile = {});

}  // namespace kv
