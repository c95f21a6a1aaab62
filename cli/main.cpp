// korvanto-batch: the batch runs of the window for scripts and servers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "batch/converter.h"
#include "batch/run_report.h"
#include "batch/run_steps.h"
#include "build_info.h"
#include "cli/cli_options.h"
#include "cli/command_line_sources.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "batch/printable_text.h"
#include "cli/source_list.h"
#include "cli/stderr_progress.h"
#include "cli/version_text.h"
#include "batch/song_engine.h"
#include "engine/engine.h"
#include "platform/paths.h"

namespace kv {

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& text) { std::fprintf(stderr, "korvanto-batch: %s\n", PrintableText(text).c_str()); }

int UsageError(const std::string& text) {
    Complain(text);
    std::fputs("Try 'korvanto-batch --help' for more information.\n", stderr);
    return kExitUsage;
}

bool InterruptedNow() { return InterruptSignal() != 0; }

const char* EndText(RunEnd end) {
    const char* line = RunEndText(end).line;
    return line ? line : "";
}

// The run's options, before each group of sources sets its output folder.
BatchOptions RunOptions(const CliOptions& cli) {
    BatchOptions options;
    options.saveInSourceFolder = cli.sourceFolder;
    options.overwriteFiles = cli.overwrite;
    options.probeSources = true;
    options.audio = cli.audio;
    options.jobs = cli.jobs == 0 ? kJobsPerProcessor : cli.jobs;
    options.skipExisting = cli.skipExisting;
    options.stopFlag = InterruptFlag();
    return options;
}

// The path a name read from a list stands for. Names are taken as UTF-8, as the window takes
// them: a name that is not UTF-8 names no file.
fs::path ListedPath(const std::string& name) {
    return ToPlatformString(FromPlatformString(AbsoluteArgument(name).native())).value_or(std::string());
}

// What keeps an audio run from starting, worded for the user; empty when nothing does.
std::string AudioProblem(const kv::ConverterStart& start, const CliOptions& cli) {
    if (kv::NeedsLame(*cli.format) && !start.mp3Available)
        return "MP3 output needs the LAME library (libmp3lame.so.0), which was not found";
    if (!start.synthesizerStarted)
        return SoundFontIssueText(SoundFontIssue::NotStarted, {}) + " " + start.synthesizerFailure;
    if (start.soundFontFailure != SoundFontIssue::None) {
        const std::string& font = start.failedSoundFont.empty() ? cli.soundFont : start.failedSoundFont;
        return "cannot use the SoundFont \"" + font + "\": " + SoundFontIssueText(start.soundFontFailure, font);
    }
    if (!start.synthesizerReady) return SoundFontIssueText(start.synthesizerIssue, start.soundFontPath);
    return {};
}

// The converter for the run, or the exit status when it cannot be had (reported).
std::unique_ptr<kv::Converter> StartConverter(const CliOptions& cli, int* exitStatus) {
    kv::ConverterSetup setup;
    setup.synthesizer = kv::IsAudio(*cli.format);
    setup.soundFont = cli.soundFont;
    setup.soundFonts = cli.soundFonts;
    setup.loadSoundFontAtStart = true;
    kv::ConverterStart start;
    std::unique_ptr<kv::Converter> converter = kv::Converter::Start(setup, &start);
    if (!converter) {
        Complain("the MIDI engine could not start (out of memory)");
        *exitStatus = kExitFailed;
        return nullptr;
    }
    if (setup.synthesizer) {
        if (const std::string problem = AudioProblem(start, cli); !problem.empty()) {
            Complain(problem);
            // A SoundFont given that cannot serve is the caller's to mend; a synthesiser that
            // cannot start is not.
            *exitStatus = cli.soundFont.empty() || !start.synthesizerStarted ? kExitFailed : kExitUsage;
            return nullptr;
        }
    }
    return converter;
}

// One line per file: the result's path, or why there is none; with -v the repairs below it.
// Names go out byte for byte: the line escapes what a terminal must not see.
void ReportFile(StderrProgressHost& host, const CliOptions& cli, const FileOutcome& outcome, const std::string& given,
                const std::vector<std::string>& engineMessages) {
    const std::string& source = given;
    if (outcome.result == FileResult::Converted) {
        if (!cli.quiet) {
            host.PrintLine(source + " -> " + outcome.output.native());
            // A song split by instrument lists its stems below.
            for (const auto& stem : outcome.stems) host.PrintLine("    " + stem.native());
        }
    } else if (outcome.result == FileResult::ResultExists) {
        if (!cli.quiet) host.PrintLine(source + ": " + ReasonText(outcome));
    } else {
        host.PrintLine(source + ": " + ReasonText(outcome));
    }
    for (const std::string& message : engineMessages) host.PrintLine("    " + message);
    if (cli.verbose) {
        for (const std::string& repair : outcome.repairs) host.PrintLine("    " + repair);
        for (const std::string& loss : RenderLossLines(outcome.renderLoss)) host.PrintLine("    " + loss);
        if (const std::string mode = RenderModeLine(outcome); !mode.empty()) host.PrintLine("    " + mode);
        for (const std::string& font : outcome.soundFonts) host.PrintLine("    SoundFont: " + font);
    }
}

// The run's reports: the lines on standard error, the JSON lines, the account.
class RunOutput {
public:
    RunOutput(StderrProgressHost& host, const CliOptions& cli, JsonReport& json, RunReport& account,
              EngineMessageCollector& messages)
        : m_host(host), m_cli(cli), m_json(json), m_account(account), m_messages(messages) {}

    // The engine's words about the file, in the window's terms: a reader's reason for giving up
    // is the file's reason on its line and in the report.
    void Add(const FileOutcome& raw, const std::string& given) {
        std::vector<std::string> messages = m_messages.Take();
        const FileOutcome outcome = WithEngineWords(raw, messages);
        m_account.Add(outcome, messages);
        ReportFile(m_host, m_cli, outcome, given, messages);
        if (m_json.IsOpen() && !m_json.Add(outcome, given) && !m_jsonFailed) {
            m_jsonFailed = true;
            m_host.PrintLine("korvanto-batch: cannot write the report: " + ErrnoText(errno));
        }
    }

private:
    StderrProgressHost& m_host;
    const CliOptions& m_cli;
    JsonReport& m_json;
    RunReport& m_account;
    EngineMessageCollector& m_messages;
    bool m_jsonFailed = false;
};

// Runs every group of sources in order, then the sources of the list; the account of all of them.
RunReport RunBatch(const kv::Converter& converter, const CliOptions& cli, const std::vector<SourceGroup>& groups,
                   std::size_t total, CommandLineSources* listed, JsonReport& json) {
    StderrProgressHost host(stderr, !cli.quiet && ::isatty(STDERR_FILENO) == 1, &InterruptedNow);
    // Engine messages are said with the file they are about, in plain words.
    EngineMessageCollector messages(converter.engine().engine());
    RunReport account(total);
    RunOutput output(host, cli, json, account, messages);
    BatchOptions options = RunOptions(cli);
    BatchSummary summary;
    for (const SourceGroup& group : groups) {
        if (group.unreadableError != 0) {
            // A folder of a tree that could not be read fails in its place, with the walk's reason.
            FileOutcome refused;
            refused.source = group.sources.front();
            refused.result = FileResult::SourceUnreadable;
            refused.failure = Failure::FromErrno(group.unreadableError);
            output.Add(refused, refused.source.native());
            continue;
        }
        if (!cli.sourceFolder) {
            // A sub-folder made again under the output folder for the files of a tree.
            std::error_code ec;
            fs::create_directories(group.outputFolder, ec);
            options.saveFolder = group.outputFolder;
        }
        summary = converter.Run(*cli.format, group.sources, options, host,
                                [&](const FileOutcome& outcome) { output.Add(outcome, outcome.source.native()); });
        if (summary.end != RunEnd::Completed || InterruptSignal() != 0) break;
    }
    if (listed && summary.end == RunEnd::Completed && InterruptSignal() == 0) {
        if (!cli.sourceFolder) options.saveFolder = AbsoluteArgument(cli.outputFolder.empty() ? "." : cli.outputFolder);
        summary = converter.Run(*cli.format, *listed, options, host, [&](const FileOutcome& outcome) {
            // A name that is not UTF-8 has no path: the line shows the name as given.
            std::string given = listed->TakeGivenName(outcome.index);
            if (given.empty()) given = outcome.source.native();
            output.Add(outcome, given);
        });
        account.Expect(listed->Count());
    }
    host.ClearProgressLine();
    account.Finish(summary, InterruptSignal() != 0);
    if (!cli.quiet) host.PrintLine(account.CountsLine());
    return account;
}

int ExitStatusAfter(const RunReport& account) {
    const std::size_t left = account.total() - account.converted();
    if (const int signal = InterruptSignal(); signal != 0) {
        Complain(std::string("interrupted; ") + std::to_string(left) + " file(s) not converted");
        return 128 + signal;
    }
    if (account.end() != RunEnd::Completed) {
        Complain(std::string(EndText(account.end())) + "; " + std::to_string(left) + " file(s) not converted");
        return kExitFailed;
    }
    // Skipped files (not MIDI, format 2, a result there already) are accounted for, not failed.
    return account.failed() == 0 && account.notReached() == 0 ? kExitOk : kExitFailed;
}

// The whole run of the command line; main only hands it the arguments.
int RunCommandLine(int argc, char* argv[]) {
    const CliParse parse = ParseCommandLine(argc, argv);
    const CliOptions& cli = parse.options;
    if (!parse.error.empty()) return UsageError(parse.error);
    if (cli.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (cli.version) {
        std::fputs(VersionText().c_str(), stdout);
        return kExitOk;
    }
    for (const std::string& warning : parse.warnings) Complain(warning);
    std::optional<fs::path> outputFolder;
    if (!cli.sourceFolder) {
        outputFolder = AbsoluteArgument(cli.outputFolder.empty() ? std::string(".") : cli.outputFolder);
        std::error_code ec;
        fs::create_directories(*outputFolder, ec);
        if (!fs::is_directory(*outputFolder, ec)) return UsageError("not a folder and cannot be made: " + cli.outputFolder);
    }
    const std::vector<SourceGroup> groups = GroupSources(cli.files, cli.recursive, outputFolder);
    std::size_t total = 0;
    for (const SourceGroup& group : groups) total += group.sources.size();
    if (total == 0 && cli.filesFrom.empty()) {
        Complain("no MIDI files found in the folders given");
        return kExitFailed;
    }
    int listFd = -1;
    if (cli.filesFrom == "-") {
        listFd = STDIN_FILENO;
    } else if (!cli.filesFrom.empty()) {
        listFd = ::open(cli.filesFrom.c_str(), O_RDONLY | O_CLOEXEC);
        if (listFd < 0) return UsageError("cannot read the list " + cli.filesFrom + ": " + ErrnoText(errno));
    }
    struct ListCloser {
        int fd;
        ~ListCloser() {
            if (fd > STDIN_FILENO) ::close(fd);
        }
    } listCloser{listFd};
    std::optional<CommandLineSources> listed;
    if (listFd >= 0) listed.emplace(std::vector<std::string>{}, listFd, cli.nulSeparated ? '\0' : '\n', &ListedPath,
                                    &InterruptedNow);
    JsonReport json;
    if (!cli.reportFile.empty() && !json.Open(cli.reportFile))
        return UsageError("cannot write the report " + cli.reportFile + ": " + ErrnoText(errno));

    InstallInterruptHandlers();
    int exitStatus = kExitOk;
    const std::unique_ptr<kv::Converter> converter = StartConverter(cli, &exitStatus);
    if (!converter) return exitStatus;
    exitStatus = ExitStatusAfter(RunBatch(*converter, cli, groups, total, listed ? &*listed : nullptr, json));
    if (listed && !listed->ListError().empty()) {
        Complain("cannot read the list " + cli.filesFrom + ": " + listed->ListError());
        if (exitStatus == kExitOk) exitStatus = kExitFailed;
    }
    if (!json.Close() && exitStatus == kExitOk) {
        Complain("cannot write the report " + cli.reportFile);
        exitStatus = kExitFailed;
    }
    return exitStatus;
}

// Whatever escapes the run is caught here, so that the run unwinds and takes its pending files
// and temporary copies with it; each file's own shortage is caught where it is converted.
int RunCommandLineGuarded(int argc, char* argv[]) {
    try {
        return RunCommandLine(argc, argv);
    } catch (const std::bad_alloc&) {
        Complain("the run ended: not enough memory");
    } catch (const std::exception& e) {
        Complain(std::string("the run ended: ") + e.what());
    }
    return kExitFailed;
}

}  // namespace

}  // namespace kv

int main(int argc, char* argv[]) { return kv::RunCommandLineGuarded(argc, argv); }
