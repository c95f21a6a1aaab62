#pragma once
// The engine's one way of showing a message, and the causes its calls fail for. The engine
// never talks to a window itself: the application installs a sink on its engine (its alert
// boxes); without one, messages go to standard error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/standard_alerts.h"

namespace kv {

// Style bits that make a message a question (OK/Cancel, Yes/No, Yes/No/Cancel): the standard
// alerts' button sets.
constexpr std::int32_t kEngineAlertQuestionMask = std::int32_t(kAlertButtonSets);

constexpr bool engineAlertIsQuestion(std::int32_t style) {
    return (style & kEngineAlertQuestionMask) != 0;
}

// Why an engine call failed, or what one of its messages is about.
enum class EngineCause {
    None,                // it did not fail; a message without a cause of its own
    Stopped,             // the stop flag was set: the call gave up without a message
    OutOfMemory,         // the song needs more memory than there is ("Fatal error! Out of memory!")
    Quitting,            // the message after it: the program is asked to quit
    MissingTrackHeader,  // a track chunk is missing where the header promises one
    SongTooLong,         // the song is too long for the engine's time
    TooManyTracks,       // more tracks than a file's header can count
    Refused,             // a file the reader does not convert; the detail says why
    Unknown,             // an engine failure without words of its own
    FileFailed,          // the file could not be read or written: EngineFailure::file says why
    Declined,            // the call gave up without a message (no header, nothing to write)
};

// The engine's messages for its own causes, as it shows them.
inline constexpr char kOutOfMemoryMessage[] = "Fatal error! Out of memory!";
inline constexpr char kQuittingMessage[] = "Application will quit!";
inline constexpr char kUnknownFailureMessage[] = "Unknown exception - no info";

// What made the engine's last read or write fail; cause None after one that succeeded.
struct EngineFailure {
    EngineCause cause = EngineCause::None;
    Failure file;        // for FileFailed
    std::string detail;  // for Refused: why, in plain text, without the file's name

    bool failed() const { return cause != EngineCause::None; }
};

// One message of the engine: its text as the engine holds it (8-bit Mac Roman text), and what it
// is about. A sink that wants the text alone takes it as a string.
struct EngineAlert {
    EngineCause cause = EngineCause::None;
    std::string message;
    std::string detail;  // for Refused: why, without the file's name (the text names it)

    EngineAlert() = default;
    EngineAlert(std::string text) : message(std::move(text)) {}  // NOLINT: a plain message
    EngineAlert(EngineCause why, std::string text, std::string more = {})
        : cause(why), message(std::move(text)), detail(std::move(more)) {}
    operator const std::string&() const { return message; }  // NOLINT: sinks that take the text
};

// Receives each message and the style. For a question the sink's result is the answer; for a
// note it is ignored.
using EngineAlertSink = std::function<int(const EngineAlert& alert, std::int32_t style)>;

// Where an engine's messages go and what its failures leave behind (part of its state).
struct EngineMessages {
    EngineAlertSink alertSink;                 // empty: standard error
    bool quitRequested = false;                // raised after an out-of-memory report
    bool quitOnOutOfMemory = true;             // false: the report asks nobody to quit
    std::unique_ptr<char[]> emergencyReserve;  // freed first when memory runs out
    EngineFailure failure;                     // why the last read or write failed
};

// Shows a message through the engine's sink. Questions return the sink's answer (-1 without a
// sink); notes return -1. Context and caption are not used.
int engineAlert(const EngineMessages& engine, std::int32_t context, const char* message, const char* caption,
                std::int32_t style);
// The same for a message with its cause.
int engineAlert(const EngineMessages& engine, const EngineAlert& alert, std::int32_t style);

}  // namespace kv
