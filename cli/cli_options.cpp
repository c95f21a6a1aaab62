/*
 * Turns the argument list into a CliParse that holds the options, an error text or warnings. One
 * table of option rows drives the whole: getopt's letters and long names, the usage text and the
 * list of names are all built from it. The parse loop finds the row for each value getopt returns
 * and calls its apply function, which writes into the options and answers with an error text,
 * empty for success; the first error ends the parse. Rules that span several options are checked
 * only after the loop. Getopt's place is kept in globals, so two parses must not run at once.
 */
#include "cli/cli_options.h"

#include "audio/loudness.h"

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

namespace {

// More workers than this only cost memory.
constexpr unsigned long kMaxJobs = 1024;

// A whole number that is all of text.
std::optional<long> WholeNumber(std::string_view text) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing text such as "12x", and from_chars itself refuses leading
    // spaces, a plus sign and values too large for a long. A minus sign passes, so callers check
    // the range.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Reads a decimal with a point whatever the locale; exponents are taken too, so "1e1" is 10.
std::optional<double> Decimal(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". NaN has to be stopped here, because the callers test
    // only for below the minimum or above the maximum, and both comparisons are false for NaN.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The options that shape a render; a MIDI result is not rendered, so they change nothing there.
std::string SoundOptionList(const std::vector<std::string>& given) {
    std::string list;
    for (std::size_t i = 0; i < given.size(); ++i) list += (i ? ", " : "") + given[i];
    return list;
}

// ---- The options ---------------------------------------------------------------------------

// getopt's value of each option without a letter of its own (a letter's value is the letter).
// getopt also leaves a long option's value in optopt when its argument is missing.
enum LongOnly : int {
    // Starts above any character code, so one comparison tells a letter from a long-only value.
    // HasLetter uses this first entry as the limit, so it must stay the lowest.
    kSoundFont = 1000,
    kHelp,
    kVersion,
    kRate,
    kGain,
    kNormalise,
    kNoReverb,
    kNoChorus,
    kMp3,
    kQuality,
    kBits,
    kFilesFrom,
    kReport,
    kSkipExisting,
    kReverb,
    kReverbRoomSize,
    kReverbDamping,
    kReverbWidth,
    kReverbLevel,
    kChorus,
    kInterpolation,
    kPolyphony,
    kStems,
    kLoudness,
};

// What the apply functions share during one parse. It refers to the caller's options, so it must
// not outlive them; outputGiven is needed only for the later check of -o against -s.
struct ParseState {
    CliOptions& options;
    bool outputGiven = false;
};

// Takes an option's argument (null when it has none) into the options; returns what was wrong
// with it, or nothing.
using ApplyOption = std::string (*)(ParseState& state, const char* argument);

// Decides only the usage section an option is listed under; whether it draws a warning with a MIDI
// format is renderOnly's business.
enum class OptionGroup { Run, Sound };

// One row of the option table. The name pointer is handed on to getopt's own table, so it must
// last as long as the program, as a literal does.
struct OptionSpec {
    const char* name;     // --name
    // Two spellings of one option may share a value. The lookup by value then finds the first row,
    // so both rows must agree in apply and renderOnly.
    int value;            // the letter of -x, or a LongOnly value
    int argument;         // no_argument, required_argument or optional_argument
    const char* shown;    // the argument as the usage shows it ("FORMAT", "[=mix]"); "" for none
    OptionGroup group;
    // Shapes a render only, so it is warned about with a MIDI format (--soundfont is not: a
    // script may name its SoundFont for every format alike).
    bool renderOnly;
    ApplyOption apply;
    // The usage's lines for it; empty for a second spelling, which the usage does not list.
    std::string help;
};

// The empty string is the answer for success in every apply function.
std::string Done() { return {}; }

// A repeated -f replaces the earlier format. An unknown name leaves the format empty, but the
// error returned ends the parse before anyone reads it.
std::string SetFormat(ParseState& s, const char* arg) {
    s.options.format = kv::FormatFromCommandLineArgument(arg);
    if (!s.options.format) return std::string("unknown output format '") + arg + "' (" + kv::CommandLineNameList() + ")";
    return Done();
}

std::string SetOutput(ParseState& s, const char* arg) {
    s.options.outputFolder = arg;
    s.outputGiven = true;
    // Catches an argument that is present but empty, as in -o "", which getopt accepts.
    if (s.options.outputFolder.empty()) return "-o needs a folder";
    return Done();
}

std::string SetJobs(ParseState& s, const char* arg) {
    char* end = nullptr;
    // strtoul sets errno only on failure, so an old value has to be cleared before errno can show
    // an overflow.
    errno = 0;
    const unsigned long n = std::strtoul(arg, &end, 10);
    // strtoul takes a minus sign and wraps the number round instead of failing, hence the test for
    // a leading '-'. *end catches text after the digits, as in "8x". The upper limit also makes
    // the narrowing to unsigned lossless.
    if (!*arg || *end || errno || arg[0] == '-' || n == 0 || n > kMaxJobs)
        return std::string("-j needs a number of files from 1 to ") + std::to_string(kMaxJobs) + ", not '" + arg + "'";
    s.options.jobs = unsigned(n);
    return Done();
}

std::string SetFilesFrom(ParseState& s, const char* arg) {
    s.options.filesFrom = arg;
    if (s.options.filesFrom.empty()) return "--files-from needs a file (- for standard input)";
    return Done();
}

std::string SetReport(ParseState& s, const char* arg) {
    s.options.reportFile = arg;
    if (s.options.reportFile.empty()) return "--report needs a file (- for standard output)";
    return Done();
}

std::string AddSoundFont(ParseState& s, const char* arg) {
    // The first font given stays in soundFont while soundFonts keeps them all in order: with a.sf2
    // and then b.sf2, soundFont is a.sf2 and the list holds both.
    if (s.options.soundFonts.empty()) s.options.soundFont = arg;
    s.options.soundFonts.push_back(arg);
    return Done();
}

std::string SetRate(ParseState& s, const char* arg) {
    const std::optional<long> rate = WholeNumber(arg);
    if (!rate || *rate <= 0 || !kv::IsAudioSampleRate(unsigned(*rate)))
        return std::string("unknown sample rate '") + arg + "' (22050, 44100, 48000 or 96000)";
    s.options.audio.sampleRate = unsigned(*rate);
    return Done();
}

std::string SetGain(ParseState& s, const char* arg) {
    const std::optional<double> gain = Decimal(arg);
    // The message spells the range out in figures, so a change to kMaxGain needs the text and the
    // usage changed with it. The same holds for the quality, polyphony and loudness limits below.
    if (!gain || *gain < 0 || *gain > kv::kMaxGain)
        return std::string("the gain must be a number from 0 to 10, not '") + arg + "'";
    s.options.audio.gain = *gain;
    return Done();
}

std::string SetMp3(ParseState& s, const char* arg) {
    const std::optional<Mp3Settings> mode = kv::Mp3ModeFromName(arg);
    if (!mode) return std::string("unknown MP3 mode '") + arg + "' (cbr128, cbr192, cbr256, cbr320 or v0 to v9)";
    s.options.audio.mp3 = *mode;
    return Done();
}

std::string SetQuality(ParseState& s, const char* arg) {
    const std::optional<long> quality = WholeNumber(arg);
    if (!quality || *quality < 0 || *quality > kv::kMaxEncoderQuality)
        return std::string("the quality must be a whole number from 0 to 10, not '") + arg + "'";
    s.options.audio.quality = int(*quality);
    return Done();
}

std::string SetBits(ParseState& s, const char* arg) {
    const std::optional<PcmDepth> depth = kv::DepthFromName(arg);
    if (!depth) return std::string("the sample depth must be 16, 24 or 32f, not '") + arg + "'";
    s.options.audio.depth = *depth;
    return Done();
}

// The sound presets; a reverb value of its own turns the reverb on with it.
std::string SetReverb(ParseState& s, const char* arg) {
    const std::optional<ReverbPreset> preset = kv::ReverbPresetFromName(arg);
    if (!preset) return std::string("unknown reverb '") + arg + "' (off, room, hall or large-hall)";
    // Options take effect in the order they are written, so a --reverb-level after --reverb writes
    // over whatever level the preset left.
    kv::ApplyReverbPreset(s.options.audio, *preset);
    return Done();
}

// Makes one plain function per reverb field. The member pointer is a template argument because
// ApplyOption is a bare function pointer and has no room for captured data.
template <double ReverbValues::*field>
std::string SetReverbValue(ParseState& s, const char* arg) {
    const bool width = field == &ReverbValues::width;
    const char* name = field == &ReverbValues::roomSize ? "room size"
                       : field == &ReverbValues::damping ? "damping"
                       : width                           ? "width"
                                                         : "level";
    const std::optional<double> value = Decimal(arg);
    // Width runs to 100 and the other three to 1: 50 is accepted for --reverb-width, while
    // --reverb-level 50 is answered with "the reverb's level must be a number from 0 to 1, not
    // '50'".
    if (!value || *value < 0 || *value > (width ? 100.0 : 1.0))
        return std::string("the reverb's ") + name + " must be a number from 0 to " + (width ? "100" : "1") +
               ", not '" + arg + "'";
    s.options.audio.reverbValues.*field = *value;
    // The last option wins here: --no-reverb --reverb-level 0.5 ends with the reverb on, and the
    // opposite order ends with it off.
    s.options.audio.reverb = true;
    return Done();
}

std::string SetChorus(ParseState& s, const char* arg) {
    const std::optional<ChorusPreset> preset = kv::ChorusPresetFromName(arg);
    if (!preset) return std::string("unknown chorus '") + arg + "' (off, light or standard)";
    kv::ApplyChorusPreset(s.options.audio, *preset);
    return Done();
}

std::string SetInterpolation(ParseState& s, const char* arg) {
    const std::optional<Interpolation> method = kv::InterpolationFromName(arg);
    if (!method) return std::string("unknown interpolation '") + arg + "' (linear, 4th or 7th)";
    s.options.audio.interpolation = *method;
    return Done();
}

std::string SetPolyphony(ParseState& s, const char* arg) {
    const std::optional<long> voices = WholeNumber(arg);
    if (!voices || *voices < kv::kMinPolyphony || *voices > kv::kMaxPolyphony)
        return std::string("the polyphony must be a whole number from 16 to 65535, not '") + arg + "'";
    s.options.audio.polyphony = int(*voices);
    return Done();
}

std::string SetLoudness(ParseState& s, const char* arg) {
    const std::optional<double> lufs = Decimal(arg);
    if (!lufs || *lufs < kv::kMinLoudnessTarget || *lufs > kv::kMaxLoudnessTarget)
        return std::string("the loudness must be a number of LUFS from -40 to -5, not '") + arg + "'";
    s.options.audio.loudness = *lufs;
    return Done();
}

std::string SetStems(ParseState& s, const char* arg) {
    // getopt leaves the argument null for a bare --stems, since an optional argument counts only
    // when joined by '='. In "--stems mix" the word mix is therefore taken as a file name.
    if (!arg)
        s.options.audio.stems = StemMode::Stems;
    else if (std::string_view(arg) == "mix")
        s.options.audio.stems = StemMode::StemsAndMix;
    else
        return std::string("unknown --stems choice '") + arg + "' (--stems or --stems=mix)";
    return Done();
}

// A switch: the option sets one flag of the options.
template <bool CliOptions::*flag>
std::string Set(ParseState& s, const char*) {
    s.options.*flag = true;
    return Done();
}

// The second template argument is the value stored, so one template serves both --normalise, which
// turns its flag on, and --no-reverb, which turns its flag off.
template <bool AudioSettings::*flag, bool to>
std::string SetSound(ParseState& s, const char*) {
    s.options.audio.*flag = to;
    return Done();
}

// Every option, in the order of the usage.
const std::vector<OptionSpec>& Options() {
    using G = OptionGroup;
    // Built on the first call, because some help texts are put together at run time, and never
    // changed afterwards, so pointers to its rows stay valid. Row order sets the order of the
    // usage and which row a shared value finds.
    static const std::vector<OptionSpec> options = {
        {"format", 'f', required_argument, "FORMAT", G::Run, false, SetFormat,
         "output format: " + kv::CommandLineNameList()},
        {"output", 'o', required_argument, "DIR", G::Run, false, SetOutput,
         "save the results in DIR, made when missing (default: the\n"
         "current folder)"},
        {"source-folder", 's', no_argument, "", G::Run, false, Set<&CliOptions::sourceFolder>,
         "save each result next to its source"},
        {"overwrite", 'w', no_argument, "", G::Run, false, Set<&CliOptions::overwrite>,
         "replace existing files instead of numbering the new ones"},
        {"recursive", 'r', no_argument, "", G::Run, false, Set<&CliOptions::recursive>,
         "take every MIDI file (.mid, .midi, .kar, .rmi) under each\n"
         "FOLDER; their sub-folders are made again under DIR"},
        {"quiet", 'q', no_argument, "", G::Run, false, Set<&CliOptions::quiet>, "report only the files that failed"},
        {"verbose", 'v', no_argument, "", G::Run, false, Set<&CliOptions::verbose>,
         "also say what was repaired in each file"},
        {"jobs", 'j', required_argument, "N", G::Run, false, SetJobs,
         "convert N files at a time (default: one per processor);\n"
         "results and reports are the same as with -j 1"},
        {"files-from", kFilesFrom, required_argument, "LIST", G::Run, false, SetFilesFrom,
         "convert the files named in LIST too, one per line\n"
         "(- for standard input), after those given as arguments"},
        {"null", '0', no_argument, "", G::Run, false, Set<&CliOptions::nulSeparated>,
         "names in LIST end in a NUL byte instead of a new line"},
        {"report", kReport, required_argument, "FILE", G::Run, false, SetReport,
         "write one JSON object per file to FILE (- for standard\n"
         "output): source, output, result, reason, repairs,\n"
         "losses (what a render lost), soundfonts, mode (the\n"
         "synthesiser mode of an audio result: GM, GM2, GS, XG\n"
         "or default), stems (when split by instrument), seconds"},
        {"skip-existing", kSkipExisting, no_argument, "", G::Run, false, Set<&CliOptions::skipExisting>,
         "leave a file alone when its result is there already"},
        {"help", kHelp, no_argument, "", G::Run, false, Set<&CliOptions::help>, "show this help and exit"},
        {"version", kVersion, no_argument, "", G::Run, false, Set<&CliOptions::version>,
         "show the version and exit"},

        {"soundfont", kSoundFont, required_argument, "FILE", G::Sound, false, AddSoundFont,
         "General MIDI SoundFont to render with; given again,\n"
         "the fonts stack and an instrument comes from the\n"
         "first that has it. A song's own (song.sf2 or the only\n"
         "SoundFont in its folder) goes before them"},
        {"rate", kRate, required_argument, "HZ", G::Sound, true, SetRate,
         "sample rate: 22050, 44100 (default), 48000 or 96000;\n"
         "Opus is always written at 48000"},
        {"gain", kGain, required_argument, "LEVEL", G::Sound, true, SetGain,
         "synthesiser level, 0 to 10 (default 0.2)"},
        {"normalise", kNormalise, no_argument, "", G::Sound, true, SetSound<&AudioSettings::normalise, true>,
         "scale each render so that its peak is at -1 dBFS"},
        {"normalize", kNormalise, no_argument, "", G::Sound, true, SetSound<&AudioSettings::normalise, true>, ""},
        {"stems", kStems, optional_argument, "[=mix]", G::Sound, false, SetStems,
         "one file per instrument (MIDI channel that sounds a note),\n"
         "in the song's own folder: OUT/song/song - 10 Drums.flac;\n"
         "=mix writes the mix (OUT/song.flac) too"},
        {"loudness", kLoudness, required_argument, "LUFS", G::Sound, false, SetLoudness,
         "scale each render to this integrated loudness, -40 to\n"
         "-5 (EBU R128), its true peak at most -1 dBTP; in place\n"
         "of --normalise"},
        {"no-reverb", kNoReverb, no_argument, "", G::Sound, true, SetSound<&AudioSettings::reverb, false>,
         "render without reverb"},
        {"no-chorus", kNoChorus, no_argument, "", G::Sound, true, SetSound<&AudioSettings::chorus, false>,
         "render without chorus"},
        {"mp3", kMp3, required_argument, "MODE", G::Sound, true, SetMp3,
         "MP3 mode: cbr128 (default), cbr192, cbr256, cbr320, or\n"
         "variable bit rate v0 (best) to v9 (smallest)"},
        {"quality", kQuality, required_argument, "Q", G::Sound, true, SetQuality,
         "Ogg Vorbis and Opus quality, 0 (smallest) to 10 (best);\n"
         "default 5 (Opus: 128 kbit/s)"},
        {"bits", kBits, required_argument, "BITS", G::Sound, true, SetBits,
         "sample depth of WAV and FLAC: 16 (default) or 24; or 32f,\n"
         "32-bit float for WAV and AIFF (nothing clipped)"},
        {"reverb", kReverb, required_argument, "PRESET", G::Sound, false, SetReverb,
         "off, room (default), hall or large-hall"},
        {"reverb-room-size", kReverbRoomSize, required_argument, "X", G::Sound, false,
         SetReverbValue<&ReverbValues::roomSize>, "the reverb's room size, 0 to 1 (room: 0.2)"},
        {"reverb-damping", kReverbDamping, required_argument, "X", G::Sound, false,
         SetReverbValue<&ReverbValues::damping>, "the reverb's damping, 0 to 1 (room: 0)"},
        {"reverb-width", kReverbWidth, required_argument, "X", G::Sound, false, SetReverbValue<&ReverbValues::width>,
         "the reverb's stereo width, 0 to 100 (room: 0.5)"},
        {"reverb-level", kReverbLevel, required_argument, "X", G::Sound, false, SetReverbValue<&ReverbValues::level>,
         "the reverb's level, 0 to 1 (room: 0.9)"},
        {"chorus", kChorus, required_argument, "PRESET", G::Sound, false, SetChorus,
         "off, light or standard (default)"},
        {"interpolation", kInterpolation, required_argument, "METHOD", G::Sound, false, SetInterpolation,
         "linear, 4th (default) or 7th order"},
        {"polyphony", kPolyphony, required_argument, "N", G::Sound, false, SetPolyphony,
         "voices at once, 16 to 65535 (default 1024)"},
    };
    return options;
}

// Returns null when no row has the value. For kNormalise it always gives the "normalise" row, even
// if "normalize" was typed, so the name must not be taken from here when the user's spelling
// matters.
const OptionSpec* OptionWithValue(int value) {
    for (const OptionSpec& spec : Options())
        if (spec.value == value) return &spec;
    return nullptr;
}

bool HasLetter(const OptionSpec& spec) { return spec.value < kSoundFont; }

// The usage's lines for the options of group: "  -f, --format FORMAT" (or "      --name ARG"),
// the help from the 25th column on, on the next line when the name reaches that far.
std::string OptionLines(OptionGroup group) {
    constexpr std::size_t kHelpColumn = 24;
    std::string lines;
    for (const OptionSpec& spec : Options()) {
        // Rows without help are second spellings: they are parsed but not listed.
        if (spec.group != group || spec.help.empty()) continue;
        std::string left = HasLetter(spec) ? std::string("  -") + char(spec.value) + ", --" : std::string("      --");
        left += spec.name;
        // An optional argument is shown joined to the name, as "--stems[=mix]", because that is
        // the only form in which it can be given.
        if (*spec.shown) left += (spec.argument == optional_argument ? "" : " ") + std::string(spec.shown);
        // "  -f, --format FORMAT" is 21 characters long and gets 3 spaces. "
        // --reverb-room-size X" is 26, so its help starts on the next line after 24 spaces. A left
        // part of exactly 24 also moves on, or it would touch the help.
        left += left.size() < kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : "\n" + std::string(kHelpColumn, ' ');
        lines += left;
        // Each line break inside a help text is followed by the same indent, so the table's texts
        // carry no padding of their own.
        for (const char c : spec.help) lines += c == '\n' ? "\n" + std::string(kHelpColumn, ' ') : std::string(1, c);
        lines += '\n';
    }
    return lines;
}

// Words of text on lines of at most width characters.
std::string Wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t lineStart = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(' ', from);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(from, end - from);
        // The 1 counts the space before the word. With width 10, "one two" is 7 long and "three"
        // would make it 13, so a new line starts. An empty line never breaks, so a word longer
        // than the width stands whole on a line of its own.
        if (out.size() > lineStart && out.size() - lineStart + 1 + word.size() > width) {
            out += '\n';
            lineStart = out.size();
        } else if (out.size() > lineStart) {
            out += ' ';
        }
        out += word;
        // Steps over the space. After the last word this lands one past the end of the text, which
        // still ends the loop.
        from = end + 1;
    }
    return out + '\n';
}

// "AIFF, MP3, WAV, FLAC, Ogg Vorbis or Opus": the rendered formats as the window names them.
std::string RenderedFormatNames() {
    std::vector<std::string_view> names;
    for (const OutputFormatFacts& facts : kOutputFormatTable)
        if (facts.needsSynthesiser) names.push_back(facts.displayName);
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined by " or " and the earlier ones by commas, giving "A, B or C" for
        // three names; a single name gets no joiner.
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += names[i];
    }
    return list;
}

// The option lists and format names come from their tables, but the synopsis and the closing
// paragraphs are literal text, so an option that belongs in the synopsis has to be added there by
// hand. Wrapped already ends its text with a new line, so the "\n" after it makes a blank line.
std::string MakeUsageText() {
    return "Usage: korvanto-batch -f FORMAT [-o DIR | -s] [-r] [-w] [-q | -v] [SOUND OPTIONS]\n"
           "                      [-j N] [--files-from LIST [-0]] [--report FILE]\n"
           "                      [--skip-existing] FILE|FOLDER...\n" +
           Wrapped("Converts Standard MIDI Files to MIDI format 0 or 1, or renders them to " + RenderedFormatNames() +
                       ".",
                   81) +
           "\n" + OptionLines(OptionGroup::Run) +
           "\n"
           "Sound options (audio formats only; with midi0 or midi1 all but --soundfont are\n"
           "ignored with a warning):\n" +
           OptionLines(OptionGroup::Sound) +
           "\n"
           "Format names may be written in any letter case. The arguments after -- are\n"
           "files, even those whose names begin with -.\n"
           "\n"
           "One line per file goes to standard error, then a closing line with the counts\n"
           "(\"398 converted, 4 failed, 2 skipped\").\n"
           "\n"
           "Exit status: 0 when no file failed (files skipped, such as format 2 files or\n"
           "results there already, do not count), 1 when any failed, 2 on a usage error,\n"
           "128 + the signal's number when interrupted (129 hang-up, 130 Ctrl-C,\n"
           "141 broken pipe, 143 terminate).\n";
}

// What getopt_long is given: the letters ("f:o:sw..." after ':', which makes a missing argument
// its own answer) and the long names.
struct GetoptTables {
    std::string letters = ":";
    std::vector<option> longOptions;
};

const GetoptTables& Getopt() {
    static const GetoptTables tables = [] {
        GetoptTables t;
        for (const OptionSpec& spec : Options()) {
            if (HasLetter(spec)) {
                t.letters += char(spec.value);
                // A colon after a letter tells getopt that an argument follows: -f adds "f:" and
                // -s adds just "s". An optional argument would need two colons, but no option with
                // a letter has one.
                if (spec.argument == required_argument) t.letters += ':';
            }
            // The null flag makes getopt_long return the row's value instead of storing it, which
            // lets the parse loop treat letters and long names alike.
            t.longOptions.push_back({spec.name, spec.argument, nullptr, spec.value});
        }
        // getopt_long gets no count and reads until an all-zero row, so this one has to stay last.
        t.longOptions.push_back({nullptr, 0, nullptr, 0});
        return t;
    }();
    return tables;
}

}  // namespace

// The text is built once and kept in a static string, so the pointer stays valid for the rest of
// the program.
const char* UsageText() {
    static const std::string text = MakeUsageText();
    return text.c_str();
}

// Lists every long name in table order, including second spellings that the usage leaves out.
std::vector<std::string> LongOptionNames() {
    std::vector<std::string> names;
    for (const OptionSpec& spec : Options()) names.emplace_back(spec.name);
    return names;
}

// Leaves the first problem found in error, along with the options read up to then. An empty error
// means the options can be used, and warnings may still be present. Names are only collected; no
// file is opened here.
CliParse ParseCommandLine(int argc, char* const argv[]) {
    const GetoptTables& tables = Getopt();
    CliParse parse;
    CliOptions& o = parse.options;
    ParseState state{o};
    std::vector<std::string> soundOptions;
    // Returns a copy of parse, so the loop can record an error and leave in one statement.
    auto bad = [&parse](std::string text) {
        parse.error = std::move(text);
        return parse;
    };
    // getopt keeps its place in globals; start afresh and keep its own messages off.
    optind = 0;
    opterr = 0;
    int c = 0;
    int longIndex = -1;
    while ((c = getopt_long(argc, argv, tables.letters.c_str(), tables.longOptions.data(), &longIndex)) != -1) {
        // ':' means a missing argument and '?' an option unknown or misused. Neither is in the
        // table, and both leave spec null for the error handling below.
        const OptionSpec* spec = c == ':' || c == '?' ? nullptr : OptionWithValue(c);
        // The name is taken through longIndex rather than from spec, which keeps "--normalize" as
        // typed and completes a shortened "--qual" to "--quality" in the warning.
        if (spec && spec->renderOnly && longIndex >= 0)
            soundOptions.push_back(std::string("--") + tables.longOptions[std::size_t(longIndex)].name);
        // getopt_long does not touch the index for a letter option, so without this reset a letter
        // after a long option would seem to be that long option.
        longIndex = -1;
        if (spec) {
            if (std::string error = spec->apply(state, optarg); !error.empty()) return bad(std::move(error));
            continue;
        }
        // A long option is named as it was written ("--rate", "--so"): the value getopt leaves in
        // optopt for it is no letter. getopt has always moved past a long option's word.
        const std::string_view last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        const bool longWord = last.starts_with("--");
        if (c == ':') {
            // For "--rate" at the end of the line, optopt holds the value of kRate, which would
            // make nonsense as a character, so the written word is shown instead.
            if (longWord) return bad("option " + std::string(last) + " needs a value");
            return bad(optopt ? std::string("option -") + char(optopt) + " needs a value"
                              : std::string("option ") + argv[optind - 1] + " needs a value");
        }
        // A known option refused is one given a value it does not take, which only "--name=value" can.
        if (optopt && OptionWithValue(optopt) && longWord)
            return bad("option " + std::string(last.substr(0, last.find('='))) + " takes no value");
        // A file whose name begins with - reads as options; -- before it says it is one.
        // Within a cluster ("-w.mid") getopt has not moved past the word yet.
        auto holds = [&](int i) {
            // True when word i begins with '-' and, if a letter was refused, contains that letter.
            // The search starts at 1 to skip the leading dash.
            return i > 0 && i < argc && argv[i][0] == '-' &&
                   (!optopt || std::string_view(argv[i]).find(char(optopt), 1) != std::string_view::npos);
        };
        // A long name getopt does not know (optopt 0) is the word it has just passed.
        const char* word = !optopt && longWord ? argv[optind - 1]
                           : holds(optind)     ? argv[optind]
                           : holds(optind - 1) ? argv[optind - 1]
                                               : "";
        std::string text =
            optopt ? std::string("unknown option -") + char(optopt) : std::string("unknown option ") + word;
        // Names the whole word when the bad letter is not its first: "-w.mid" sets the overwrite
        // flag, then fails with "unknown option -. (in -w.mid)". word[0] is tested first because
        // an empty word has no word[1].
        if (optopt && word[0] == '-' && word[1] != '-' && word[1] != char(optopt))
            text += std::string(" (in ") + word + ")";
        // A dot or a slash suggests a file name, so "-z.mid" gets the hint about -- while a plain
        // "-z" does not.
        if (word[0] == '-' && std::string_view(word).find_first_of("./") != std::string_view::npos)
            text += "; put -- before files whose names begin with -";
        return bad(text);
    }
    // Returns before the checks below, so --help works without a format or files. The loop has
    // already ended, so a bad option elsewhere on the line is still an error.
    if (o.help || o.version) return parse;
    // By default getopt_long moves the other words behind the options, so files written between
    // options are found here as well, in their given order.
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    // Only the first failing rule is reported, and the warning comes last in the chain, so it is
    // added only when the options are otherwise accepted. For example, -f midi0 --rate 48000
    // --gain 1 a.mid has no error and warns that "--rate, --gain have no effect on MIDI output".
    if (!o.format)
        parse.error = "no output format given (-f " + kv::CommandLineNames("|") + ")";
    else if (state.outputGiven && o.sourceFolder)
        parse.error = "-o and -s exclude each other";
    else if (o.quiet && o.verbose)
        parse.error = "-q and -v exclude each other";
    else if (o.files.empty() && o.filesFrom.empty())
        parse.error = "no files given";
    else if (o.nulSeparated && o.filesFrom.empty())
        parse.error = "-0 goes with --files-from";
    else if (o.audio.depth == PcmDepth::Float32 && !kv::HoldsFloat(*o.format))
        parse.error = "--bits 32f goes with WAV and AIFF (-f wav or -f aiff)";
    else if (o.audio.stems != StemMode::Off && kv::IsMidi(*o.format))
        parse.error = "--stems goes with the audio formats";
    else if (!kv::IsAudio(*o.format) && !soundOptions.empty())
        parse.warnings.push_back(SoundOptionList(soundOptions) + (soundOptions.size() == 1 ? " has" : " have") +
                                 " no effect on MIDI output (sound options are for audio formats)");
    return parse;
}

}  // namespace kv
