#include "batch/convert_audio.h"
#include "batch/converter.h"
#include "batch/run_report.h"
#include "batch/safe_output.h"
#include "batch/song_engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "audio/midi_render.h"
#include "audio/mp3_encoder.h"
#include "audio/song_player.h"
#include "batch_test_support.h"
#include "support/file_size_limit.h"
#include "support/played_sound.h"
#include "support/soundfont_builder.h"

using namespace kv;

namespace {

using namespace batch_test;
namespace fs = std::filesystem;

constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

constexpr kv::OutputFormat kAiff = kv::OutputFormat::Aiff;
constexpr kv::OutputFormat kMp3 = kv::OutputFormat::Mp3;

class AudioEnvironment : public ConverterEnvironment {
public:
    AudioEnvironment() : ConverterEnvironment(WithSoundFont(kSmallSoundFont)) {}
    // The base SetUp has to come first, because it provides the start record read here. A failed
    // assertion returns at once and leaves mp3 false.
    void SetUp() override {
        ConverterEnvironment::SetUp();
        ASSERT_TRUE(start.synthesizerStarted);
        ASSERT_EQ(start.soundFontFailure, SoundFontIssue::None);
        mp3 = start.mp3Available;
    }
    // Known only once SetUp has run, so tests must read it in their bodies and not while statics
    // are initialised.
    static inline bool mp3 = false;
};

// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const gAudio = ::testing::AddGlobalTestEnvironment(new AudioEnvironment);

// Outcomes stand in the order they were reported. A run that ends early has fewer of them than it
// had sources, so tests check the size before they index.
struct RunRecord {
    BatchSummary summary;
    std::vector<FileOutcome> outcomes;
};

kv::SongEngine& Engine() { return AudioEnvironment::converter->engine(); }

// Looks at the container's header only, not at the sound. The size test comes first because the
// ranges up to byte 12 must lie inside the data; it also turns down the ten-byte old results.
bool IsAiff(const std::string& path) {
    const Bytes b = midi_builder::readFileBytes(path);
    return b.size() > 54 && std::string(b.begin(), b.begin() + 4) == "FORM" &&
           std::string(b.begin() + 8, b.begin() + 12) == "AIFF";
}

// Accepts a file that opens with an ID3 tag or directly with an MPEG frame, whose sync is eleven
// set bits: 0xFF, then a byte with its top three bits set. For example 0xFB & 0xE0 gives 0xE0 and
// passes, while 0x1B gives 0 and fails.
bool IsMp3(const std::string& path) {
    const Bytes b = midi_builder::readFileBytes(path);
    if (b.size() < 400) return false;
    if (std::string(b.begin(), b.begin() + 3) == "ID3") return true;
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
}

// Every run works in a temporary folder of its own, so that leftovers show.
class ConvertAudioTest : public ::testing::Test {
protected:
    // The old TMPDIR is copied into a string before setenv, which may invalidate the pointer
    // getenv gave. m_hadTmp keeps an unset variable apart from an empty one, so that TearDown can
    // restore either.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        m_hadTmp = old != nullptr;
        if (old) m_oldTmp = old;
        ::setenv("TMPDIR", m_tmp.path().c_str(), 1);
        WriteBytes(m_in.file("song.mid"), TwoChannelSong());
        WriteBytes(m_in.file("tune.kar"), TwoChannelSong());
        WriteBytes(m_in.file("format2.mid"), Format2Song());
    }
    void TearDown() override {
        // An expectation and not an assertion, so that TMPDIR is still restored after a failure
        // and later tests do not inherit this test's folder.
        EXPECT_TRUE(Names(m_tmp.path()).empty()) << "a temporary file was left behind";
        if (m_hadTmp)
            ::setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A name that starts with a slash is used as it is and others are looked up in m_in. Names
    // must not be empty, since front() needs a character.
    RunRecord Convert(const std::vector<std::string>& names, const BatchOptions& options, kv::OutputFormat format) {
        std::vector<fs::path> sources;
        for (const auto& n : names) sources.push_back(n.front() == '/' ? n : m_in.file(n));
        RunRecord run;
        // The callback fills run.outcomes while Run is working; the summary is assigned once Run
        // has returned.
        run.summary = AudioEnvironment::converter->Run(format, sources, options, m_host,
                                                       [&](const FileOutcome& o) { run.outcomes.push_back(o); });
        return run;
    }

    // One file after the other, with the render's and the encoding's own displays; several at
    // once are tested in test_parallel_run.cpp.
    BatchOptions Options(bool overwrite = false) const {
        BatchOptions o;
        o.saveFolder = m_out.path();
        o.overwriteFiles = overwrite;
        // Tests index the recorded displays and outcomes by position, which relies on the files
        // being handled in turn.
        o.jobs = 1;
        return o;
    }

    void RequireMp3() const {
        if (!AudioEnvironment::mp3) GTEST_SKIP() << "no LAME library";
    }

    midi_builder::TempDir m_tmp;
    midi_builder::TempDir m_in;
    midi_builder::TempDir m_out;
    ScriptedHost m_host;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

TEST_F(ConvertAudioTest, AiffResultsAreNumberedAndTakeTheAudioExtension) {
    WriteBytes(m_out.file("song.aiff"), Bytes(10, 0x33));
    const RunRecord run = Convert({"song.mid", "tune.kar"}, Options(), kAiff);
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[0].result, FileResult::Converted);
    EXPECT_EQ(run.outcomes[0].output, W(m_out.file("song_1.aiff")));
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"song.aiff", "song_1.aiff", "tune.aiff"}));
    EXPECT_TRUE(IsAiff(m_out.file("song_1.aiff")));
    EXPECT_TRUE(IsAiff(m_out.file("tune.aiff")));
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("song.aiff")), Bytes(10, 0x33));
    // The render's progress names the source, not the temporary copy; there is no dialog of the run's own.
    ASSERT_EQ(m_host.opened.size(), 2u);
    // Two files give two displays, as an AIFF result needs only the render; an MP3 result opens
    // two for each file.
    EXPECT_EQ(m_host.opened[0].message, "song.mid");
    EXPECT_TRUE(m_host.questions.empty());
}

TEST_F(ConvertAudioTest, OverwriteReplacesAnOldResultOnlyWithANewOne) {
    WriteBytes(m_out.file("song.aiff"), Bytes(10, 0x33));
    WriteBytes(m_out.file("format2.aiff"), Bytes(10, 0x44));
    const RunRecord run = Convert({"song.mid", "format2.mid"}, Options(true), kAiff);
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[0].result, FileResult::Converted);
    // Sources are not probed here, so format 2 gets as far as the reader. With probeSources set
    // the same file is reported as UnsupportedFormat.
    EXPECT_EQ(run.outcomes[1].result, FileResult::UnreadableMidi);
    EXPECT_TRUE(IsAiff(m_out.file("song.aiff")));
    // The reader refuses format 2: no new result, and the old one is kept.
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("format2.aiff")), Bytes(10, 0x44));
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"song.aiff", "format2.aiff"}));
}

TEST_F(ConvertAudioTest, Mp3RunsLeaveOnlyMp3Files) {
    RequireMp3();
    WriteBytes(m_out.file("song.mp3"), Bytes(10, 0x33));
    const RunRecord run = Convert({"song.mid", "tune.kar"}, Options(), kMp3);
    EXPECT_EQ(run.summary.converted, 2u);
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"song.mp3", "song_1.mp3", "tune.mp3"}));
    EXPECT_TRUE(IsMp3(m_out.file("song_1.mp3")));
    EXPECT_TRUE(IsMp3(m_out.file("tune.mp3")));
    // Each file opens a render display and then an encoding display, so the encodings are at
    // indexes 1 and 3.
    std::vector<std::string> titles;
    for (const auto& r : m_host.opened) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Rendering to AIFF", "Converting to MP3", "Rendering to AIFF",
                                                "Converting to MP3"}));
    // The encoding names the result it makes, not the file it writes to meanwhile.
    EXPECT_EQ(m_host.opened[1].message, "song_1.mp3");
    EXPECT_EQ(m_host.opened[3].message, "tune.mp3");
}

TEST_F(ConvertAudioTest, StoppingARenderEndsTheRun) {
    for (kv::OutputFormat type : {kAiff, kMp3}) {
        if (type == kMp3 && !AudioEnvironment::mp3) continue;
        SCOPED_TRACE(kv::CommandLineName(type));
        ScriptedHost host;
        host.stopTitles = {"Rendering to AIFF"};
        std::vector<fs::path> list{m_in.file("song.mid"), m_in.file("tune.kar"), m_in.file("song.mid")};
        std::vector<FileOutcome> outcomes;
        const BatchSummary summary = AudioEnvironment::converter->Run(
            type, list, Options(), host, [&](const FileOutcome& o) { outcomes.push_back(o); });
        EXPECT_EQ(summary.end, RunEnd::RenderStopped);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].result, FileResult::Unfinished);
        // The stopped file is neither converted nor failed.
        EXPECT_EQ(summary.unfinished, 1u);
        EXPECT_EQ(summary.failed + summary.converted, 0u);
        EXPECT_EQ(host.opened.size(), 1u);
        EXPECT_TRUE(Names(m_out.path()).empty());
        EXPECT_TRUE(Names(m_tmp.path()).empty());
    }
}

TEST_F(ConvertAudioTest, ACancelledEncodingEndsTheRunAndLeavesNoPartialFile) {
    RequireMp3();
    WriteBytes(m_out.file("song.mp3"), Bytes(10, 0x33));
    WriteBytes(m_out.file("tune.mp3"), Bytes(10, 0x44));
    m_host.stopTitles = {"Converting to MP3"};
    // Both encodings ask to stop and take their answers in order. The third source is never
    // reached, hence two questions and two outcomes for three sources.
    m_host.answers = {false, true};  // the first file goes on, the second stops
    const RunRecord run = Convert({"song.mid", "tune.kar", "song.mid"}, Options(true), kMp3);
    EXPECT_EQ(m_host.questions, (std::vector<std::string>{"Do you really want to cancel?", "Do you really want to cancel?"}));
    EXPECT_EQ(run.summary.end, RunEnd::EncodingStopped);
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[0].result, FileResult::Converted);
    EXPECT_EQ(run.outcomes[1].result, FileResult::EncodingFailed);
    EXPECT_TRUE(IsMp3(m_out.file("song.mp3")));
    // The cancelled encoding neither left a partial file nor cost the old result.
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("tune.mp3")), Bytes(10, 0x44));
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"song.mp3", "tune.mp3"}));
}

TEST_F(ConvertAudioTest, BadEntriesGiveNoResultAndTheRunGoesOn) {
    for (kv::OutputFormat type : {kAiff, kMp3}) {
        if (type == kMp3 && !AudioEnvironment::mp3) continue;
        SCOPED_TRACE(kv::CommandLineName(type));
        BatchOptions options = Options();
        // Probing makes the format 2 file fail as UnsupportedFormat instead of UnreadableMidi.
        options.probeSources = true;
        const RunRecord run = Convert({"gone.mid", "format2.mid", "song.mid"}, options, type);
        ASSERT_EQ(run.outcomes.size(), 3u);
        EXPECT_EQ(run.outcomes[0].result, FileResult::SourceNotFound);
        EXPECT_EQ(run.outcomes[1].result, FileResult::UnsupportedFormat);
        EXPECT_EQ(run.outcomes[2].result, FileResult::Converted);
        EXPECT_EQ(run.summary.end, RunEnd::Completed);
        for (const auto& n : Names(m_out.path())) fs::remove(m_out.file(n));
    }
}

// Where no result can be made, an AIFF run goes on with its next entry; an MP3 run ends, as it
// does when its encoder cannot open the output.
// Whatever the format, a result that cannot be made fails its own file and the run goes on.
TEST_F(ConvertAudioTest, AnOutputThatCannotBeMadeFailsOnlyItsFile) {
    struct Case {
        kv::OutputFormat type;
        bool vanishedFolder;  // else a folder holds the result's name
        FileResult first;
        RunEnd end;
    };
    for (const Case& c : {Case{kAiff, true, FileResult::OutputFolderNotFound, RunEnd::Completed},
                          Case{kAiff, false, FileResult::WriteFailed, RunEnd::Completed},
                          Case{kMp3, true, FileResult::OutputFolderNotFound, RunEnd::Completed},
                          Case{kMp3, false, FileResult::WriteFailed, RunEnd::Completed}}) {
        if (c.type == kMp3 && !AudioEnvironment::mp3) continue;
        SCOPED_TRACE(testing::Message() << kv::CommandLineName(c.type) << (c.vanishedFolder ? " vanished" : " folder name"));
        BatchOptions options = Options();
        if (c.vanishedFolder) {
            options.saveFolder = m_out.file("vanished");
        } else {
            fs::create_directory(m_out.file(c.type == kAiff ? "song.aiff" : "song.mp3"));
        }
        const RunRecord run = Convert({"song.mid", "tune.kar"}, options, c.type);
        const bool goesOn = c.end == RunEnd::Completed;
        ASSERT_EQ(run.outcomes.size(), goesOn ? 2u : 1u);
        EXPECT_EQ(run.outcomes[0].result, c.first);
        EXPECT_EQ(run.summary.end, c.end);
        if (goesOn) {
            EXPECT_EQ(run.outcomes[1].result, c.vanishedFolder ? c.first : FileResult::Converted);
        }
        std::set<std::string> expected;
        if (!c.vanishedFolder) expected.insert(c.type == kAiff ? "song.aiff" : "song.mp3");
        if (!c.vanishedFolder && goesOn) expected.insert(c.type == kAiff ? "tune.aiff" : "tune.mp3");
        EXPECT_EQ(Names(m_out.path()), expected);
        for (const auto& n : Names(m_out.path())) fs::remove_all(m_out.file(n));
    }
}

TEST_F(ConvertAudioTest, AResultBesideItsSourceNeverReplacesTheSource) {
    BatchOptions options = Options(true);
    // Options still names m_out as the save folder; the expected output path shows that this flag
    // takes precedence.
    options.saveInSourceFolder = true;
    const Bytes before = midi_builder::readFileBytes(m_in.file("song.mid"));
    const RunRecord run = Convert({"song.mid"}, options, kAiff);
    ASSERT_EQ(run.outcomes.size(), 1u);
    EXPECT_EQ(run.outcomes[0].output, W(m_in.file("song.aiff")));
    EXPECT_EQ(midi_builder::readFileBytes(m_in.file("song.mid")), before);
}

// A render that cannot finish writing (the file size limit stands in for a full disk) keeps
// the result it was to replace and leaves no temporary file.
TEST_F(ConvertAudioTest, AFailedRenderWriteKeepsTheOldResult) {
    WriteBytes(m_out.file("song.aiff"), Bytes(10, 0x33));
    EXPECT_TRUE(HoldsUnderFileSizeLimit(16384, [&] {
        const RunRecord run = Convert({"song.mid"}, Options(true), kAiff);
        return run.outcomes.size() == 1 && run.outcomes[0].result == FileResult::RenderFailed;
    }));
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("song.aiff")), Bytes(10, 0x33));
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"song.aiff"});
}

// An MP3 whose write fails while it is encoded beside its render (the file size limit stands in
// for a full disk) fails that file only, by the write's reason: the run goes on, the old results
// stay and no pending or temporary file is left.
TEST_F(ConvertAudioTest, AFailedMp3WriteWhileRenderingFailsThatFileOnly) {
    RequireMp3();
    WriteBytes(m_out.file("song.mp3"), Bytes(10, 0x33));
    EXPECT_TRUE(HoldsUnderFileSizeLimit(4096, [&] {
        const RunRecord run = Convert({"song.mid", "tune.kar"}, Options(true), kMp3);
        bool ok = run.outcomes.size() == 2 && run.summary.end == RunEnd::Completed;
        for (const FileOutcome& o : run.outcomes)
            ok = ok && o.result == FileResult::WriteFailed && o.failure.cause == FileCause::TooLarge;
        return ok;
    }));
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("song.mp3")), Bytes(10, 0x33));
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"song.mp3"});
    EXPECT_TRUE(Names(m_tmp.path()).empty());
}

// The render plays a format 1 copy of the song made in memory: the very bytes the engine writes
// into a format 1 file (a song of many blocks too, whose chunk lengths are filled in afterwards),
// and nothing in the temporary folder.
TEST_F(ConvertAudioTest, TheRenderCopyIsTheFormat1FileInMemory) {
    FileResult why = FileResult::Converted;
    Failure failure;
    midi_builder::LargeSongOptions large;
    large.format = 0;
    large.notesPerChannel = 3000;
    WriteBytes(m_in.file("large.mid"), midi_builder::largeSong(large));
    for (const std::string song : {"song.mid", "large.mid"}) {
        SCOPED_TRACE(song);
        ASSERT_EQ(Engine().Read(fs::path(m_in.file(song)), false, &failure), FileResult::Converted);
        std::optional<PendingOutput> pending = PendingOutput::Begin(fs::path(m_out.path()), ".mid");
        ASSERT_TRUE(pending);
        ASSERT_TRUE(Engine().Write(*pending, false));
        ASSERT_TRUE(pending->Commit(m_out.file("file.mid"), true));
        std::string name;
        const std::optional<Bytes> copy = MakeRenderCopy(Engine(), m_in.file(song), false, &why, &failure, &name);
        ASSERT_TRUE(copy);
        EXPECT_EQ(why, FileResult::Converted);
        EXPECT_EQ(*copy, midi_builder::readFileBytes(m_out.file("file.mid")));
        ASSERT_GE(copy->size(), song == "large.mid" ? std::size_t(4 * 8192) : std::size_t(14));
        EXPECT_EQ(std::make_pair((*copy)[8] << 8 | (*copy)[9], (*copy)[12] << 8 | (*copy)[13]), std::make_pair(1, 192));
        EXPECT_TRUE(Names(m_tmp.path()).empty());
    }
    EXPECT_FALSE(MakeRenderCopy(Engine(), (m_in.file("format2.mid")), false, &why, &failure));
    EXPECT_EQ(why, FileResult::UnreadableMidi);
    EXPECT_FALSE(MakeRenderCopy(Engine(), (m_in.file("gone.mid")), false, &why, &failure));
    EXPECT_EQ(why, FileResult::SourceNotFound);
}

}  // namespace

// Several songs split by instrument at once give the stems, bytes and report of one after the
// other; stems that cannot be made (a file is where their folder would go) fail their song
// with the reason, and the other songs go on.
TEST_F(ConvertAudioTest, StemsInParallelAreThoseOfOneAfterTheOther) {
    BatchOptions options = Options();
    options.audio.stems = StemMode::Stems;
    const std::vector<std::string> songs{"song.mid", "tune.kar", "song.mid"};
    const RunRecord serial = Convert(songs, options, kv::OutputFormat::Flac);
    ASSERT_EQ(serial.summary.converted, 3u);
    // TwoChannelSong: a piano on channel 1 and a violin on channel 2.
    const std::vector<std::string> first{"song - 01 Ac Gr Piano.flac", "song - 02 Violin.flac"};
    EXPECT_EQ(serial.outcomes[0].output, m_out.file("song"));
    ASSERT_EQ(serial.outcomes[0].stems.size(), 2u);
    EXPECT_EQ(serial.outcomes[0].stems[0], m_out.file("song") + "/" + first[0]);
    EXPECT_EQ(serial.outcomes[0].stems[1], m_out.file("song") + "/" + first[1]);
    EXPECT_EQ(serial.outcomes[2].stems[0], m_out.file("song") + "/song - 01 Ac Gr Piano_1.flac");
    EXPECT_EQ(Names(m_out.path()), (std::set<std::string>{"song", "tune"}));

    midi_builder::TempDir parallelOut;
    options.saveFolder = parallelOut.path();
    options.jobs = 3;
    const RunRecord parallel = Convert(songs, options, kv::OutputFormat::Flac);
    ASSERT_EQ(parallel.summary.converted, 3u);
    for (std::size_t i = 0; i < songs.size(); ++i) {
        ASSERT_EQ(parallel.outcomes[i].stems.size(), serial.outcomes[i].stems.size());
        for (std::size_t s = 0; s < serial.outcomes[i].stems.size(); ++s) {
            EXPECT_EQ(parallel.outcomes[i].stems[s].filename(), serial.outcomes[i].stems[s].filename());
            EXPECT_EQ(midi_builder::readFileBytes(parallel.outcomes[i].stems[s]),
                      midi_builder::readFileBytes(serial.outcomes[i].stems[s]))
                << parallel.outcomes[i].stems[s];
        }
    }

    // A file where the song's folder of stems would go.
    midi_builder::TempDir blockedOut;
    options.saveFolder = blockedOut.path();
    options.jobs = 1;
    WriteBytes(blockedOut.file("song"), Bytes(4, 1));
    const RunRecord blocked = Convert({"song.mid", "tune.kar"}, options, kv::OutputFormat::Flac);
    ASSERT_EQ(blocked.outcomes.size(), 2u);
    EXPECT_EQ(blocked.outcomes[0].result, FileResult::WriteFailed);
    EXPECT_TRUE(blocked.outcomes[0].stems.empty());
    const std::string why = ReasonText(blocked.outcomes[0]);
    EXPECT_NE(why.find("a file is in the way of the song's folder of stems"), std::string::npos) << why;
    EXPECT_NE(why.find("(writing " + blockedOut.file("song") + ")"), std::string::npos) << why;
    EXPECT_EQ(blocked.outcomes[1].result, FileResult::Converted);
    EXPECT_EQ(Names(blockedOut.path()), (std::set<std::string>{"song", "tune"}));
}

namespace {

// Play takes the SoundFonts a render of the song takes: the whole stack of the converter (an
// instrument only the second font has sounds), and a song's own font before it. The first font
// is a sine of program 1 alone, so the song's violin (program 40) has no sound in it, nor the
// piano FluidSynth would put in its place.
TEST(ConverterPlay, PlaysWithTheFontsARenderOfTheSongUses) {
    midi_builder::TempDir dir;
    const std::string sine = dir.file("sine.sf2");
    WriteBytes(sine, soundfont_builder::SinePreset(1));
    const Bytes violin = played_sound::OneNoteSong(40);
    fs::create_directories(dir.file("plain"));
    fs::create_directories(dir.file("own"));
    WriteBytes(dir.file("plain/song.mid"), violin);
    WriteBytes(dir.file("own/song.mid"), violin);
    fs::create_symlink(kSmallSoundFont, dir.file("own/song.sf2"));
    Converter& converter = *AudioEnvironment::converter;
    struct Case {
        std::vector<std::string> stack;
        const char* song;
        bool sounds;
    };
    for (const Case& c : {Case{{sine, kSmallSoundFont}, "plain/song.mid", true}, Case{{sine}, "own/song.mid", true},
                          Case{{sine}, "plain/song.mid", false}}) {
        SCOPED_TRACE(std::string(c.song) + " with " + std::to_string(c.stack.size()) + " fonts");
        ASSERT_EQ(converter.render().SetSoundFonts(c.stack), kNoErr);
        const std::vector<int> samples =
            played_sound::Play(dir.file("played.raw"), 1.0, [&](const PlayerOptions& options, std::string* why) {
                return converter.Play(dir.file(c.song), AudioSettings{}, options, why);
            });
        ASSERT_GE(samples.size(), std::size_t(played_sound::kRate)) << "a second of sound or silence";
        if (c.sounds)
            EXPECT_GT(played_sound::Loudest(samples), played_sound::kSoundLevel);
        else
            EXPECT_LT(played_sound::Loudest(samples), played_sound::kDitherLevel);
    }
    ASSERT_EQ(converter.render().SetSoundFont(kSmallSoundFont), kNoErr);
}

}  // namespace
