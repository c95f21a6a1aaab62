/*
 * Feeds argument lists to the command-line parser and checks the options, errors and warnings that
 * come back, then checks how named sources become groups with output folders and what the progress
 * host writes to a stream. The parser tests run in-process on an argv built from literals, so no
 * tool is started; the usage text and the format table are read at run time and compared with what
 * the parser accepts. A failed parse shows as a non-empty error, so tests look at the error before
 * they rely on the options. The source test works on a real temporary tree, and the progress tests
 * capture their output in memory.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/source_list.h"
#include "cli/stderr_progress.h"

using namespace kv;

namespace {

// Builds an argv as main would receive it, with the program's name in front, since parsing starts
// at the argument after it. The strings live in store and end with this call, so a test can look
// only at what the result holds by itself.
CliParse Parse(std::initializer_list<const char*> args) {
    std::vector<std::string> store{"korvanto-batch"};
    for (const char* a : args) store.emplace_back(a);
    // The pointers are taken only once store is complete: a growing vector moves its strings, and
    // a short string's characters move with it, which would leave earlier pointers dangling.
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    // The list ends in a null pointer, as main's does, and the count passed below leaves it out:
    // two arguments give a count of 3 and four pointers.
    argv.push_back(nullptr);
    return ParseCommandLine(int(store.size()), argv.data());
}

// One line with many options at once, so that a value taken by the wrong option shows up as a
// wrong field or a wrong file.
TEST(CliOptionsTest, ReadsEveryOption) {
    const CliParse p = Parse({"-f", "mp3", "-o", "/out", "-w", "-q", "--soundfont", "/sf.sf2", "a.mid", "b.kar"});
    // ASSERT rather than EXPECT: after a failed parse the option fields below would say nothing
    // useful.
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.format, kv::OutputFormat::Mp3);
    EXPECT_FALSE(p.options.verbose);
    EXPECT_TRUE(Parse({"--verbose", "-f", "midi0", "x"}).options.verbose);
    EXPECT_FALSE(Parse({"-f", "midi0", "x"}).options.verbose);
    EXPECT_EQ(p.options.outputFolder, "/out");
    EXPECT_FALSE(p.options.sourceFolder);
    EXPECT_TRUE(p.options.overwrite);
    EXPECT_TRUE(p.options.quiet);
    // One font fills both fields: the single name and the list with that name as its only entry.
    EXPECT_EQ(p.options.soundFont, "/sf.sf2");
    EXPECT_EQ(p.options.soundFonts, std::vector<std::string>{"/sf.sf2"});
    EXPECT_EQ(p.options.files, (std::vector<std::string>{"a.mid", "b.kar"}));
}

// --soundfont given again stacks the fonts in the order given; the first is the one named alone.
TEST(CliOptionsTest, SoundFontsStackInTheirOrder) {
    // The middle font uses the form with an equals sign, so both ways of writing a value must
    // append to the same list. The names are out of alphabetical order, which would reveal any
    // sorting.
    const CliParse p = Parse({"-f", "wav", "--soundfont", "/b.sf2", "--soundfont=/a.sf3", "--soundfont", "/c.dls", "x"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.soundFonts, (std::vector<std::string>{"/b.sf2", "/a.sf3", "/c.dls"}));
    EXPECT_EQ(p.options.soundFont, "/b.sf2");
    EXPECT_TRUE(Parse({"-f", "wav", "x"}).options.soundFonts.empty());
}

TEST(CliOptionsTest, RecursionAndVerbosity) {
    CliParse p = Parse({"-f", "midi1", "-r", "-v", "tree"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.recursive);
    EXPECT_TRUE(p.options.verbose);
    p = Parse({"-f", "midi1", "--recursive", "--verbose", "tree"});
    EXPECT_TRUE(p.options.recursive && p.options.verbose);
    EXPECT_FALSE(Parse({"-f", "midi1", "tree"}).options.recursive);
    // Quiet and verbose contradict each other, so the pair is an error. Only the presence of an
    // error is checked here, not its words.
    EXPECT_NE(Parse({"-f", "midi1", "-q", "-v", "tree"}).error, "");
}

// Groups follow the order of the sources: a new one starts when the output folder changes, and
// neighbours with the same output folder share one.
TEST(CliSources, FoldersGiveTheirTreesInPathOrderWithMirroredOutputFolders) {
    // mkdtemp replaces the X's in place, so this has to be a writable array, and root may be read
    // from it only after the call.
    char pattern[] = "/tmp/kv-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    // y.txt is there to be left out: it lies beside x.kar but has no MIDI name, so it must not
    // appear in any group.
    for (const char* name : {"t/b.mid", "t/a/x.kar", "t/a/y.txt", "single.mid"}) {
        std::filesystem::create_directories((root / name).parent_path());
        std::ofstream(root / name) << "x";
    }
    const std::filesystem::path out = "/out";
    const std::vector<SourceGroup> groups =
        GroupSources({(root / "single.mid").string(), (root / "t").string(), (root / "t" / "b.mid").string()}, true, out);
    // The five-part order is single.mid to /out, then from the tree a/x.kar to /out/a and b.mid to
    // /out, then b.mid again by name. The first and third groups have the same folder but stay
    // apart, because merging them would break the order of the sources.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].outputFolder, out);
    EXPECT_EQ(groups[0].sources, (std::vector<std::filesystem::path>{root / "single.mid"}));
    EXPECT_EQ(groups[1].outputFolder, out / "a");
    EXPECT_EQ(groups[1].sources, (std::vector<std::filesystem::path>{root / "t" / "a" / "x.kar"}));
    EXPECT_EQ(groups[2].outputFolder, out) << "t/b.mid and the file named after it share a group";
    // The file appears twice, once from the walk and once by its own name: grouping does not drop
    // duplicates.
    EXPECT_EQ(groups[2].sources, (std::vector<std::filesystem::path>{root / "t" / "b.mid", root / "t" / "b.mid"}));

    // Without an output folder the group's folder is an empty path. It is the same for both files,
    // so they share one group although they lie in different source folders.
    const std::vector<SourceGroup> nextToSources = GroupSources({(root / "t").string()}, true, std::nullopt);
    ASSERT_EQ(nextToSources.size(), 1u);
    EXPECT_EQ(nextToSources[0].outputFolder, std::filesystem::path());
    EXPECT_EQ(nextToSources[0].sources.size(), 2u);

    // Without recursion the folder is not opened: it is passed on as a source like any file name.
    const std::vector<SourceGroup> flat = GroupSources({(root / "t").string()}, false, out);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0].sources, (std::vector<std::filesystem::path>{root / "t"}));
    std::filesystem::remove_all(root);
}

TEST(CliOptionsTest, FormatsAndSpellings) {
    struct Case {
        std::initializer_list<const char*> args;
        kv::OutputFormat format;
    };
    // The four ways to give a value: apart from a short option, attached to it, after an equals
    // sign, and behind the file name. The last shows that options may follow files.
    for (const Case& c : {Case{{"-f", "midi0", "x"}, kv::OutputFormat::Midi0}, Case{{"-fmidi1", "x"}, kv::OutputFormat::Midi1},
                          Case{{"--format=aiff", "x"}, kv::OutputFormat::Aiff}, Case{{"x", "--format", "mp3"}, kv::OutputFormat::Mp3}}) {
        const CliParse p = Parse(c.args);
        EXPECT_EQ(p.error, "");
        EXPECT_EQ(p.options.format, c.format);
        EXPECT_EQ(p.options.files, std::vector<std::string>{"x"});
    }
    // After "--" everything is a file, even what looks like an option.
    const CliParse p = Parse({"-f", "midi1", "-s", "--", "-w"});
    EXPECT_EQ(p.error, "");
    // The -s stands before the double dash and still counts as an option; only the -w after it
    // becomes a file.
    EXPECT_TRUE(p.options.sourceFolder);
    EXPECT_FALSE(p.options.overwrite);
    EXPECT_EQ(p.options.files, std::vector<std::string>{"-w"});
}

// Each case is wrong in one way and otherwise complete where it can be, so that the error found is
// the one meant. Only a part of the message is compared.
TEST(CliOptionsTest, UsageErrors) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* errorPart;
    };
    // An option that needs a value takes the next argument even when it begins with a dash, so
    // "-3" reaches the number check of -j. The twenty nines are more than 64 bits can hold and
    // must be refused, not wrapped or cut to some other count; "4x" must not pass as 4.
    for (const Case& c : {Case{{"a.mid"}, "no output format"}, Case{{"-f", "wma", "a.mid"}, "unknown output format"},
                          Case{{"-f", "midi1"}, "no files"}, Case{{"-f", "midi1", "-o", "/x", "-s", "a"}, "exclude"},
                          Case{{"-f", "midi1", "-x", "a"}, "unknown option -x"},
                          Case{{"-f", "midi1", "--bogus", "a"}, "unknown option --bogus"},
                          Case{{"-f"}, "needs a value"}, Case{{"-f", "midi1", "a", "--soundfont"}, "needs a value"},
                          Case{{"-f", "midi1", "-o", "", "a"}, "needs a folder"},
                          Case{{"-f", "midi1", "-j", "0", "a"}, "-j needs a number"},
                          Case{{"-f", "midi1", "-j", "-3", "a"}, "-j needs a number"},
                          Case{{"-f", "midi1", "-j", "4x", "a"}, "-j needs a number"},
                          Case{{"-f", "midi1", "-j", "99999999999999999999", "a"}, "-j needs a number"},
                          Case{{"-f", "midi1", "-0", "a"}, "-0 goes with --files-from"},
                          Case{{"-f", "midi1", "--report", "", "a"}, "--report needs a file"}}) {
        const CliParse p = Parse(c.args);
        EXPECT_NE(p.error.find(c.errorPart), std::string::npos) << "got: " << p.error;
    }
}

// An option is named as it was written: a long one by its word (getopt's number for a long
// option is no letter), a short one by its letter, in the same words either way.
TEST(CliOptionsTest, BadOptionsAreNamedAsWritten) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* error;
    };
    // The full message is compared. A shortened name such as --ra is repeated as typed and not
    // completed to --rate. In a cluster such as -qxq the bad letter is named together with the
    // whole argument, as the letter alone could be hard to find.
    for (const Case& c : {Case{{"-f", "wav", "a", "--rate"}, "option --rate needs a value"},
                          Case{{"-f", "wav", "a", "--format"}, "option --format needs a value"},
                          Case{{"-f", "wav", "a", "--ra"}, "option --ra needs a value"},
                          Case{{"--help=3"}, "option --help takes no value"},
                          Case{{"-f", "wav", "--quiet=", "a"}, "option --quiet takes no value"},
                          Case{{"-f", "wav", "--no-rev=1", "a"}, "option --no-rev takes no value"},
                          Case{{"-f", "wav", "--bogus", "-q", "a"}, "unknown option --bogus"},
                          Case{{"-f", "wav", "a", "--bogus=3"}, "unknown option --bogus=3"},
                          Case{{"-f", "wav", "a", "-j"}, "option -j needs a value"},
                          Case{{"-f", "wav", "a", "-qj"}, "option -j needs a value"},
                          Case{{"-f"}, "option -f needs a value"},
                          Case{{"-f", "wav", "-x", "a"}, "unknown option -x"},
                          Case{{"-f", "wav", "-qx", "a"}, "unknown option -x (in -qx)"},
                          Case{{"--quiet", "-qxq", "-f", "wav", "a"}, "unknown option -x (in -qxq)"}}) {
        // The last argument of the case goes into the failure message to tell the cases apart.
        EXPECT_EQ(Parse(c.args).error, c.error) << *(c.args.end() - 1);
    }
}

// A round trip: the name that the program gives a format must parse back to that same format.
TEST(CliOptionsTest, EveryFormatHasItsName) {
    for (const kv::OutputFormat f : kv::kOutputFormats) {
        const std::string name(kv::CommandLineName(f));
        const CliParse p = Parse({"-f", name.c_str(), "x"});
        EXPECT_EQ(p.error, "") << name;
        EXPECT_EQ(p.options.format, f);
    }
}

// The command line knows the formats only through the format table: each format's name is taken
// in any letter case, listed by the usage and by the missing-format error, and a 32-bit float
// depth goes with the formats that hold float samples.
TEST(CliOptionsTest, EveryFormatOfTheTableIsTakenAndListed) {
    std::string usage = UsageText();
    // The usage is wrapped, so a name of two words can be split by a line break. With each break
    // turned into a space, such a name is still found.
    for (char& c : usage)
        if (c == '\n') c = ' ';
    const std::string missing = Parse({"x"}).error;
    for (const kv::OutputFormatFacts& facts : kv::kOutputFormatTable) {
        const std::string name(facts.commandLineName);
        SCOPED_TRACE(name);
        std::string upper = name;
        // toupper is defined only for values of unsigned char and EOF, so a char that may be
        // negative is converted first.
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        std::string mixed = upper;
        // Puts the second letter back as it was: "mp3" becomes "MP3" in upper and "Mp3" in mixed.
        mixed[1] = name[1];
        for (const std::string& spelling : {name, upper, mixed}) {
            const CliParse p = Parse({"-f", spelling.c_str(), "x"});
            EXPECT_EQ(p.error, "") << spelling;
            EXPECT_EQ(p.options.format, facts.format) << spelling;
        }
        EXPECT_NE(missing.find(name), std::string::npos) << missing;
        EXPECT_NE(usage.find("output format: "), std::string::npos);
        // The search starts at the -f line's text, so a mention of the format earlier in the usage
        // cannot satisfy it.
        EXPECT_NE(usage.find(name, usage.find("output format: ")), std::string::npos) << "the -f line names it";
        if (facts.needsSynthesiser)
            EXPECT_NE(usage.find(std::string(facts.displayName)), std::string::npos) << "the opening names it";
        const CliParse floatDepth = Parse({"-f", name.c_str(), "--bits", "32f", "x"});
        // Works in both directions: a format with float samples must accept 32f, and one without
        // must refuse it.
        EXPECT_EQ(floatDepth.error.empty(), facts.holdsFloat) << floatDepth.error;
    }
    // "wave" begins with the valid name "wav" but is no match: format names are not taken by their
    // beginning or with extra letters, and the message lists the valid ones in order.
    EXPECT_EQ(Parse({"-f", "wave", "x"}).error,
              "unknown output format 'wave' (midi0, midi1, aiff, mp3, wav, flac, ogg or opus)");
}

// Every option of the parser's table is one the usage lists (the second spelling --normalize
// apart) and one the parser takes, by its full name and by its letter.
TEST(CliOptionsTest, EveryOptionOfTheTableIsInTheUsageAndParses) {
    const std::string usage = UsageText();
    const std::vector<std::string> names = LongOptionNames();
    // A floor for the number of names, because the loop below would pass without checking anything
    // if the list came back empty.
    ASSERT_GE(names.size(), 30u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The character after the name must end it, else "reverb" would count as listed because of
        // "--reverb-level". The bracket covers an optional value, as in "--stems[=mix]".
        const bool listed = usage.find(" --" + name + " ") != std::string::npos ||
                            usage.find(" --" + name + "\n") != std::string::npos ||
                            usage.find(" --" + name + "[") != std::string::npos;
        // An equality, so it also fails if the second spelling does appear in the usage.
        EXPECT_EQ(listed, name != "normalize");
        const std::string option = "--" + name;
        // The option comes last, with nothing behind it to take as a value. One that needs a value
        // then fails with another message, which is fine: only "unknown option" means that the
        // parser does not know it.
        const CliParse p = Parse({"-f", "wav", "x", option.c_str()});
        EXPECT_EQ(p.error.find("unknown option"), std::string::npos) << p.error;
    }
    for (const char* letters : {"-s", "-w", "-r", "-q", "-v", "-0"}) {
        const CliParse p = Parse({"-f", "wav", "x", letters});
        EXPECT_EQ(p.error.find("unknown option"), std::string::npos) << letters << ": " << p.error;
        EXPECT_NE(usage.find(std::string("  ") + letters + ", --"), std::string::npos) << letters;
    }
    // The two spellings are one option: a shortened name that fits both is no ambiguity, and the
    // warning names the spelling given.
    const CliParse shortened = Parse({"-f", "midi0", "--norm", "x"});
    EXPECT_EQ(shortened.error, "");
    EXPECT_TRUE(shortened.options.audio.normalise);
    ASSERT_EQ(shortened.warnings.size(), 1u);
    // rfind with position 0 matches only at the start of the text, so the warning has to begin
    // with the option's name.
    EXPECT_EQ(shortened.warnings[0].rfind("--normalise has no effect", 0), 0u) << shortened.warnings[0];
    const CliParse american = Parse({"-f", "midi0", "--normalize", "x"});
    ASSERT_EQ(american.warnings.size(), 1u);
    EXPECT_EQ(american.warnings[0].rfind("--normalize has no effect", 0), 0u) << american.warnings[0];
    EXPECT_NE(Parse({"-f", "wav", "--rev", "x"}).error.find("unknown option --rev"), std::string::npos)
        << "--rev fits several options";
}

// The option lines of the usage are laid out in two columns: the option, then its help from the
// 25th column on (on a line of its own when the option reaches that far), continued below it.
TEST(CliOptionsTest, TheUsageListsTheOptionsInTwoColumns) {
    const std::string usage = UsageText();
    std::vector<std::string> lines;
    // Cuts the text at each line break. The usage has to end with one: find would otherwise return
    // npos, and npos + 1 is 0, which would start the loop again from the top.
    for (std::size_t from = 0; from < usage.size();) {
        const std::size_t end = usage.find('\n', from);
        lines.push_back(usage.substr(from, end - from));
        from = end + 1;
    }
    const std::string column(24, ' ');
    std::size_t options = 0;
    bool helpDue = false;  // the previous line was an option too long to share its line
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // An option with a letter begins after two spaces; one without begins after six, so that
        // the long names stand below each other.
        const bool option = line.rfind("  -", 0) == 0 || line.rfind("      --", 0) == 0;
        if (helpDue) {
            EXPECT_EQ(line.rfind(column, 0), 0u);
            // Index 24 is the 25th column: the help starts exactly there, neither before nor
            // further in.
            EXPECT_NE(line[24], ' ');
            helpDue = false;
        }
        if (!option) continue;
        ++options;
        // In "  -f, --format FORMAT   output format" the option ends at index 20, three spaces
        // follow and the help begins at index 24.
        if (line.size() > 24 && line[23] == ' ' && line[24] != ' ') continue;  // the help beside it
        // Too long to share its line: the option alone, its help on the next.
        EXPECT_GT(line.size(), 23u) << "a short option has its help beside it";
        // From index 6, past the indent, two spaces in a row would mean a help text squeezed in
        // beside a long option.
        EXPECT_EQ(line.find("  ", 6), std::string::npos);
        helpDue = true;
    }
    // Ties the layout to the parser's table: an option added to one and not the other changes this
    // count.
    EXPECT_EQ(options, LongOptionNames().size() - 1) << "one line per option, --normalize apart";
    EXPECT_EQ(usage.substr(0, 35), "Usage: korvanto-batch -f FORMAT [-o");
    EXPECT_NE(usage.find("\n  -f, --format FORMAT   output format: midi0, midi1, aiff, mp3, wav, flac, ogg or opus\n"),
              std::string::npos);
    EXPECT_NE(usage.find("\n      --reverb-room-size X\n" + column + "the reverb's room size"), std::string::npos);
    EXPECT_NE(usage.find("\n      --stems[=mix]     one file per instrument"), std::string::npos);
    EXPECT_NE(usage.find("renders them to AIFF, MP3,\nWAV, FLAC, Ogg Vorbis or Opus.\n"), std::string::npos);
}

TEST(CliOptionsTest, SoundOptionsSetTheAudioSettings) {
    const CliParse none = Parse({"-f", "wav", "x"});
    ASSERT_EQ(none.error, "");
    // Giving no sound option must leave the settings equal to a default-constructed object, and
    // two of the values are then fixed by number.
    EXPECT_TRUE(none.options.audio == kv::AudioSettings{}) << "defaults as before the options existed";
    EXPECT_EQ(none.options.audio.sampleRate, 44100u);
    EXPECT_EQ(none.options.audio.gain, 0.2);

    // The MP3 mode and the quality are stored although the format is FLAC: settings are read
    // whether or not the chosen format uses them.
    const CliParse p = Parse({"-f", "flac", "--rate", "96000", "--gain=1.5", "--normalise", "--no-reverb", "--no-chorus",
                              "--mp3", "v2", "--quality", "9", "--bits", "24", "x"});
    ASSERT_EQ(p.error, "");
    const kv::AudioSettings& a = p.options.audio;
    EXPECT_EQ(a.sampleRate, 96000u);
    EXPECT_EQ(a.gain, 1.5);
    EXPECT_TRUE(a.normalise);
    EXPECT_FALSE(a.reverb);
    EXPECT_FALSE(a.chorus);
    EXPECT_EQ(a.mp3.mode, Mp3Mode::Vbr);
    EXPECT_EQ(a.mp3.vbrQuality, 2);
    EXPECT_EQ(a.quality, 9);
    EXPECT_EQ(a.depth, PcmDepth::Bits24);
    EXPECT_EQ(kv::AudioSettingsProblem(a), "");

    struct Mode {
        const char* name;
        Mp3Mode mode;
        int value;
    };
    for (const Mode& m : {Mode{"cbr128", Mp3Mode::Cbr, 128}, Mode{"cbr192", Mp3Mode::Cbr, 192},
                          Mode{"cbr256", Mp3Mode::Cbr, 256}, Mode{"cbr320", Mp3Mode::Cbr, 320},
                          Mode{"v0", Mp3Mode::Vbr, 0}, Mode{"v9", Mp3Mode::Vbr, 9}}) {
        const CliParse q = Parse({"-f", "mp3", "--mp3", m.name, "x"});
        ASSERT_EQ(q.error, "") << m.name;
        EXPECT_EQ(q.options.audio.mp3.mode, m.mode);
        // The mode decides which field carries the number: cbr192 puts 192 in cbrKbps, v9 puts 9
        // in vbrQuality.
        EXPECT_EQ(m.mode == Mp3Mode::Cbr ? q.options.audio.mp3.cbrKbps : q.options.audio.mp3.vbrQuality, m.value);
        EXPECT_EQ(kv::Mp3ModeName(q.options.audio.mp3), m.name);
    }
    EXPECT_TRUE(Parse({"-f", "wav", "--normalize", "x"}).options.audio.normalise);
}

// The presets set every value they name; a reverb value of its own goes over the preset
// before it and turns the reverb on; float output is for WAV and AIFF.
TEST(CliOptionsTest, SoundPresetsSetTheirValues) {
    struct Case {
        std::vector<const char*> args;
        bool reverb;
        kv::ReverbValues reverbValues;
        bool chorus;
        kv::ChorusValues chorusValues;
    };
    const kv::ReverbValues room = kv::ReverbPresetValues(kv::ReverbPreset::Room);
    const kv::ReverbValues hall = kv::ReverbPresetValues(kv::ReverbPreset::Hall);
    const kv::ChorusValues standard = kv::ChorusPresetValues(kv::ChorusPreset::Standard);
    const kv::ChorusValues light = kv::ChorusPresetValues(kv::ChorusPreset::Light);
    // Switching an effect off leaves its values at the defaults, so the first two cases differ
    // only in the switches. Order matters: hall and then level 0.25 keeps the other three hall
    // values, while level 0.25 and then hall ends with hall's own level. A single value after
    // --no-reverb turns the reverb on again, and the level that was not given stays that of the
    // room preset.
    const Case cases[] = {
        {{}, true, room, true, standard},
        {{"--reverb", "off", "--chorus", "off"}, false, room, false, standard},
        {{"--reverb", "hall", "--chorus", "light"}, true, hall, true, light},
        {{"--reverb", "large-hall"}, true, kv::ReverbPresetValues(kv::ReverbPreset::LargeHall), true, standard},
        {{"--reverb", "hall", "--reverb-level", "0.25"}, true, {hall.roomSize, hall.damping, hall.width, 0.25}, true,
         standard},
        {{"--no-reverb", "--reverb-room-size", "1", "--reverb-damping", "0.5", "--reverb-width", "100"}, true,
         {1, 0.5, 100, room.level}, true, standard},
        {{"--reverb-level", "0.25", "--reverb", "hall"}, true, hall, true, standard},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args{"-f", "wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("x");
        // Builds argv as Parse does; the arguments are put together at run time here, and Parse
        // takes only a braced list.
        std::vector<std::string> store{"korvanto-batch"};
        for (const char* a : args) store.emplace_back(a);
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        const CliParse p = ParseCommandLine(int(store.size()), argv.data());
        SCOPED_TRACE(store.size() > 3 ? store[3] : "defaults");
        ASSERT_EQ(p.error, "");
        EXPECT_EQ(p.options.audio.reverb, c.reverb);
        EXPECT_EQ(p.options.audio.reverbValues, c.reverbValues);
        EXPECT_EQ(p.options.audio.chorus, c.chorus);
        EXPECT_EQ(p.options.audio.chorusValues, c.chorusValues);
    }
    const CliParse q = Parse({"-f", "aiff", "--interpolation", "7th", "--polyphony", "4096", "--bits", "32f", "x"});
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.options.audio.interpolation, kv::Interpolation::SeventhOrder);
    EXPECT_EQ(q.options.audio.polyphony, 4096);
    EXPECT_EQ(q.options.audio.depth, PcmDepth::Float32);
    EXPECT_EQ(Parse({"-f", "wav", "--bits", "32f", "x"}).error, "");
    EXPECT_EQ(Parse({"-f", "flac", "--bits", "32f", "x"}).error, "--bits 32f goes with WAV and AIFF (-f wav or -f aiff)");
    EXPECT_EQ(Parse({"-f", "wav", "x"}).options.audio.polyphony, 1024);
    // A loudness target, negative as LUFS are, in either spelling; none by default.
    EXPECT_EQ(Parse({"-f", "ogg", "--loudness", "-16", "x"}).options.audio.loudness, -16.0);
    // A separate argument that begins with a dash is still the option's value, so both forms work
    // for a negative number.
    EXPECT_EQ(Parse({"-f", "ogg", "--loudness=-23.5", "x"}).options.audio.loudness, -23.5);
    EXPECT_FALSE(Parse({"-f", "ogg", "x"}).options.audio.loudness);
}

TEST(CliOptionsTest, SoundOptionsOutOfRangeAreUsageErrors) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* errorPart;
    };
    // Values just outside what is accepted, and text that is no whole number or name. "nan" is its
    // own case because comparisons with it are false, so a check for too small or too large would
    // let it through. The depth is matched by letter case, unlike a format's name: "32F" is
    // refused where "32f" is taken.
    for (const Case& c : {Case{{"--rate", "32000"}, "sample rate"}, Case{{"--rate", "44.1k"}, "sample rate"},
                          Case{{"--rate", "-44100"}, "sample rate"}, Case{{"--gain", "11"}, "gain"},
                          Case{{"--gain", "-1"}, "gain"}, Case{{"--gain", "loud"}, "gain"}, Case{{"--gain", "nan"}, "gain"},
                          Case{{"--mp3", "cbr160"}, "MP3 mode"}, Case{{"--mp3", "v10"}, "MP3 mode"},
                          Case{{"--mp3", "V"}, "MP3 mode"}, Case{{"--quality", "11"}, "quality"},
                          Case{{"--quality", "5.5"}, "quality"}, Case{{"--bits", "32"}, "depth"},
                          Case{{"--bits", "24bit"}, "depth"}, Case{{"--bits", "32F"}, "depth"},
                          Case{{"--reverb", "cathedral"}, "unknown reverb"}, Case{{"--reverb-room-size", "1.1"}, "room size"},
                          Case{{"--reverb-damping", "-0.1"}, "damping"}, Case{{"--reverb-width", "101"}, "width"},
                          Case{{"--reverb-level", "x"}, "level"}, Case{{"--chorus", "heavy"}, "unknown chorus"},
                          Case{{"--interpolation", "cubic"}, "interpolation"}, Case{{"--polyphony", "15"}, "polyphony"},
                          Case{{"--polyphony", "65536"}, "polyphony"}, Case{{"--rate"}, "needs a value"},
                          Case{{"--loudness", "-41"}, "loudness"}, Case{{"--loudness", "-4"}, "loudness"},
                          Case{{"--loudness", "16"}, "loudness"}, Case{{"--loudness", "loud"}, "loudness"}}) {
        // After the file, so that a missing value has nothing to take instead.
        std::vector<const char*> args{"-f", "wav", "x"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> store{"korvanto-batch"};
        for (const char* a : args) store.emplace_back(a);
        std::vector<char*> argv;
        for (std::string& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        const CliParse p = ParseCommandLine(int(store.size()), argv.data());
        EXPECT_NE(p.error.find(c.errorPart), std::string::npos) << *c.args.begin() << " got: " << p.error;
    }
}

TEST(CliOptionsTest, RunOptions) {
    // A lone dash is a value here, not an option. No file is named on the line, and that is no
    // error because --files-from supplies them.
    CliParse p = Parse({"-f", "aiff", "-j", "12", "--files-from", "-", "-0", "--report", "r.jsonl", "--skip-existing"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.jobs, 12u);
    EXPECT_EQ(p.options.filesFrom, "-");
    EXPECT_TRUE(p.options.nulSeparated);
    EXPECT_EQ(p.options.reportFile, "r.jsonl");
    EXPECT_TRUE(p.options.skipExisting);
    EXPECT_TRUE(p.options.files.empty());
    p = Parse({"-f", "midi0", "--jobs=1", "a.mid"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.jobs, 1u);
    EXPECT_EQ(Parse({"-f", "midi0", "a.mid"}).options.jobs, 0u);  // one per processor
}

// Neither option needs a format or a file, which would otherwise both be demanded.
TEST(CliOptionsTest, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_EQ(Parse({"--help"}).error, "");
    EXPECT_TRUE(Parse({"--version"}).options.version);
    EXPECT_FALSE(Parse({"--version", "-f", "wma"}).error.empty());  // a bad value is still an error
}

// The progress line of a terminal must never mix with the per-file lines.
TEST(StderrProgressHostTest, LinesMoveTheProgressLineAside) {
    char* text = nullptr;
    std::size_t size = 0;
    // The stream writes to a growing buffer. text and size are valid only after a flush or close,
    // and the buffer belongs to the caller, who frees it.
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    // Static, so that the lambda can read it without a capture and the test can change it while
    // the host is in use.
    static bool stop = false;
    {
        StderrProgressHost host(out, true, [] { return stop; });
        // The total is 4, so the updates to 1 and 2 below show as 25% and 50%.
        auto display = host.OpenProgress({"Converting to format 1", "", 4, true});
        EXPECT_TRUE(display->Update(1, "a.mid"));
        host.PrintLine("a.mid -> /out/a.mid");
        stop = true;
        // With stop set, Update returns false to tell the caller to end, yet it still draws the
        // new state. No name is passed, so the line keeps a.mid from the update before.
        EXPECT_FALSE(display->Update(2));
        // The question is answered with yes without any input being read, so a requested stop is
        // not held up.
        EXPECT_TRUE(host.AskYesNo("Do you really want to cancel?", "Korvanto"));
    }
    std::fclose(out);
    const std::string s(text, size);
    std::free(text);
    // Every write starts with a return to the first column and an erase of the line, so a shorter
    // text leaves no rest of a longer one. PrintLine does not draw the progress again; the next
    // Update does. The last erase leaves the terminal line empty.
    EXPECT_EQ(s,
              "\r\033[KConverting to format 1: 25%  a.mid"
              "\r\033[Ka.mid -> /out/a.mid\n"
              "\r\033[KConverting to format 1: 50%  a.mid"
              "\r\033[K");
}

TEST(StderrProgressHostTest, NoProgressLineWhenNotATerminal) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        // Not a terminal, and no stop function: Update must cope with the null one and tell the
        // caller to go on.
        StderrProgressHost host(out, false, nullptr);
        auto display = host.OpenProgress({"Converting to MP3", "x.mp3", 0, true});
        EXPECT_TRUE(display->Update(0));
        host.PrintLine("line");
    }
    std::fclose(out);
    // Only the printed line arrives, without escape sequences, so a log file stays readable. The
    // text is copied into a string before the buffer is freed.
    EXPECT_EQ(std::string(text, size), "line\n");
    std::free(text);
}

}  // namespace
