#pragma once
// The command line of korvanto-batch.
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_settings.h"
#include "batch/output_format.h"

namespace kv {

struct CliOptions {
    std::optional<kv::OutputFormat> format;  // -f
    std::string outputFolder;      // -o; empty: the current folder
    bool sourceFolder = false;     // -s
    bool overwrite = false;        // -w
    bool quiet = false;            // -q
    bool verbose = false;          // -v: also what the engine repaired
    bool recursive = false;        // -r: folders give the MIDI files under them
    std::string soundFont;         // --soundfont: the first one given
    std::vector<std::string> soundFonts;  // every --soundfont in order: stacked, the first with priority
    kv::AudioSettings audio;       // --rate, --gain, --normalise, --no-reverb, --no-chorus, --mp3, --quality, --bits,
                                   // --reverb..., --chorus, --interpolation, --polyphony,
                                   // --loudness
    std::vector<std::string> files;
    unsigned jobs = 0;             // -j; 0: one per processor
    std::string filesFrom;         // --files-from; "-": standard input
    bool nulSeparated = false;     // -0: the list's names end in NUL instead of a new line
    std::string reportFile;        // --report; "-": standard output
    bool skipExisting = false;     // --skip-existing
    bool help = false;
    bool version = false;
};

struct CliParse {
    CliOptions options;
    // Set on a usage error: what was wrong, without the program name.
    std::string error;
    // Said before the run, which goes on: options that change nothing in this run.
    std::vector<std::string> warnings;
};

CliParse ParseCommandLine(int argc, char* const argv[]);

const char* UsageText();

// The long name of every option ParseCommandLine takes ("format", ..., "normalize"), in the
// order of the usage.
std::vector<std::string> LongOptionNames();

}  // namespace kv
