// korvanto-batch: the batch runs of the window for scripts and servers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/converter.h"
#include "batch/run_steps.h"
#include "build_info.h"
#include "cli/cli_options.h"
#include "cli/interrupt.h"
#include "cli/json_report.h"
#include "cli/source_list.h"
#include "cli/stderr_progress.h"
#include "batch/song_engine.h"
#include "engine/engine.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Complain(const std::string& text) { std::fprintf(stderr, "korvanto-batch: %s\n", text.c_str()); }

int UsageError(const std::string& text) {
    Complain(text);
    std::fputs("Try 'korvanto-batch --help' for more information.\n", stderr);
    return kExitUsage;
}

// An absolute path for a command-line argument, with "." parts dropped ("./a.mid" -> "/cwd/a.mid").
std::string Absolute(const std::string& arg) {
    std::error_code ec;
    const fs::path abs = fs::absolute(arg, ec);
    const std::string raw = ec ? arg : abs.string();
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t j = raw.find('/', i);
        if (j == std::string::npos) j = raw.size();
        const std::string part = raw.substr(i, j - i);
        if (!part.empty() && part != ".") out += "/" + part;
        i = j + 1;
    }
    return out.empty() ? std::string("/") : out;
}

// The path a file argument stands for. Names are taken as UTF-8, as the window takes them: a
// name that is not UTF-8 names no file.
fs::path ArgumentPath(const std::string& arg) {
    return ToPlatformString(FromPlatformString(Absolute(arg))).value_or(std::string());
}

bool InterruptedNow() { return InterruptSignal() != 0; }

const char* EndText(RunEnd end) {
    switch (end) {
        case RunEnd::Cancelled: return "the run was interrupted";
        case RunEnd::RenderStopped: return "the run ended: the audio render was stopped";
        case RunEnd::EncodingStopped: return "the run ended: an MP3 file could not be made";
        case RunEnd::EngineFailed: return "the run ended: out of memory";
        default: return "";
    }
}

// The run's options; nullopt after a usage error (reported).
std::optional<BatchOptions> RunOptions(const CliOptions& cli) {
    BatchOptions options;
    options.saveInSourceFolder = cli.sourceFolder;
    options.overwriteFiles = cli.overwrite;
    options.pauseMs = 0;
    options.probeSources = true;
    options.jobs = cli.jobs == 0 ? kJobsPerProcessor : cli.jobs;
    options.skipExisting = cli.skipExisting;
    options.stopFlag = InterruptFlag();
    if (!cli.sourceFolder) {
        const std::string folder = Absolute(cli.outputFolder.empty() ? std::string(".") : cli.outputFolder);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            UsageError("not a folder: " + cli.outputFolder);
            return std::nullopt;
        }
        options.saveFolder = ArgumentPath(folder);
    }
    return options;
}

// What keeps an audio run from starting, worded for the user; empty when nothing does.
std::string AudioProblem(const kv::ConverterStart& start, const CliOptions& cli) {
    if (*cli.format == kv::OutputFormat::Mp3 && !start.mp3Available)
        return "MP3 output needs the LAME library (libmp3lame.so.0), which was not found";
    if (!start.synthesizerStarted) return SoundFontIssueText(SoundFontIssue::NotStarted, {});
    if (start.soundFontFailure != SoundFontIssue::None)
        return "cannot use the SoundFont \"" + cli.soundFont + "\": " + SoundFontIssueText(start.soundFontFailure, cli.soundFont);
    if (!start.synthesizerReady) return SoundFontIssueText(start.synthesizerIssue, start.soundFontPath);
    return {};
}

// The converter for the run, or the exit status when it cannot be had (reported).
std::unique_ptr<kv::Converter> StartConverter(const CliOptions& cli, int* exitStatus) {
    kv::ConverterSetup setup;
    setup.synthesizer = kv::IsAudio(*cli.format);
    setup.soundFont = cli.soundFont;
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
            *exitStatus = cli.soundFont.empty() ? kExitFailed : kExitUsage;
            return nullptr;
        }
    }
    return converter;
}

// One line per file: the result's path, or why there is none.
void ReportFile(StderrProgressHost& host, bool quiet, const FileOutcome& outcome, const std::string& given) {
    const std::string source = MessageText(given);
    if (outcome.result == FileResult::Converted) {
        if (!quiet) host.PrintLine(source + " -> " + MessageText(outcome.output));
        return;
    }
    if (outcome.result == FileResult::ResultExists) {
        if (!quiet) host.PrintLine(source + ": " + DescribeFileResult(outcome.result) + " (" + MessageText(outcome.output) + ")");
        return;
    }
    std::string line = source + ": " + DescribeFileResult(outcome.result);
    if (!outcome.detail.empty()) line += " (" + outcome.detail + ")";
    host.PrintLine(line);
}

BatchSummary RunBatch(const kv::Converter& converter, const CliOptions& cli, CommandLineSources& sources,
                      const BatchOptions& options, JsonReport& report) {
    StderrProgressHost host(stderr, !cli.quiet && ::isatty(STDERR_FILENO) == 1, &InterruptedNow);
    // Engine messages read as they would without a sink, but move a progress line aside first.
    ScopedEngineAlertSink alerts(converter.engine().engine(), [&host](const std::string& message, std::int32_t) {
        host.PrintLine("Korvanto: " + macRomanToUtf8(message));
        return -1;
    });
    bool reportFailed = false;
    const BatchSummary summary = converter.Run(*cli.format, sources, options, host, [&](const FileOutcome& outcome) {
        // A name that is not UTF-8 has no path: the line shows the name as given.
        std::string given = sources.TakeGivenName(outcome.index);
        if (given.empty()) given = outcome.source.native();
        ReportFile(host, cli.quiet, outcome, given);
        if (report.IsOpen() && !report.Add(outcome, given) && !reportFailed) {
            reportFailed = true;
            host.PrintLine("korvanto-batch: cannot write the report: " + ErrnoText(errno));
        }
    });
    host.ClearProgressLine();
    return summary;
}

int ExitStatusAfter(const BatchSummary& summary, std::size_t sourceCount) {
    const std::size_t left = sourceCount - summary.converted - summary.failed - summary.skipped;
    if (const int signal = InterruptSignal(); signal != 0) {
        Complain(std::string("interrupted; ") + std::to_string(left) + " file(s) not converted");
        return 128 + signal;
    }
    if (summary.end != RunEnd::Completed) {
        Complain(std::string(EndText(summary.end)) + "; " + std::to_string(left) + " file(s) not converted");
        return kExitFailed;
    }
    return summary.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char* argv[]) {
    const CliParse parse = ParseCommandLine(argc, argv);
    const CliOptions& cli = parse.options;
    if (!parse.error.empty()) return UsageError(parse.error);
    if (cli.help) {
        std::fputs(UsageText(), stdout);
        return kExitOk;
    }
    if (cli.version) {
        std::printf("korvanto-batch %s\n", KV_VERSION_STRING);
        return kExitOk;
    }
    const std::optional<BatchOptions> options = RunOptions(cli);
    if (!options) return kExitUsage;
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
    JsonReport report;
    if (!cli.reportFile.empty() && !report.Open(cli.reportFile))
        return UsageError("cannot write the report " + cli.reportFile + ": " + ErrnoText(errno));
    CommandLineSources sources(cli.files, listFd, cli.nulSeparated ? '\0' : '\n', &ArgumentPath, &InterruptedNow);

    InstallInterruptHandlers();
    int exitStatus = kExitOk;
    const std::unique_ptr<kv::Converter> converter = StartConverter(cli, &exitStatus);
    if (!converter) return exitStatus;
    const BatchSummary summary = RunBatch(*converter, cli, sources, *options, report);
    exitStatus = ExitStatusAfter(summary, sources.Count());
    if (!sources.ListError().empty()) {
        Complain("cannot read the list " + cli.filesFrom + ": " + sources.ListError());
        if (exitStatus == kExitOk) exitStatus = kExitFailed;
    }
    if (!report.Close() && exitStatus == kExitOk) {
        Complain("cannot write the report " + cli.reportFile);
        exitStatus = kExitFailed;
    }
    return exitStatus;
}
