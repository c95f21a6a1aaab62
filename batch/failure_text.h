#pragma once
// A file's failure in words, in one place: what became of the file, the system's cause behind it,
// and the engine's cause. The window's summary, the command line's lines and the JSON report all
// say a failure the way these do. (DescribeFileResult and FileResultKey, declared with FileResult,
// are here too.)
#include <string>

#include "audio/audio_file_result.h"
#include "batch/batch_run.h"
#include "engine/engine_alert.h"

namespace kv {

// The system's cause in plain words is CauseText (audio/audio_file_result.h): the audio layer
// words its own failures with it too.

// Why a file was not converted, in plain words: the system's cause when there is one, and the
// path a result could not be written to. The window's summary and the command line's per-file
// lines both say it this way.
std::string ReasonText(const FileOutcome& outcome);

// How a run ended, apart from any file's failure: the command line's closing line and the
// window's heading. Null for an end without words of its own (completed, declined).
struct RunEndWords {
    const char* line;
    const char* heading;
};
RunEndWords RunEndText(RunEnd end);

// The reason of a file the run never reached, and of one whose encoding the user cancelled.
inline constexpr char kNotReachedReason[] = "the run ended before it was done";
inline constexpr char kCancelledReason[] = "the run was cancelled";

// An engine message in the words of the summary: the engine's cause in plain words, or the text
// as it is (Mac Roman, as the engine holds it, comes out as UTF-8) for a message without one.
std::string PlainEngineMessage(const EngineAlert& alert);

}  // namespace kv
