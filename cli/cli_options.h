#pragma once
// The command line of korvanto-batch.
#include <string>
#include <vector>

struct CliOptions {
    int processType = -1;          // 0 midi0, 1 midi1, 2 aiff, 3 mp3
    std::string outputFolder;      // -o; empty: the current folder
    bool sourceFolder = false;     // -s
    bool overwrite = false;        // -w
    bool quiet = false;            // -q
    bool verbose = false;          // -v: what was repaired, under each file's line
    std::string soundFont;         // --soundfont
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
};

struct CliParse {
    CliOptions options;
    // Set on a usage error: what was wrong, without the program name.
    std::string error;
};

CliParse ParseCommandLine(int argc, char* const argv[]);

// Output format index for a -f value, or -1.
int ProcessTypeFromName(const std::string& name);

const char* UsageText();
