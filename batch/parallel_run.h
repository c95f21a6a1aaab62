#pragma once
// Converts several sources at the same time, each worker with an engine (and a synthesiser)
// of its own, while the calling thread keeps the run's order: it commits results, reports
// them, shows the run's overall progress, asks its questions and decides when the run ends.
// Nothing but the calling thread touches the progress host or the report sink.
#include <functional>
#include <memory>
#include <string>

#include "batch/batch_run.h"
#include "batch/file_work.h"
#include "batch/source_feed.h"
#include "platform/progress.h"

namespace kv {

class SongEngine;

struct ParallelPlan {
    unsigned workers = 2;
    // Makes a worker's converter around the worker's own engine (on the calling thread).
    std::function<std::unique_ptr<FileConverter>(SongEngine& engine)> makeConverter;
    // The result's extension (audio), or empty when MIDI results keep their source's.
    std::string extension;
    // The overall progress display: its title, and whether its stop button asks
    // "Do you really want to cancel?" first (MIDI) or ends the run at once (audio).
    std::string title;
    bool askBeforeCancel = true;
    // How a stop ends the run: Cancelled or RenderStopped.
    RunEnd stopEnd = RunEnd::Cancelled;
    // Progress displays a conversion opens one after the other (render, then encoding);
    // 0 when it opens none.
    int displaysPerFile = 0;
};

BatchSummary RunInParallel(SongEngine& mainEngine, SourceFeed& sources, const BatchOptions& options,
                           ProgressHost& host, const FileOutcomeSink& onFile, const ParallelPlan& plan);

}  // namespace kv
