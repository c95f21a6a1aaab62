#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli/stderr_progress.h"

namespace {

CliParse Parse(std::initializer_list<const char*> args) {
    std::vector<std::string> store{"korvanto-batch"};
    for (const char* a : args) store.emplace_back(a);
    std::vector<char*> argv;
    for (std::string& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    return ParseCommandLine(int(store.size()), argv.data());
}

TEST(CliOptionsTest, ReadsEveryOption) {
    const CliParse p = Parse({"-f", "mp3", "-o", "/out", "-w", "-q", "--soundfont", "/sf.sf2", "a.mid", "b.kar"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.format, kv::OutputFormat::Mp3);
    EXPECT_EQ(p.options.outputFolder, "/out");
    EXPECT_FALSE(p.options.sourceFolder);
    EXPECT_TRUE(p.options.overwrite);
    EXPECT_TRUE(p.options.quiet);
    EXPECT_EQ(p.options.soundFont, "/sf.sf2");
    EXPECT_EQ(p.options.files, (std::vector<std::string>{"a.mid", "b.kar"}));
}

TEST(CliOptionsTest, FormatsAndSpellings) {
    struct Case {
        std::initializer_list<const char*> args;
        kv::OutputFormat format;
    };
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
    EXPECT_TRUE(p.options.sourceFolder);
    EXPECT_FALSE(p.options.overwrite);
    EXPECT_EQ(p.options.files, std::vector<std::string>{"-w"});
}

TEST(CliOptionsTest, UsageErrors) {
    struct Case {
        std::initializer_list<const char*> args;
        const char* errorPart;
    };
    for (const Case& c : {Case{{"a.mid"}, "no output format"}, Case{{"-f", "wav", "a.mid"}, "unknown output format"},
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

TEST(CliOptionsTest, RunOptions) {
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

TEST(CliOptionsTest, HelpAndVersionNeedNothingElse) {
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_EQ(Parse({"--help"}).error, "");
    EXPECT_TRUE(Parse({"--version"}).options.version);
    EXPECT_FALSE(Parse({"--version", "-f", "wav"}).error.empty());  // a bad value is still an error
}

// The progress line of a terminal must never mix with the per-file lines.
TEST(StderrProgressHostTest, LinesMoveTheProgressLineAside) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    static bool stop = false;
    {
        StderrProgressHost host(out, true, [] { return stop; });
        auto display = host.OpenProgress({"Converting to format 1", "", 4, true});
        EXPECT_TRUE(display->Update(1, "a.mid"));
        host.PrintLine("a.mid -> /out/a.mid");
        stop = true;
        EXPECT_FALSE(display->Update(2));
        EXPECT_TRUE(host.AskYesNo("Do you really want to cancel?", "Korvanto"));
    }
    std::fclose(out);
    const std::string s(text, size);
    std::free(text);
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
        StderrProgressHost host(out, false, nullptr);
        auto display = host.OpenProgress({"Converting to MP3", "x.mp3", 0, true});
        EXPECT_TRUE(display->Update(0));
        host.PrintLine("line");
    }
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "line\n");
    std::free(text);
}

}  // namespace
