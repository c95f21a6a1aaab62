#pragma once
// Converts a list of Standard MIDI Files into MIDI format 0 or 1 under a progress display that
// can be cancelled: one file after the other, or several at once with the same results.
#include <filesystem>
#include <vector>

#include "batch/batch_run.h"
#include "batch/output_format.h"
#include "batch/source_feed.h"
#include "platform/progress.h"

namespace kv {

class SongEngine;

// Runs over sources in order (options.jobs at a time). Asks before replacing the sources when
// results go to the source folder and overwrite them. Per-file failures are not shown; onFile
// hears of every file that was taken on, in the sources' order.
BatchSummary ConvertListToMidi(SongEngine& engine, OutputFormat format, SourceFeed& sources,
                               const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile = {});
BatchSummary ConvertListToMidi(SongEngine& engine, OutputFormat format,
                               const std::vector<std::filesystem::path>& sources, const BatchOptions& options,
                               ProgressHost& host, const FileOutcomeSink& onFile = {});

}  // namespace kv
