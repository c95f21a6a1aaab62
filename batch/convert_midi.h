#pragma once
// Converts a list of Standard MIDI Files into MIDI format 0 or 1, file by file, under a
// progress display that can be cancelled between files.
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "platform/progress.h"

class Engine;

// Runs over sources in order with options.processType 0 or 1. Asks before replacing the sources
// when results go to the source folder and overwrite them. Per-file failures are not shown;
// onFile hears of every file that was taken on.
BatchSummary ConvertListToMidi(Engine& engine, const std::vector<std::wstring>& sources, const BatchOptions& options,
                               ProgressHost& host, const FileOutcomeSink& onFile = {});
