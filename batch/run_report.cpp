/*
 * Turns each finished file's outcome into a FileReport holding its group, its reason, its messages
 * and its ready-made JSON line, then answers questions about the whole run from that list. Add
 * runs once per file in run order and Finish after the last Add, because Finish looks only at the
 * newest entry. The counts are worked out from the list on demand, so a group changed by Finish
 * shows in them at once. Every JSON line, also that of a source never reached, passes through
 * JsonFields and JsonLine, which keeps the field order the same.
 */
#include "batch/run_report.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "batch/failure_text.h"
#include "batch/printable_text.h"
#include "batch/run_steps.h"

namespace kv {

// A FileResult without a case of its own counts as failed, so a new value that means a skip or an
// early end needs a case here.
OutcomeGroup GroupOf(FileResult result) {
    switch (result) {
        case FileResult::Converted: return OutcomeGroup::Converted;
        case FileResult::NotStandardMidi:
        case FileResult::UnsupportedFormat:
        case FileResult::ResultExists: return OutcomeGroup::Skipped;
        case FileResult::Unfinished: return OutcomeGroup::NotReached;
        default: return OutcomeGroup::Failed;
    }
}

// A detail that is already set wins, and messages then stays whole. Otherwise the first message is
// moved out and its emptied slot erased, so the same words do not appear both as the reason and as
// a message.
FileOutcome WithEngineWords(FileOutcome outcome, std::vector<std::string>& messages) {
    if (outcome.result == FileResult::UnreadableMidi && outcome.failure.detail.empty() && !messages.empty()) {
        outcome.failure.detail = std::move(messages.front());
        messages.erase(messages.begin());
    }
    return outcome;
}

void RunReport::Add(const FileOutcome& given, std::vector<std::string> engineMessages) {
    // Must come before ReasonText, which reads the detail filled in here, and before
    // engineMessages is moved into the report, since this may take its first entry.
    const FileOutcome outcome = WithEngineWords(given, engineMessages);
    FileReport file;
    file.source = outcome.source;
    file.output = outcome.output;
    file.result = outcome.result;
    file.group = GroupOf(outcome.result);
    file.reason = ReasonText(outcome);
    file.messages = std::move(engineMessages);
    file.repairs = outcome.repairs;
    // Losses join the messages, which makes a converted file Noteworthy and AllClean false.
    for (std::string& line : RenderLossLines(outcome.renderLoss)) file.messages.push_back(std::move(line));
    file.seconds = outcome.seconds;
    file.renderedAs = RenderModeLine(outcome);
    // Built while the outcome is at hand: FileReport has no fields for the SoundFonts and stems
    // that the line lists.
    file.jsonLine = JsonReportLine(outcome, outcome.source.native());
    m_files.push_back(std::move(file));
}

void RunReport::Finish(const BatchSummary& summary, bool cancelled) {
    m_end = summary.end;
    m_cancelled = cancelled;
    // The encoder reports a cancel the user asked for as a failed encoding.
    if (cancelled && !m_files.empty() && m_files.back().result == FileResult::EncodingFailed) {
        // Only group and reason change; result stays EncodingFailed. With 10 sources and 6
        // entries, the last one cancelled, notReached() gives 1 + 4 = 5.
        m_files.back().group = OutcomeGroup::NotReached;
        m_files.back().reason = kCancelledReason;
    }
}

// Sources that never got an entry are invisible to none_of, hence the separate notReached() test.
bool RunReport::AllClean() const {
    return notReached() == 0 && std::none_of(m_files.begin(), m_files.end(), [](const FileReport& f) {
               return f.Noteworthy();
           });
}

std::size_t RunReport::Count(OutcomeGroup group) const {
    return std::size_t(std::count_if(m_files.begin(), m_files.end(),
                                     [group](const FileReport& f) { return f.group == group; }));
}

std::string RunReport::CountsLine() const {
    std::string line = std::to_string(converted()) + " converted, " + std::to_string(failed()) + " failed, " +
                       std::to_string(skipped()) + " skipped";
    if (notReached() > 0) line += ", " + std::to_string(notReached()) + " not reached";
    return line;
}

namespace {

// "1:23.4", "12:03.0", or "1:02:03.0" past an hour.
std::string SongTime(double seconds) {
    // Rounded to whole tenths before the split, so a carry reaches the minutes: 59.96 becomes 600
    // tenths and prints as "1:00.0", not "0:60.0". Negative times count as 0.
    const auto tenths = static_cast<long long>(std::max(0.0, seconds) * 10 + 0.5);
    const long long s = tenths / 10, m = s / 60, h = m / 60;
    char text[48];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%lld", h, m % 60, s % 60, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld.%lld", m, s % 60, tenths % 10);
    return text;
}

std::string Count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes the quotes as well. The loop variable is unsigned so that UTF-8 bytes from 0x80 up fail
// the control-character test and pass through unchanged.
void AppendJsonString(std::string& out, const std::string& utf8) {
    out += '"';
    for (const unsigned char c : MessageText(utf8)) {  // UTF-8, bad bytes replaced
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

// Begins with a comma, so another field must already stand before it. The key is written
// unescaped; text turns an item into the string to quote. No items give [].
template <typename Items, typename Text>
void AppendJsonList(std::string& out, const char* key, const Items& items, Text text) {
    out += ", \"";
    out += key;
    out += "\": [";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        AppendJsonString(out, text(item));
    }
    out += ']';
}

// A name, and when it is not UTF-8 (which JSON cannot hold) its bytes in hexadecimal as well.
void AppendJsonName(std::string& out, const char* key, const std::string& name) {
    // No leading comma here, unlike AppendJsonList, because "source" opens the object; the caller
    // adds one for a later name.
    out += '"';
    out += key;
    out += "\": ";
    AppendJsonString(out, name);
    // Taken from name itself, as the quoted form has lost the bad bytes: 'a' followed by 0xFF
    // gives "61ff".
    if (!IsUtf8(name)) out += ", \"" + std::string(key) + "_bytes\": \"" + HexBytes(name) + "\"";
}

// The defaults describe a source with nothing done: a null output and reason, empty lists, no mode
// or stems and zero seconds. result is a borrowed pointer written without escaping, so it must
// stay valid until JsonLine returns and hold no quote, backslash or control character.
struct JsonFields {
    std::string source;
    std::string output;  // empty: null
    const char* result = "";
    std::string reason;  // empty: null
    std::vector<std::string> repairs, losses, soundFonts;
    std::string mode;  // empty: no field (not an audio result)
    std::vector<std::filesystem::path> stems;
    double seconds = 0;
};

std::string JsonLine(const JsonFields& f) {
    const auto same = [](const std::string& s) { return s; };
    std::string line = "{";
    AppendJsonName(line, "source", f.source);
    if (f.output.empty()) {
        line += ", \"output\": null";
    } else {
        line += ", ";
        AppendJsonName(line, "output", f.output);
    }
    line += ", \"result\": \"";
    line += f.result;
    line += "\", \"reason\": ";
    if (f.reason.empty())
        line += "null";
    else
        AppendJsonString(line, f.reason);
    AppendJsonList(line, "repairs", f.repairs, same);
    AppendJsonList(line, "losses", f.losses, same);
    AppendJsonList(line, "soundfonts", f.soundFonts, same);
    if (!f.mode.empty()) {
        line += ", \"mode\": ";
        AppendJsonString(line, f.mode);
    }
    // A song split by instrument names its stems.
    if (!f.stems.empty())
        AppendJsonList(line, "stems", f.stems, [](const std::filesystem::path& p) { return p.native(); });
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", f.seconds < 0 ? 0.0 : f.seconds);
    line += ", \"seconds\": ";
    line += seconds;
    line += "}";
    return line;
}

}  // namespace

// The three losses are tested independently, so one render can give up to three lines, in this
// fixed order. The same lines serve as messages in Add and as "losses" in the JSON.
std::vector<std::string> RenderLossLines(const RenderLoss& loss) {
    std::vector<std::string> lines;
    if (loss.stolenNotes > 0)
        lines.push_back("the synthesiser ran out of voices: " + Count(loss.stolenNotes, "note", "notes") +
                        " came while every voice was busy (cut short or left out), from " + SongTime(loss.stolenFromSeconds) +
                        " on (raise the polyphony)");
    if (loss.clippedSamples > 0)
        lines.push_back(Count(loss.clippedSamples, "sample", "samples") + " clipped, from " +
                        SongTime(loss.clippedFromSeconds) + " on: lower the level (gain) or normalise");
    if (loss.sharedPorts > 0)
        lines.push_back(Count(loss.sharedPorts, "MIDI port", "MIDI ports") +
                        " past the synthesiser's 16 shared the channels of the first 16 (a part on port n plays on "
                        "port n mod 16)");
    return lines;
}

std::string ReportedRenderMode(const FileOutcome& outcome) {
    // Only a rendered result has SoundFonts and a mode it was rendered in.
    if (outcome.result != FileResult::Converted || outcome.soundFonts.empty()) return {};
    // SoundFonts without a mode mean that the file was rendered but set none.
    return outcome.renderMode.empty() ? kDefaultRenderMode : outcome.renderMode;
}

std::string JsonReportLine(const FileOutcome& outcome, const std::string& source) {
    JsonFields f;
    f.source = source;
    f.output = outcome.output.native();
    f.result = FileResultKey(outcome.result);
    // Left empty for a converted file, which JsonLine writes as null.
    if (outcome.result != FileResult::Converted) f.reason = ReasonText(outcome);
    f.repairs = outcome.repairs;
    // Losses have a list of their own here. Other engine messages stay out of the JSON, save the
    // one WithEngineWords made the reason.
    f.losses = RenderLossLines(outcome.renderLoss);
    f.soundFonts = outcome.soundFonts;
    f.mode = ReportedRenderMode(outcome);
    f.stems = outcome.stems;
    f.seconds = outcome.seconds;
    return JsonLine(f);
}

std::string ReportJsonLine(const FileReport& file) { return file.jsonLine; }

// result is a literal because no FileResult exists for a file without an outcome.
std::string NotReachedJsonLine(const std::filesystem::path& source) {
    JsonFields f;
    f.source = source.native();
    f.result = "not-reached";
    f.reason = kNotReachedReason;
    return JsonLine(f);
}

// Looks at renderMode alone, so kDefaultRenderMode does not turn up in this line; "XG" takes "an"
// for its sound when read aloud.
std::string RenderModeLine(const FileOutcome& outcome) {
    if (outcome.renderMode.empty()) return {};
    return (outcome.renderMode == "XG" ? "rendered as an " : "rendered as a ") + outcome.renderMode + " file";
}

// The callback holds this, so the object must stay where it is. m_messages is declared before
// m_sink and therefore outlives it: swapping them would let the sink go on pointing at a destroyed
// vector.
EngineMessageCollector::EngineMessageCollector(Engine& engine)
    : m_sink(engine, [this](const EngineAlert& alert, std::int32_t) {
          m_messages.push_back(PlainEngineMessage(alert));
          return -1;
      }) {}

// Leaves an empty list behind, so each message is handed out once; taking them after every file
// keeps one file's messages from landing on the next.
std::vector<std::string> EngineMessageCollector::Take() { return std::exchange(m_messages, {}); }

}  // namespace kv
