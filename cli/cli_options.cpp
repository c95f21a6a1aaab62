#include "cli/cli_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace {

// More workers than this only cost memory.
constexpr unsigned long kMaxJobs = 1024;

}  // namespace


const char* UsageText() {
    return "Usage: korvanto-batch -f midi0|midi1|aiff|mp3 [-o DIR | -s] [-w] [-q] [--soundfont FILE] [-j N]\n"
           "                      [--files-from LIST [-0]] [--report FILE] [--skip-existing] FILE...\n"
           "Converts Standard MIDI Files to MIDI format 0 or 1, AIFF or MP3.\n"
           "\n"
           "  -f, --format FORMAT   output format: midi0, midi1, aiff or mp3\n"
           "  -o, --output DIR      save the results in DIR (default: the current folder)\n"
           "  -s, --source-folder   save each result next to its source\n"
           "  -w, --overwrite       replace existing files instead of numbering the new ones\n"
           "  -q, --quiet           report only the files that failed\n"
           "      --soundfont FILE  General MIDI SoundFont for aiff and mp3\n"
           "  -j, --jobs N          convert N files at a time (default: one per processor);\n"
           "                        results and reports are the same as with -j 1\n"
           "      --files-from LIST convert the files named in LIST too, one per line\n"
           "                        (- for standard input), after those given as arguments\n"
           "  -0, --null            names in LIST end in a NUL byte instead of a new line\n"
           "      --report FILE     write one JSON object per file to FILE (- for standard\n"
           "                        output): source, output, result, reason, repairs, seconds\n"
           "      --skip-existing   leave a file alone when its result is there already\n"
           "      --help            show this help and exit\n"
           "      --version         show the version and exit\n"
           "\n"
           "One line per file goes to standard error. Exit status: 0 when every file was\n"
           "converted, 1 when any failed, 2 on a usage error, 128 + the signal's number when\n"
           "interrupted (129 hang-up, 130 Ctrl-C, 143 terminate).\n";
}

CliParse ParseCommandLine(int argc, char* const argv[]) {
    enum { kSoundFont = 1000, kHelp, kVersion, kFilesFrom, kReport, kSkipExisting };
    static const option kLong[] = {
        {"format", required_argument, nullptr, 'f'},
        {"output", required_argument, nullptr, 'o'},
        {"source-folder", no_argument, nullptr, 's'},
        {"overwrite", no_argument, nullptr, 'w'},
        {"quiet", no_argument, nullptr, 'q'},
        {"soundfont", required_argument, nullptr, kSoundFont},
        {"jobs", required_argument, nullptr, 'j'},
        {"files-from", required_argument, nullptr, kFilesFrom},
        {"null", no_argument, nullptr, '0'},
        {"report", required_argument, nullptr, kReport},
        {"skip-existing", no_argument, nullptr, kSkipExisting},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CliParse parse;
    CliOptions& o = parse.options;
    bool outputGiven = false;
    // getopt keeps its place in globals; start afresh and keep its own messages off.
    optind = 0;
    opterr = 0;
    int c = 0;
    while ((c = getopt_long(argc, argv, ":f:o:swqj:0", kLong, nullptr)) != -1) {
        switch (c) {
            case 'f':
                o.format = kv::FormatFromCommandLineName(optarg);
                if (!o.format) {
                    parse.error = std::string("unknown output format '") + optarg + "' (midi0, midi1, aiff or mp3)";
                    return parse;
                }
                break;
            case 'o':
                o.outputFolder = optarg;
                outputGiven = true;
                if (o.outputFolder.empty()) {
                    parse.error = "-o needs a folder";
                    return parse;
                }
                break;
            case 's': o.sourceFolder = true; break;
            case 'w': o.overwrite = true; break;
            case 'q': o.quiet = true; break;
            case kSoundFont: o.soundFont = optarg; break;
            case 'j': {
                char* end = nullptr;
                errno = 0;
                const unsigned long n = std::strtoul(optarg, &end, 10);
                if (!*optarg || *end || errno || optarg[0] == '-' || n == 0 || n > kMaxJobs) {
                    parse.error = std::string("-j needs a number of files from 1 to ") + std::to_string(kMaxJobs) +
                                  ", not '" + optarg + "'";
                    return parse;
                }
                o.jobs = unsigned(n);
                break;
            }
            case kFilesFrom:
                o.filesFrom = optarg;
                if (o.filesFrom.empty()) {
                    parse.error = "--files-from needs a file (- for standard input)";
                    return parse;
                }
                break;
            case '0': o.nulSeparated = true; break;
            case kReport:
                o.reportFile = optarg;
                if (o.reportFile.empty()) {
                    parse.error = "--report needs a file (- for standard output)";
                    return parse;
                }
                break;
            case kSkipExisting: o.skipExisting = true; break;
            case kHelp: o.help = true; break;
            case kVersion: o.version = true; break;
            case ':':
                parse.error = optopt ? std::string("option -") + char(optopt) + " needs a value"
                                     : std::string("option ") + argv[optind - 1] + " needs a value";
                return parse;
            default:
                parse.error = optopt ? std::string("unknown option -") + char(optopt)
                                     : std::string("unknown option ") + argv[optind - 1];
                return parse;
        }
    }
    if (o.help || o.version) return parse;
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (!o.format)
        parse.error = "no output format given (-f midi0|midi1|aiff|mp3)";
    else if (outputGiven && o.sourceFolder)
        parse.error = "-o and -s exclude each other";
    else if (o.files.empty() && o.filesFrom.empty())
        parse.error = "no files given";
    else if (o.nulSeparated && o.filesFrom.empty())
        parse.error = "-0 goes with --files-from";
    return parse;
}
