#include "cli/cli_options.h"

#include <getopt.h>

#include <array>

int ProcessTypeFromName(const std::string& name) {
    static constexpr std::array<const char*, 4> kNames{"midi0", "midi1", "aiff", "mp3"};
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (name == kNames[i]) return int(i);
    return -1;
}

const char* UsageText() {
    return "Usage: korvanto-batch -f midi0|midi1|aiff|mp3 [-o DIR | -s] [-w] [-q] [-v] [--soundfont FILE] FILE...\n"
           "Converts Standard MIDI Files to MIDI format 0 or 1, AIFF or MP3.\n"
           "\n"
           "  -f, --format FORMAT   output format: midi0, midi1, aiff or mp3\n"
           "  -o, --output DIR      save the results in DIR (default: the current folder)\n"
           "  -s, --source-folder   save each result next to its source\n"
           "  -w, --overwrite       replace existing files instead of numbering the new ones\n"
           "  -q, --quiet           report only the files that failed\n"
           "  -v, --verbose         under each file's line, what was repaired in it\n"
           "      --soundfont FILE  General MIDI SoundFont for aiff and mp3\n"
           "      --help            show this help and exit\n"
           "      --version         show the version and exit\n"
           "\n"
           "One line per file goes to standard error. Exit status: 0 when every file was\n"
           "converted, 1 when any failed, 2 on a usage error, 128 + the signal's number when\n"
           "interrupted (129 hang-up, 130 Ctrl-C, 143 terminate).\n";
}

CliParse ParseCommandLine(int argc, char* const argv[]) {
    enum { kSoundFont = 1000, kHelp, kVersion };
    static const option kLong[] = {
        {"format", required_argument, nullptr, 'f'},
        {"output", required_argument, nullptr, 'o'},
        {"source-folder", no_argument, nullptr, 's'},
        {"overwrite", no_argument, nullptr, 'w'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"soundfont", required_argument, nullptr, kSoundFont},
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
    while ((c = getopt_long(argc, argv, ":f:o:swqv", kLong, nullptr)) != -1) {
        switch (c) {
            case 'f':
                o.processType = ProcessTypeFromName(optarg);
                if (o.processType < 0) {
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
            case 'v': o.verbose = true; break;
            case kSoundFont: o.soundFont = optarg; break;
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
    if (o.processType < 0)
        parse.error = "no output format given (-f midi0|midi1|aiff|mp3)";
    else if (outputGiven && o.sourceFolder)
        parse.error = "-o and -s exclude each other";
    else if (o.files.empty())
        parse.error = "no files given";
    return parse;
}
