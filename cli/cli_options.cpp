#include "cli/cli_options.h"

#include "audio/loudness.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <string_view>

namespace kv {

namespace {

// More workers than this only cost memory.
constexpr unsigned long kMaxJobs = 1024;

// A whole number that is all of text.
std::optional<long> WholeNumber(std::string_view text) {
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<double> Decimal(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string Lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The options that shape a render; a MIDI result is not rendered, so they change nothing there.
std::string SoundOptionList(const std::vector<std::string>& given) {
    std::string list;
    for (std::size_t i = 0; i < given.size(); ++i) list += (i ? ", " : "") + given[i];
    return list;
}

}  // namespace

const char* UsageText() {
    return "Usage: korvanto-batch -f FORMAT [-o DIR | -s] [-r] [-w] [-q | -v] [SOUND OPTIONS]\n"
           "                      [-j N] [--files-from LIST [-0]] [--report FILE]\n"
           "                      [--skip-existing] FILE|FOLDER...\n"
           "Converts Standard MIDI Files to MIDI format 0 or 1, or renders them to AIFF, MP3,\n"
           "WAV, FLAC, Ogg Vorbis or Opus.\n"
           "\n"
           "  -f, --format FORMAT   output format: midi0, midi1, aiff, mp3, wav, flac, ogg or opus\n"
           "  -o, --output DIR      save the results in DIR, made when missing (default: the\n"
           "                        current folder)\n"
           "  -s, --source-folder   save each result next to its source\n"
           "  -w, --overwrite       replace existing files instead of numbering the new ones\n"
           "  -r, --recursive       take every MIDI file (.mid, .midi, .kar, .rmi) under each\n"
           "                        FOLDER; their sub-folders are made again under DIR\n"
           "  -q, --quiet           report only the files that failed\n"
           "  -v, --verbose         also say what was repaired in each file\n"
           "  -j, --jobs N          convert N files at a time (default: one per processor);\n"
           "                        results and reports are the same as with -j 1\n"
           "      --files-from LIST convert the files named in LIST too, one per line\n"
           "                        (- for standard input), after those given as arguments\n"
           "  -0, --null            names in LIST end in a NUL byte instead of a new line\n"
           "      --report FILE     write one JSON object per file to FILE (- for standard\n"
           "                        output): source, output, result, reason, repairs,\n"
           "                        losses (what a render lost), stems (when split by\n"
           "                        instrument), soundfonts, seconds\n"
           "      --skip-existing   leave a file alone when its result is there already\n"
           "      --help            show this help and exit\n"
           "      --version         show the version and exit\n"
           "\n"
           "Sound options (audio formats only; with midi0 or midi1 all but --soundfont are\n"
           "ignored with a warning):\n"
           "      --soundfont FILE  General MIDI SoundFont to render with; given again,\n"
           "                        the fonts stack and an instrument comes from the\n"
           "                        first that has it. A song's own (song.sf2 or the only\n"
           "                        SoundFont in its folder) goes before them\n"
           "      --rate HZ         sample rate: 22050, 44100 (default), 48000 or 96000;\n"
           "                        Opus is always written at 48000\n"
           "      --gain LEVEL      synthesiser level, 0 to 10 (default 0.2)\n"
           "      --normalise       scale each render so that its peak is at -1 dBFS\n"
           "      --stems[=mix]     one file per instrument (MIDI channel that sounds a note),\n"
           "                        in the song's own folder: OUT/song/song - 10 Drums.flac;\n"
           "                        =mix writes the mix (OUT/song.flac) too\n"
           "      --loudness LUFS   scale each render to this integrated loudness, -40 to\n"
           "                        -5 (EBU R128), its true peak at most -1 dBTP; in place\n"
           "                        of --normalise\n"
           "      --no-reverb       render without reverb\n"
           "      --no-chorus       render without chorus\n"
           "      --mp3 MODE        MP3 mode: cbr128 (default), cbr192, cbr256, cbr320, or\n"
           "                        variable bit rate v0 (best) to v9 (smallest)\n"
           "      --quality Q       Ogg Vorbis and Opus quality, 0 (smallest) to 10 (best);\n"
           "                        default 5 (Opus: 128 kbit/s)\n"
           "      --bits BITS       sample depth of WAV and FLAC: 16 (default) or 24; or 32f,\n"
           "                        32-bit float for WAV and AIFF (nothing clipped)\n"
           "      --reverb PRESET   off, room (default), hall or large-hall\n"
           "      --reverb-room-size X\n"
           "                        the reverb's room size, 0 to 1 (room: 0.2)\n"
           "      --reverb-damping X\n"
           "                        the reverb's damping, 0 to 1 (room: 0)\n"
           "      --reverb-width X  the reverb's stereo width, 0 to 100 (room: 0.5)\n"
           "      --reverb-level X  the reverb's level, 0 to 1 (room: 0.9)\n"
           "      --chorus PRESET   off, light or standard (default)\n"
           "      --interpolation METHOD\n"
           "                        linear, 4th (default) or 7th order\n"
           "      --polyphony N     voices at once, 16 to 65535 (default 1024)\n"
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

CliParse ParseCommandLine(int argc, char* const argv[]) {
    enum {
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
    static const option kLong[] = {
        {"format", required_argument, nullptr, 'f'},
        {"output", required_argument, nullptr, 'o'},
        {"source-folder", no_argument, nullptr, 's'},
        {"overwrite", no_argument, nullptr, 'w'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"recursive", no_argument, nullptr, 'r'},
        {"soundfont", required_argument, nullptr, kSoundFont},
        {"rate", required_argument, nullptr, kRate},
        {"gain", required_argument, nullptr, kGain},
        {"normalise", no_argument, nullptr, kNormalise},
        {"normalize", no_argument, nullptr, kNormalise},
        {"no-reverb", no_argument, nullptr, kNoReverb},
        {"no-chorus", no_argument, nullptr, kNoChorus},
        {"mp3", required_argument, nullptr, kMp3},
        {"quality", required_argument, nullptr, kQuality},
        {"bits", required_argument, nullptr, kBits},
        {"jobs", required_argument, nullptr, 'j'},
        {"files-from", required_argument, nullptr, kFilesFrom},
        {"null", no_argument, nullptr, '0'},
        {"report", required_argument, nullptr, kReport},
        {"skip-existing", no_argument, nullptr, kSkipExisting},
        {"reverb", required_argument, nullptr, kReverb},
        {"reverb-room-size", required_argument, nullptr, kReverbRoomSize},
        {"reverb-damping", required_argument, nullptr, kReverbDamping},
        {"reverb-width", required_argument, nullptr, kReverbWidth},
        {"reverb-level", required_argument, nullptr, kReverbLevel},
        {"chorus", required_argument, nullptr, kChorus},
        {"interpolation", required_argument, nullptr, kInterpolation},
        {"polyphony", required_argument, nullptr, kPolyphony},
        {"stems", optional_argument, nullptr, kStems},
        {"loudness", required_argument, nullptr, kLoudness},
        {"help", no_argument, nullptr, kHelp},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    CliParse parse;
    CliOptions& o = parse.options;
    bool outputGiven = false;
    std::vector<std::string> soundOptions;
    auto bad = [&parse](std::string text) {
        parse.error = std::move(text);
        return parse;
    };
    // getopt keeps its place in globals; start afresh and keep its own messages off.
    optind = 0;
    opterr = 0;
    int c = 0;
    int longIndex = -1;
    while ((c = getopt_long(argc, argv, ":f:o:swqvrj:0", kLong, &longIndex)) != -1) {
        // --soundfont is left out: a script may name its SoundFont for every format alike.
        if (c >= kRate && c <= kBits && longIndex >= 0)
            soundOptions.push_back(std::string("--") + kLong[longIndex].name);
        longIndex = -1;
        switch (c) {
            case 'f':
                o.format = kv::FormatFromCommandLineName(Lowercase(optarg));
                if (!o.format)
                    return bad(std::string("unknown output format '") + optarg + "' (" + kv::CommandLineNameList() + ")");
                break;
            case 'o':
                o.outputFolder = optarg;
                outputGiven = true;
                if (o.outputFolder.empty()) return bad("-o needs a folder");
                break;
            case 's': o.sourceFolder = true; break;
            case 'w': o.overwrite = true; break;
            case 'q': o.quiet = true; break;
            case 'v': o.verbose = true; break;
            case 'r': o.recursive = true; break;
            case kSoundFont:
                if (o.soundFonts.empty()) o.soundFont = optarg;
                o.soundFonts.push_back(optarg);
                break;
            case kRate: {
                const std::optional<long> rate = WholeNumber(optarg);
                if (!rate || *rate <= 0 || !kv::IsAudioSampleRate(unsigned(*rate)))
                    return bad(std::string("unknown sample rate '") + optarg + "' (22050, 44100, 48000 or 96000)");
                o.audio.sampleRate = unsigned(*rate);
                break;
            }
            case kGain: {
                const std::optional<double> gain = Decimal(optarg);
                if (!gain || *gain < 0 || *gain > kv::kMaxGain)
                    return bad(std::string("the gain must be a number from 0 to 10, not '") + optarg + "'");
                o.audio.gain = *gain;
                break;
            }
            case kNormalise: o.audio.normalise = true; break;
            case kNoReverb: o.audio.reverb = false; break;
            case kNoChorus: o.audio.chorus = false; break;
            case kMp3: {
                const std::optional<Mp3Settings> mode = kv::Mp3ModeFromName(optarg);
                if (!mode)
                    return bad(std::string("unknown MP3 mode '") + optarg +
                               "' (cbr128, cbr192, cbr256, cbr320 or v0 to v9)");
                o.audio.mp3 = *mode;
                break;
            }
            case kQuality: {
                const std::optional<long> quality = WholeNumber(optarg);
                if (!quality || *quality < 0 || *quality > kv::kMaxEncoderQuality)
                    return bad(std::string("the quality must be a whole number from 0 to 10, not '") + optarg + "'");
                o.audio.quality = int(*quality);
                break;
            }
            case kBits: {
                const std::optional<PcmDepth> depth = kv::DepthFromName(optarg);
                if (!depth) return bad(std::string("the sample depth must be 16, 24 or 32f, not '") + optarg + "'");
                o.audio.depth = *depth;
                break;
            }
            // The sound presets; a reverb value of its own turns the reverb on with it.
            case kReverb: {
                const std::optional<ReverbPreset> preset = kv::ReverbPresetFromName(optarg);
                if (!preset)
                    return bad(std::string("unknown reverb '") + optarg + "' (off, room, hall or large-hall)");
                kv::ApplyReverbPreset(o.audio, *preset);
                break;
            }
            case kReverbRoomSize:
            case kReverbDamping:
            case kReverbWidth:
            case kReverbLevel: {
                const double top = c == kReverbWidth ? 100.0 : 1.0;
                const std::optional<double> value = Decimal(optarg);
                const char* name = c == kReverbRoomSize ? "room size"
                                   : c == kReverbDamping ? "damping"
                                   : c == kReverbWidth   ? "width"
                                                         : "level";
                if (!value || *value < 0 || *value > top)
                    return bad(std::string("the reverb's ") + name + " must be a number from 0 to " +
                               (c == kReverbWidth ? "100" : "1") + ", not '" + optarg + "'");
                double& field = c == kReverbRoomSize ? o.audio.reverbValues.roomSize
                                : c == kReverbDamping ? o.audio.reverbValues.damping
                                : c == kReverbWidth   ? o.audio.reverbValues.width
                                                      : o.audio.reverbValues.level;
                field = *value;
                o.audio.reverb = true;
                break;
            }
            case kChorus: {
                const std::optional<ChorusPreset> preset = kv::ChorusPresetFromName(optarg);
                if (!preset) return bad(std::string("unknown chorus '") + optarg + "' (off, light or standard)");
                kv::ApplyChorusPreset(o.audio, *preset);
                break;
            }
            case kInterpolation: {
                const std::optional<Interpolation> method = kv::InterpolationFromName(optarg);
                if (!method) return bad(std::string("unknown interpolation '") + optarg + "' (linear, 4th or 7th)");
                o.audio.interpolation = *method;
                break;
            }
            case kPolyphony: {
                const std::optional<long> voices = WholeNumber(optarg);
                if (!voices || *voices < kv::kMinPolyphony || *voices > kv::kMaxPolyphony)
                    return bad(std::string("the polyphony must be a whole number from 16 to 65535, not '") + optarg +
                               "'");
                o.audio.polyphony = int(*voices);
                break;
            }
            case kLoudness: {
                const std::optional<double> lufs = Decimal(optarg);
                if (!lufs || *lufs < kv::kMinLoudnessTarget || *lufs > kv::kMaxLoudnessTarget)
                    return bad(std::string("the loudness must be a number of LUFS from -40 to -5, not '") + optarg +
                               "'");
                o.audio.loudness = *lufs;
                break;
            }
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
            case kStems:
                if (!optarg)
                    o.audio.stems = StemMode::Stems;
                else if (std::string_view(optarg) == "mix")
                    o.audio.stems = StemMode::StemsAndMix;
                else
                    return bad(std::string("unknown --stems choice '") + optarg + "' (--stems or --stems=mix)");
                break;
            case kHelp: o.help = true; break;
            case kVersion: o.version = true; break;
            case ':':
                return bad(optopt ? std::string("option -") + char(optopt) + " needs a value"
                                  : std::string("option ") + argv[optind - 1] + " needs a value");
            default: {
                // A file whose name begins with - reads as options; -- before it says it is one.
                // Within a cluster ("-w.mid") getopt has not moved past the word yet.
                auto holds = [&](int i) {
                    return i > 0 && i < argc && argv[i][0] == '-' &&
                           (!optopt || std::string_view(argv[i]).find(char(optopt), 1) != std::string_view::npos);
                };
                const char* word = holds(optind) ? argv[optind] : holds(optind - 1) ? argv[optind - 1] : "";
                std::string text = optopt ? std::string("unknown option -") + char(optopt)
                                          : std::string("unknown option ") + word;
                if (optopt && word[0] == '-' && word[1] != '-' && word[1] != char(optopt))
                    text += std::string(" (in ") + word + ")";
                if (word[0] == '-' && std::string_view(word).find_first_of("./") != std::string_view::npos)
                    text += "; put -- before files whose names begin with -";
                return bad(text);
            }
        }
    }
    if (o.help || o.version) return parse;
    for (int i = optind; i < argc; ++i) o.files.emplace_back(argv[i]);
    if (!o.format)
        parse.error = "no output format given (-f midi0|midi1|aiff|mp3|wav|flac|ogg|opus)";
    else if (outputGiven && o.sourceFolder)
        parse.error = "-o and -s exclude each other";
    else if (o.quiet && o.verbose)
        parse.error = "-q and -v exclude each other";
    else if (o.files.empty() && o.filesFrom.empty())
        parse.error = "no files given";
    else if (o.nulSeparated && o.filesFrom.empty())
        parse.error = "-0 goes with --files-from";
    else if (o.audio.depth == PcmDepth::Float32 && *o.format != kv::OutputFormat::Wav &&
             *o.format != kv::OutputFormat::Aiff)
        parse.error = "--bits 32f goes with WAV and AIFF (-f wav or -f aiff)";
    else if (o.audio.stems != StemMode::Off && kv::IsMidi(*o.format))
        parse.error = "--stems goes with the audio formats";
    else if (!kv::IsAudio(*o.format) && !soundOptions.empty())
        parse.warnings.push_back(SoundOptionList(soundOptions) + (soundOptions.size() == 1 ? " has" : " have") +
                                 " no effect on MIDI output (sound options are for audio formats)");
    return parse;
}

}  // namespace kv
