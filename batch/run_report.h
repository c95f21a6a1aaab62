#pragma once
// The account of a whole run, file by file, as the end-of-run summary and the command line's
// closing line give it; and the engine's messages, collected while a run goes on instead of
// stopping it in a box.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/failure_text.h"
#include "engine/engine.h"

namespace kv {

enum class OutcomeGroup {
    Converted,
    Failed,
    Skipped,     // not a Standard MIDI File, or a format that is not supported
    NotReached,  // the run ended (cancelled, stopped) before this file was done
};

OutcomeGroup GroupOf(FileResult result);

struct FileReport {
    std::filesystem::path source;
    std::filesystem::path output;  // empty when nothing was written
    FileResult result = FileResult::Converted;
    OutcomeGroup group = OutcomeGroup::Converted;
    // Why it was not converted, in plain words; empty for a converted file.
    std::string reason;
    // The engine's messages about this file, in plain words (a converted file may have some).
    std::vector<std::string> messages;
    std::vector<std::string> repairs;
    double seconds = 0;
    // "rendered as a GS file" when the file chose its synthesiser mode; not a problem.
    std::string renderedAs;
    // Its line of the JSON report, as --report writes it.
    std::string jsonLine;

    // Worth a line in the summary: not converted, or converted with something to say.
    bool Noteworthy() const { return group != OutcomeGroup::Converted || !messages.empty() || !repairs.empty(); }
};

class RunReport {
public:
    // total: the number of sources the run was given.
    explicit RunReport(std::size_t total) : m_total(total) {}

    // One file the run took on, with the engine's messages raised meanwhile.
    void Add(const FileOutcome& outcome, std::vector<std::string> engineMessages = {});
    // Once, when the run is over. cancelled: the user asked for the end (a confirmed cancel,
    // an interrupt), so a file whose render or encoding was stopped counts as not reached.
    void Finish(const BatchSummary& summary, bool cancelled);

    std::size_t total() const { return m_total; }
    // Sources counted once they are known (a list read as the run goes on).
    void Expect(std::size_t more) { m_total += more; }
    std::size_t converted() const { return Count(OutcomeGroup::Converted); }
    std::size_t failed() const { return Count(OutcomeGroup::Failed); }
    std::size_t skipped() const { return Count(OutcomeGroup::Skipped); }
    // Files the run never finished: stopped ones and those after the end.
    std::size_t notReached() const { return Count(OutcomeGroup::NotReached) + (m_total - m_files.size()); }
    RunEnd end() const { return m_end; }
    bool cancelled() const { return m_cancelled; }

    const std::vector<FileReport>& files() const { return m_files; }
    // Every file converted and nothing to say about any of them.
    bool AllClean() const;

    // "398 converted, 4 failed, 2 skipped", then ", 10 not reached" when the run ended early.
    std::string CountsLine() const;

private:
    std::size_t Count(OutcomeGroup group) const;

    std::size_t m_total;
    std::vector<FileReport> m_files;
    RunEnd m_end = RunEnd::Completed;
    bool m_cancelled = false;
};

// One line of the JSON report: {"source": ..., "output": ... or null, "result": FileResultKey,
// "reason": ... or null, "repairs": [...], "losses": [...], "soundfonts": [...], "mode": ...
// (only for an audio result: ReportedRenderMode), "stems": [...] (only for a song split by
// instrument), "seconds": ...}. Text that is not UTF-8 has its bad
// bytes replaced; a source or output name that is not UTF-8 is given byte for byte as well, in
// hexadecimal, in "source_bytes" or "output_bytes" after it. The command line's --report and
// the window's Save Report write the same lines.
std::string JsonReportLine(const FileOutcome& outcome, const std::string& source);
// The line of a file the report holds.
std::string ReportJsonLine(const FileReport& file);
// The same for a source the run never reached.
std::string NotReachedJsonLine(const std::filesystem::path& source);


// What a render lost, one line each in plain words with its advice; none when nothing was.
std::vector<std::string> RenderLossLines(const RenderLoss& loss);
// The outcome with the engine's words about it: when the reader gave up and said why, the first
// of messages becomes the reason (as ReasonText then says it) and leaves messages.
FileOutcome WithEngineWords(FileOutcome outcome, std::vector<std::string>& messages);
// The synthesiser mode of a render whose file set none: the synthesiser's own (GS bank selects,
// channel 10 the drums), which no reset names.
inline constexpr const char* kDefaultRenderMode = "default";
// The mode an audio result was rendered in, as the report gives it: the one the file set ("GS",
// "XG", "GM2", "GM"), or kDefaultRenderMode; empty for a result that was not rendered.
std::string ReportedRenderMode(const FileOutcome& outcome);
// "rendered as a GS file" for an audio result whose file set its synthesiser mode; empty else.
std::string RenderModeLine(const FileOutcome& outcome);


// While it lives, the engine's messages are collected instead of shown, so a run goes on;
// the sink that was there before comes back afterwards. Questions get the answer -1.
class EngineMessageCollector {
public:
    explicit EngineMessageCollector(Engine& engine);
    EngineMessageCollector(const EngineMessageCollector&) = delete;
    EngineMessageCollector& operator=(const EngineMessageCollector&) = delete;

    // The messages since the last call, in plain words, oldest first.
    std::vector<std::string> Take();

private:
    std::vector<std::string> m_messages;
    ScopedEngineAlertSink m_sink;
};

}  // namespace kv
