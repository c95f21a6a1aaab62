// Rendering MIDI to AIFF with the small General MIDI SoundFont, the song player underneath
// it, and the SoundFont choice.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "audio/aiff_output.h"
#include "audio/aiff_reader.h"
#include "audio/midi_render.h"
#include "audio/smf_player.h"
#include "platform/unique_fd.h"
#include "support/midi_builder.h"

using namespace kv;

namespace {

using namespace midi_builder;

// The synthesiser these tests render on, with its SoundFont choice (a converter owns one).
RenderService& Render() {
    // Built on the first call and shared by every test in the process, so a test that stops it or
    // changes its SoundFont must leave it usable for the next one; RenderTest::TearDown sees to
    // that.
    static RenderService service;
    return service;
}

// An absolute path to an installed file: RenderTest's suite set-up asserts that it loads, so those
// tests depend on it being present.
const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kRate = 44100;
// Tail bound plus 0.05 s of slack, for checks that compare a whole file's length with the song's.
constexpr double kTailLimit = kMaxTailSeconds + 0.05;

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Returned as a set, so the order in which the directory lists its files does not matter. Tests
// compare it with the exact names they expect, which also catches leftovers of a render.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

// An AIFF file as the project's own reader sees it.
struct Sound {
    // Stays nonzero until ReadSound has tried the file; after a failed open the frame count stays
    // 0 and samples stays empty.
    Status openStatus = -1;
    AiffFormat format;
    std::uint32_t frames = 0;
    std::vector<std::int16_t> samples;  // interleaved

    // Divides by kRate and not by the rate in the file's header, so the result is right for files
    // at 44100 Hz only.
    double Seconds() const { return double(frames) / kRate; }
    // Largest magnitude in [from, to) seconds, both channels.
    int Peak(double from, double to) const {
        // The time is cut to a whole frame before the doubling, so the index always falls on the
        // first channel: 0.5 s gives frame 22050 and index 44100. Negative times count as 0, and
        // the end is clamped to the samples there are. A range wholly past the end is empty and
        // gives 0, so a check for quiet should go with one for length or for sound elsewhere.
        const std::size_t a = std::size_t(std::max(0.0, from) * kRate) * 2;
        const std::size_t b = std::min(samples.size(), std::size_t(std::max(0.0, to) * kRate) * 2);
        int peak = 0;
        for (std::size_t i = a; i < b; ++i) peak = std::max(peak, std::abs(int(samples[i])));
        return peak;
    }
};

Sound ReadSound(const std::string& path) {
    Sound s;
    AiffReader reader;
    s.openStatus = reader.Open(FileRef{path});
    if (s.openStatus != 0) return s;
    s.format = *reader.Format();
    s.frames = reader.FrameCount();
    // Four bytes a frame: two channels of 16 bits. A file of another layout would be misread here,
    // which is why the format has a test of its own.
    std::vector<std::uint8_t> bytes(std::size_t(s.frames) * 4);
    if (!bytes.empty()) reader.ReadSamples(bytes.data(), std::int32_t(bytes.size()));
    s.samples.resize(bytes.size() / 2);
    // AIFF stores samples with the high byte first, so the bytes FF FE become 0xFFFE, which is -2.
    for (std::size_t i = 0; i < s.samples.size(); ++i)
        s.samples[i] = std::int16_t((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    return s;
}

// A stand-in for the window's progress dialog that stops on a chosen update.
class ScriptedHost : public ProgressHost {
public:
    // Updates are counted from 1; 0 means the host never stops the render.
    explicit ScriptedHost(int stopAtUpdate = 0) : m_stopAt(stopAtUpdate) {}

    // Keeps a copy of the request for the test to look at. The display holds a reference to this
    // host, so the host must outlive it.
    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        requests.push_back(request);
        return std::make_unique<Display>(*this);
    }
    // A render is expected to report through its status alone. A question or a message fails the
    // running test, and the answer given is no.
    bool AskYesNo(const std::string& text, const std::string&) override {
        ADD_FAILURE() << "the render asked: " << text;
        return false;
    }
    void ShowMessage(const std::string& text, const std::string&) override {
        ADD_FAILURE() << "the render said: " << text;
    }

    std::vector<ProgressRequest> requests;
    // Collected from every display this host opens, in the order of the updates; its size is also
    // the counter that decides when to stop.
    std::vector<int> values;

private:
    struct Display : ProgressDisplay {
        explicit Display(ScriptedHost& h) : host(h) {}
        // The value is recorded before the decision, so the update that stops the render is
        // counted too: stopping at 5 leaves five values. A return of false asks the render to
        // stop. After Resume the count is still at or past the limit, so the next update stops
        // again.
        bool Update(int value, const std::string&) override {
            host.values.push_back(value);
            if (host.m_stopAt > 0 && int(host.values.size()) >= host.m_stopAt) stopped = true;
            return !stopped;
        }
        void Resume() override { stopped = false; }
        ScriptedHost& host;
        bool stopped = false;
    };
    int m_stopAt;
};

// Renders the song in the MIDI file at in as a batch run renders its copy held in memory, to an
// AIFF file at out written through a descriptor, as the batch's AIFF results are; out is gone
// again when the render fails. The render's status: kNoErr, kProgressProcAborted when stopped,
// else the failure's own status.
Status RenderToAiff(const std::string& in, const std::string& out, ProgressHost* host = nullptr,
                    const std::string& displayName = {}) {
    std::ifstream file(in, std::ios::binary);
    std::vector<std::uint8_t> midi{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Truncated at opening, so a test may render to the same name repeatedly. The descriptor is
    // declared before the writer that uses it and is therefore closed after the writer is
    // destroyed.
    const UniqueFd fd(open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return StatusFromErrno(errno);
    AiffWriter writer(fd.get(), {});
    // Takes the updates when the caller passes no host. It does not stop the render, but a
    // question or message still fails the test.
    ScriptedHost quiet;
    const RenderLabel label{"Rendering to AIFF", displayName.empty() ? std::filesystem::path(in).filename().string() : displayName};
    const RenderResult r = Render().Render(std::move(midi), writer, host ? *host : quiet, label);
    // The descriptor is still open here; on a POSIX system the name can be removed all the same,
    // and the data goes when the descriptor is closed.
    if (r.end != RenderEnd::Rendered) std::filesystem::remove(out);
    return r.end == RenderEnd::Rendered  ? kNoErr
           : r.end == RenderEnd::Stopped ? kProgressProcAborted
                                         : Status(r.failure.libraryCode);
}
// Lets a test pass its host by reference; the work is done by the overload above.
Status RenderToAiff(const std::string& in, const std::string& out, ProgressHost& host,
                    const std::string& displayName = {}) {
    return RenderToAiff(in, out, &host, displayName);
}

// 96 ticks per quarter. Quarter = 0.5 s until tick 192 (1.0 s), then 0.25 s.
// Piano notes at 0.5-1.25 s and 1.5-1.75 s; the song ends at 2.0 s.
Bytes TwoNoteSong() {
    // The builder's first argument is the delta from the previous event, not an absolute tick. The
    // piano's events fall on ticks 96, 288, 384 and 480. Tick 288 is 96 ticks past the tempo
    // change, one quarter of 0.25 s, hence 1.25 s. Both tracks end on tick 576: 1.0 s + 4 x 0.25 s
    // = 2.0 s.
    TrackBuilder conductor;
    conductor.tempo(0, 500000).tempo(192, 250000).endOfTrack(384);
    TrackBuilder piano;
    piano.program(0, 0, 0).noteOn(96, 0, 60, 110).noteOff(192, 0, 60).noteOn(96, 0, 67, 110)
        .noteOff(96, 0, 67).endOfTrack(96);
    return FileBuilder(1, 96).track(conductor).track(piano).build();
}

// Church organ note that is never released; the song ends at 1.0 s.
Bytes StuckOrganSong() {
    TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 19).noteOn(0, 0, 48, 120).noteOn(0, 0, 55, 120)
        .endOfTrack(192);
    return FileBuilder(0, 96).track(t).build();
}

Bytes SilentSong() {
    // With no tempo event the standard's 120 beats a minute applies, so 96 ticks last 0.5 s.
    // NextRenderStartsFromSilence relies on that length.
    TrackBuilder t;
    t.endOfTrack(96);
    return FileBuilder(0, 96).track(t).build();
}

// Fixture for the tests that share the one render service. The SoundFont is loaded once for the
// suite, while each test gets its own folder.
class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(Render().Start(), kNoErr);
        ASSERT_EQ(Render().SetSoundFont(kSmallSoundFont), kNoErr);
    }
    // Undoes whatever the test did to the shared service: its own search list is dropped, the
    // synthesiser runs again and the small SoundFont is the choice. Without this, a test that
    // stops the service would make the following ones fail, and the result would depend on their
    // order.
    void TearDown() override {
        Render().SetSearchList(std::nullopt);
        Render().Start();
        Render().SetSoundFont(kSmallSoundFont);
    }
    std::string Song(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.file(name);
        WriteFile(path, bytes);
        return path;
    }
    TempDir dir;
};

TEST_F(RenderTest, WritesStereo16BitAiffAsLongAsTheSong) {
    const std::string in = Song("song.mid", TwoNoteSong());
    const std::string out = dir.file("song.aiff");
    ASSERT_EQ(RenderToAiff(in, out), kNoErr);

    const Sound s = ReadSound(out);
    ASSERT_EQ(s.openStatus, 0);
    EXPECT_EQ(s.format.formType, MakeFourCC("AIFF"));
    EXPECT_EQ(s.format.compressionType, MakeFourCC("NONE"));
    EXPECT_EQ(s.format.sampleRate, kRate);
    EXPECT_EQ(s.format.channels, 2);
    EXPECT_EQ(s.format.sampleSize, 16);
    // The file may run past the song while the last note dies away, so its length is checked
    // against a range and not one value.
    EXPECT_GE(s.Seconds(), 2.0);
    EXPECT_LE(s.Seconds(), 2.0 + kTailLimit);

    // Nothing before the first note; the notes where the tempo map puts them.
    EXPECT_LE(s.Peak(0.0, 0.49), 8);
    EXPECT_GT(s.Peak(0.5, 1.2), 300);
    // The first note, let go at 1.25 s, may still ring just before 1.5 s. Comparing the two
    // windows shows a new attack, which a fixed threshold could not tell from that ringing.
    EXPECT_GT(s.Peak(1.5, 1.6), 2 * s.Peak(1.42, 1.49)) << "second note must start at 1.5 s";
    // The folder must hold the song and its result and nothing else, so a temporary file left
    // behind would show up.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"song.mid", "song.aiff"}));
}

TEST_F(RenderTest, AnIndependentReaderAgrees) {
    // A shell that finds the command returns 0; on a machine without it the test is skipped, not
    // failed.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox not installed";
    const std::string in = Song("song.mid", TwoNoteSong());
    const std::string out = dir.file("song.aiff");
    ASSERT_EQ(RenderToAiff(in, out), kNoErr);
    // Four calls, each printing one number on its own line: rate, channels, bits and duration. The
    // scan below reads them in this order, and a call that fails prints no number, so fewer than
    // four are found.
    const std::string cmd = "sox --i -r '" + out + "'; sox --i -c '" + out + "'; sox --i -b '" +
                            out + "'; sox --i -D '" + out + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    double rate = 0, channels = 0, bits = 0, seconds = 0;
    const int got = std::fscanf(p, "%lf %lf %lf %lf", &rate, &channels, &bits, &seconds);
    pclose(p);
    ASSERT_EQ(got, 4);
    EXPECT_EQ(rate, kRate);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_NEAR(seconds, ReadSound(out).Seconds(), 0.001);
}

// Songs that leave sound hanging at their end still finish, with a quiet last moment.
TEST_F(RenderTest, HangingSoundStillEnds) {
    // Controller 64 at 127 holds the sustain pedal down, and it is not lifted. The key is released
    // at tick 48, yet the note is held until the song ends at tick 48 + 144 = 192, or 1.0 s.
    TrackBuilder pedal;
    pedal.control(0, 0, 64, 127).noteOn(0, 0, 60, 120).noteOff(48, 0, 60).endOfTrack(144);
    TrackBuilder noEnd;  // no end-of-track mark at all
    // The last event falls on tick 192, so without an end mark the song's length has to come from
    // it: 1.0 s. The second note starts at that very moment.
    noEnd.program(0, 0, 52).noteOn(0, 0, 64, 127).noteOn(192, 0, 67, 127);
    const struct {
        const char* name;
        Bytes song;
        double songSeconds;
    } cases[] = {
        {"stuck organ", StuckOrganSong(), 1.0},
        {"held by the sustain pedal", FileBuilder(0, 96).track(pedal).build(), 1.0},
        {"no end of track", FileBuilder(0, 96).track(noEnd).build(), 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = Song("hang.mid", c.song);
        const std::string out = dir.file("hang.aiff");
        ASSERT_EQ(RenderToAiff(in, out), kNoErr);
        const Sound s = ReadSound(out);
        ASSERT_EQ(s.openStatus, 0);
        EXPECT_GE(s.Seconds(), c.songSeconds);
        // Held notes are let go at the end, so the tail dies away well before its limit.
        EXPECT_LE(s.Seconds(), c.songSeconds + 5.0);
        // Proves that the notes did sound; otherwise a silent file would pass the check for a
        // quiet ending.
        EXPECT_GT(s.Peak(0.0, c.songSeconds), 300);
        EXPECT_LE(s.Peak(s.Seconds() - 0.04, s.Seconds()), 8);
    }
}

// A release far longer than the tail limit is faded out at the limit: every render ends.
TEST_F(RenderTest, EndlessReleaseIsCutAtTheTailLimit) {
    // Controllers 99 and 98 pick the parameter and 6 and 38 then carry its value, so the order
    // matters. The value has 14 bits with its centre at 8192: 127 x 128 + 127 = 16383, the largest
    // there is.
    TrackBuilder t;
    t.program(0, 0, 19)
        .control(0, 0, 99, 120).control(0, 0, 98, 38)  // SoundFont NRPN: volume release time
        .control(0, 0, 6, 127).control(0, 0, 38, 127)   // as long as it goes
        .noteOn(0, 0, 60, 127).noteOff(48, 0, 60).endOfTrack(48);  // song ends at 0.5 s
    const std::string in = Song("long.mid", FileBuilder(0, 96).track(t).build());
    ASSERT_EQ(RenderToAiff(in, dir.file("long.aiff")), kNoErr);
    const Sound s = ReadSound(dir.file("long.aiff"));
    ASSERT_EQ(s.openStatus, 0);
    // The bound counts from the song's end at 0.5 s, not from the start of the file.
    EXPECT_NEAR(s.Seconds(), 0.5 + kMaxTailSeconds, 0.02);
    EXPECT_GT(s.Peak(29.5, 30.0), 50) << "still sounding shortly before the limit";
    const double end = s.Seconds();
    // A hard cut would leave the last 5 ms about as loud as the sound 0.2 s before the end.
    // Requiring less than a tenth of that shows a fade.
    EXPECT_LT(10 * s.Peak(end - 0.005, end), s.Peak(end - 0.2, end - 0.15)) << "faded out";
}

// A note whose release rings for about twelve seconds keeps all of it: the render goes on
// past the song's end until the sound falls below -90 dBFS, well short of the bound.
TEST_F(RenderTest, ALongReleaseKeepsItsWholeTail) {
    // The value's two halves combine as 87 x 128 + 56 = 11192, which is 3000 above the centre of
    // 8192.
    TrackBuilder t;
    t.program(0, 0, 0)
        .control(0, 0, 99, 120).control(0, 0, 98, 38)  // SoundFont NRPN: volume release time
        .control(0, 0, 6, 87).control(0, 0, 38, 56)     // 8192 + 3000: about 30 times longer
        .noteOn(0, 0, 60, 110).noteOff(96, 0, 60).endOfTrack(0);  // the song ends at 0.5 s
    const std::string in = Song("ring.mid", FileBuilder(0, 96).track(t).build());
    ASSERT_EQ(RenderToAiff(in, dir.file("ring.aiff")), kNoErr);
    const Sound s = ReadSound(dir.file("ring.aiff"));
    ASSERT_EQ(s.openStatus, 0);
    // These two limits bracket the length from both sides: the tail lasts over 8 s, yet ends at
    // least 5 s before the bound. The render must therefore have stopped because the sound had
    // faded, not because time ran out.
    EXPECT_GT(s.Seconds(), 0.5 + 8.0) << "the tail was cut";
    EXPECT_LT(s.Seconds(), 0.5 + kMaxTailSeconds - 5.0) << "the tail ran to the bound";
    EXPECT_GT(s.Peak(6.0, 6.5), 8) << "still sounding where a fixed limit would have cut it";
    // Below -90 dBFS is at most one step of 16 bits.
    EXPECT_LE(s.Peak(s.Seconds() - 0.04, s.Seconds()), 1);
}

// Sources the render refuses, each with its status.
TEST_F(RenderTest, RefusedSourcesGiveTheirStatus) {
    struct Paths {
        std::string in, out;
    };
    // Writes the source and returns its path, so that each case below can build its Paths in one
    // expression. The folder is a parameter because every case has its own.
    auto put = [](TempDir& d, const std::string& name, const Bytes& bytes) {
        WriteFile(d.file(name), bytes);
        return d.file(name);
    };
    // The tempo is 0xFFFFFF microseconds, about 16.8 s a quarter, and the file has one tick per
    // quarter. The delta 0x0FFFFFFF, the largest that four bytes can hold, is 268435455 such
    // ticks: about 4.5 thousand million seconds from a file of a few bytes.
    TrackBuilder endless;  // one event about 142 years in
    endless.tempo(0, 0xFFFFFF).noteOn(0x0FFFFFFF, 0, 60).endOfTrack(0);
    const struct {
        const char* name;
        // Called only in the loop, once the case's folder exists. The lambdas capture put and
        // endless by reference; both outlive the table.
        std::function<Paths(TempDir&)> setUp;
        Status expected;
    } cases[] = {
        {"text file",
         [&](TempDir& d) { return Paths{put(d, "a.mid", bytesOf("just some text, no music")), d.file("o.aiff")}; },
         kMidiRejectedErr},
        {"header without tracks",
         [&](TempDir& d) { return Paths{put(d, "a.mid", header(1, 2, 96)), d.file("o.aiff")}; },
         kMidiRejectedErr},
        {"song far too long",
         [&](TempDir& d) { return Paths{put(d, "a.mid", FileBuilder(0, 1).track(endless).build()), d.file("o.aiff")}; },
         kSongTooLongErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const Paths p = c.setUp(d);
        EXPECT_EQ(RenderToAiff(p.in, p.out), c.expected);
    }
}

// The write fails part way (file size limit, as on a full disk): the status says so.
TEST_F(RenderTest, AFailedWriteSaysTheDiskIsFull) {
    const std::string in = Song("song.mid", TwoNoteSong());
    const std::string out = dir.file("song.aiff");
    // The file size limit belongs to a process, and a lowered hard limit cannot be raised again
    // without privilege. A child takes the limit, so the tests that follow can still write their
    // files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal kills the process that writes past the limit. Ignored, it leaves
        // the write to fail with an error the render can report.
        signal(SIGXFSZ, SIG_IGN);
        // The song alone needs 2.0 s x 44100 x 4 = 352800 bytes, so 100000 is reached part way
        // through the samples and not at the header.
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const Status s = RenderToAiff(in, out);
        // The exit code is the child's only answer. _exit ends it without running the exit
        // handlers and static destructors copied from the test process.
        _exit(s == kDiskFullErr ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "the render must fail with kDiskFullErr";
}

TEST_F(RenderTest, ProgressShowsTheFileAndRunsToTheEnd) {
    // The file's name differs from the display name passed below, so the message shows which of
    // the two the dialog was given.
    const std::string in = Song("zwx123.mid", TwoNoteSong());
    ScriptedHost host;
    ASSERT_EQ(RenderToAiff(in, dir.file("a.aiff"), host, "My Song.kar"), kNoErr);
    // One render opens one dialog; updates spread over several would show here.
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].message, "My Song.kar");
    EXPECT_EQ(host.requests[0].maximum, 100);
    EXPECT_TRUE(host.requests[0].canAbort);
    ASSERT_GE(host.values.size(), 3u);
    // Values may repeat but must not go back. The next check asks for one in the middle, so a jump
    // from start to finish does not pass.
    EXPECT_TRUE(std::is_sorted(host.values.begin(), host.values.end()));
    EXPECT_TRUE(std::any_of(host.values.begin(), host.values.end(), [](int v) { return v > 20 && v < 80; }));
    EXPECT_EQ(host.values.back(), 100);

}

TEST_F(RenderTest, StopReturnsAbortedAtTheUpdateItCameOn) {
    const std::string in = Song("song.mid", TwoNoteSong());
    // Covers a stop on the very first update and one after the render has got under way.
    for (int stopAt : {1, 5}) {
        SCOPED_TRACE("stop at update " + std::to_string(stopAt));
        ScriptedHost host(stopAt);
        EXPECT_EQ(RenderToAiff(in, dir.file("q4zABCDEF"), host), kProgressProcAborted);
        // As many values as the update it stopped on: the render made no further update once it
        // was told to stop.
        EXPECT_EQ(int(host.values.size()), stopAt);
    }
}

// The synthesiser is shared: nothing of a stopped or finished render sounds in the next one.
TEST_F(RenderTest, NextRenderStartsFromSilence) {
    const std::string organ = Song("organ.mid", StuckOrganSong());
    const std::string silent = Song("silent.mid", SilentSong());
    // Stops on the second update, so the organ's render is given up before it can finish and let
    // its notes die away. The completed organ render further down covers the other way a sound
    // could carry over.
    ScriptedHost stopper(2);
    ASSERT_EQ(RenderToAiff(organ, dir.file("organ.aiff"), stopper), kProgressProcAborted);
    ASSERT_EQ(RenderToAiff(silent, dir.file("after-stop.aiff")), kNoErr);
    ASSERT_EQ(RenderToAiff(organ, dir.file("organ.aiff")), kNoErr);
    ASSERT_EQ(RenderToAiff(silent, dir.file("after-end.aiff")), kNoErr);
    for (const char* name : {"after-stop.aiff", "after-end.aiff"}) {
        SCOPED_TRACE(name);
        const Sound s = ReadSound(dir.file(name));
        ASSERT_EQ(s.openStatus, 0);
        EXPECT_LE(s.Peak(0, s.Seconds()), 8);
        // The silent song's own 0.5 s must be there; an empty file would otherwise pass as quiet.
        EXPECT_GE(s.Seconds(), 0.5);
    }
}

// Damaged files either render or are refused; neither crashes nor runs on.
TEST_F(RenderTest, CutShortFilesRenderOrAreRefused) {
    const Bytes whole = TwoNoteSong();
    // Starts with an empty file and adds three bytes each time, so the cuts fall in the header, in
    // chunk lengths and inside events.
    for (std::size_t cut = 0; cut < whole.size(); cut += 3) {
        SCOPED_TRACE("first " + std::to_string(cut) + " bytes");
        const std::string in = Song("cut.mid", Bytes(whole.begin(), whole.begin() + long(cut)));
        const Status s = RenderToAiff(in, dir.file("cut.aiff"));
        // Any other status would mean that damage in the source is reported as some different
        // failure.
        EXPECT_TRUE(s == kNoErr || s == kMidiRejectedErr) << s;
        if (s == kNoErr) {
            EXPECT_EQ(ReadSound(dir.file("cut.aiff")).openStatus, 0);
            // Losing bytes from the end must not make the song longer than the whole one, which
            // lasts 2.0 s.
            EXPECT_LE(ReadSound(dir.file("cut.aiff")).Seconds(), 2.0 + kTailLimit);
        }
    }
}

TEST_F(RenderTest, RenderNeedsARunningSynthesiser) {
    const std::string in = Song("song.mid", TwoNoteSong());
    Render().Stop();
    EXPECT_FALSE(Render().Ready());
    EXPECT_EQ(Render().Issue(), SoundFontIssue::NotStarted);
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kRenderNotReadyErr);
    // The SoundFont is not chosen again here: the choice made before the stop must survive it, or
    // the service would not be ready.
    ASSERT_EQ(Render().Start(), kNoErr);
    EXPECT_TRUE(Render().Ready());
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kNoErr);
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"song.mid", "a.aiff"}));
}

TEST(SoundFontSearch, FirstExistingRegularFileWins) {
    TempDir d;
    // One byte is enough, because the search looks only at whether a regular file is there and not
    // at its contents.
    WriteFile(d.file("one.sf2"), bytesOf("x"));
    WriteFile(d.file("two.sf2"), bytesOf("x"));
    mkdir(d.file("folder.sf2").c_str(), 0755);
    // One link leads to a file and one to nothing: the first counts as a file, the second must be
    // passed over.
    symlink(d.file("two.sf2").c_str(), d.file("link.sf2").c_str());
    symlink(d.file("gone.sf2").c_str(), d.file("dangling.sf2").c_str());
    const struct {
        std::vector<std::string> candidates;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {{d.file("gone.sf2")}, ""},
        {{d.file("gone.sf2"), d.file("folder.sf2"), d.file("two.sf2"), d.file("one.sf2")}, d.file("two.sf2")},
        {{d.file("dangling.sf2"), d.file("link.sf2")}, d.file("link.sf2")},
        {{"", d.file("one.sf2")}, d.file("one.sf2")},
    };
    // The winner is the first usable entry in the list's own order. In the third case two.sf2
    // stands before one.sf2 and is chosen.
    for (const auto& c : cases) EXPECT_EQ(FirstExistingSoundFont(c.candidates), c.expected);

    const std::vector<std::string> debian = {
        "/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf3/default-GM.sf3"};
    // Compares whole vectors, so a change in the order of the candidates fails as well as a
    // changed path.
    EXPECT_EQ(DefaultSoundFontCandidates(), debian);
}

TEST_F(RenderTest, ABadChoiceKeepsTheSoundFontInUse) {
    WriteFile(dir.file("junk.sf2"), bytesOf("RIFF....not a SoundFont at all"));
    mkdir(dir.file("folder.sf2").c_str(), 0755);
    // Each refusal has its own status: no file at the path, a folder there, and a file that the
    // synthesiser cannot load.
    const struct {
        std::string path;
        Status expected;
    } cases[] = {
        {dir.file("gone.sf2"), kFnfErr},
        {dir.file("folder.sf2"), kNotAFileErr},
        {dir.file("junk.sf2"), kSoundFontLoadErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Status status = Render().SetSoundFont(c.path);
        EXPECT_EQ(status, c.expected);
        EXPECT_NE(SoundFontIssueForStatus(status), SoundFontIssue::None);
        EXPECT_EQ(Render().SoundFontPath(), kSmallSoundFont);
        EXPECT_TRUE(Render().Ready());
    }
    // The path and readiness could be right while the SoundFont itself was gone; a real render
    // shows that it is still loaded.
    const std::string in = Song("song.mid", TwoNoteSong());
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kNoErr);
}

TEST_F(RenderTest, NoSoundFontSaysWhy) {
    const std::string in = Song("song.mid", TwoNoteSong());
    // The list holds a single path at which no file stands yet. Further down the test writes
    // garbage to that same path, so the search then finds something that does not load.
    Render().SetSearchList(std::vector<std::string>{dir.file("none.sf2")});
    EXPECT_EQ(Render().SetSoundFont(""), kFnfErr);
    EXPECT_EQ(Render().SoundFontPath(), "");
    EXPECT_FALSE(Render().Ready());
    EXPECT_EQ(Render().Issue(), SoundFontIssue::NoneInstalled);
    EXPECT_NE(SoundFontIssueText(SoundFontIssue::NoneInstalled, "").find("fluid-soundfont-gm"),
              std::string::npos);
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kRenderNotReadyErr);

    // Found but unreadable: ready until the first render tries it, then says why.
    WriteFile(dir.file("none.sf2"), bytesOf("garbage"));
    // Only the file has changed since the last check, with no call to the service to choose or
    // search again, so readiness must follow what is on the disk now.
    EXPECT_TRUE(Render().Ready());
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kRenderNotReadyErr);
    EXPECT_EQ(Render().Issue(), SoundFontIssue::NotLoadable);
    // The failed load is remembered: the file is still there, yet the service no longer counts as
    // ready.
    EXPECT_FALSE(Render().Ready());
    EXPECT_NE(SoundFontIssueText(SoundFontIssue::NotLoadable, dir.file("none.sf2")).find("none.sf2"),
              std::string::npos);

    // Chosen while stopped, gone by the start.
    Render().Stop();
    // Works on a copy because the chosen file is deleted before the start; the installed SoundFont
    // must not be touched.
    const std::string copy = dir.file("copy.sf2");
    std::filesystem::copy_file(kSmallSoundFont, copy);
    EXPECT_EQ(Render().SetSoundFont(copy), kNoErr);
    std::filesystem::remove(copy);
    // The start itself succeeds without its SoundFont. What is missing is told by the issue and by
    // the render's status.
    ASSERT_EQ(Render().Start(), kNoErr);
    EXPECT_EQ(Render().Issue(), SoundFontIssue::ChosenMissing);
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kRenderNotReadyErr);

    // A good choice clears the issue on the running service, with no new start.
    EXPECT_EQ(Render().SetSoundFont(kSmallSoundFont), kNoErr);
    EXPECT_EQ(Render().Issue(), SoundFontIssue::None);
    EXPECT_EQ(RenderToAiff(in, dir.file("a.aiff")), kNoErr);
    // The earlier renders in this test failed and left no result, so a.aiff comes from the last
    // one.
    EXPECT_EQ(Entries(dir.path()), (std::set<std::string>{"song.mid", "none.sf2", "a.aiff"}));
}

// ---- the song player ----

struct Played {
    // Counted in sample frames at kRate from the start of the song. The sysex bytes are copied
    // into the struct, so the events stay usable after Play's player is gone.
    std::uint64_t frame;
    int status, data1, data2;
    std::vector<std::uint8_t> sysex;
};

// Opens the file and collects its events until the player has no more. A refused file gives an
// empty list, so a caller that needs the reason passes result. Both outputs are written before the
// first event is read.
std::vector<Played> Play(const Bytes& file, SmfOpenResult* result = nullptr,
                         std::uint64_t* duration = nullptr) {
    SmfPlayer p;
    const SmfOpenResult r = p.Open(file, kRate, kMaxSongSeconds);
    if (result) *result = r;
    if (duration) *duration = p.DurationFrames();
    std::vector<Played> events;
    SmfEvent e;
    while (r == SmfOpenResult::Ok && p.Next(&e))
        events.push_back({e.frame, e.status, e.data1, e.data2, {e.sysex.begin(), e.sysex.end()}});
    return events;
}

std::vector<std::uint64_t> Frames(const std::vector<Played>& events) {
    std::vector<std::uint64_t> f;
    for (const auto& e : events) f.push_back(e.frame);
    return f;
}

TEST(SmfPlayer, TimesFollowTheTempoMapAndTimeCode) {
    auto notes = [](std::initializer_list<std::uint32_t> deltas) {
        TrackBuilder t;
        for (std::uint32_t d : deltas) t.noteOn(d, 0, 60);
        return t.endOfTrack(0);
    };
    // The first 96 ticks take 0.5 s or 22050 frames, and each further 96 take 0.25 s or 11025
    // frames. The notes on the other track stop at tick 288, but this one ends at 384, so the
    // duration is 22050 + 3 x 11025 = 55125: the longest track decides.
    TrackBuilder tempoMap;
    tempoMap.tempo(0, 500000).tempo(96, 250000).endOfTrack(288);  // ends at tick 384
    TrackBuilder smpteTempo;  // tempo does not apply to time code
    smpteTempo.tempo(0, 100000).endOfTrack(0);
    // In a time code division the high byte is the negative frame rate and the low byte the ticks
    // per frame. 0xE728 is 25 x 40 = 1000 ticks a second, so 500 ticks are 22050 frames. In 0xE364
    // the 29 stands for 29.97, so 2997 ticks make exactly one second.
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::uint64_t> frames;
        std::uint64_t duration;
    } cases[] = {
        {"120 bpm default", FileBuilder(0, 96).track(notes({0, 96, 48})).build(), {0, 22050, 33075}, 33075},
        {"tempo change in another track", FileBuilder(1, 96).track(tempoMap).track(notes({0, 96, 96, 96})).build(),
         {0, 22050, 33075, 44100}, 55125},
        {"25 fps x 40", FileBuilder(1, 0xE728).track(smpteTempo).track(notes({0, 500, 500})).build(),
         {0, 22050, 44100}, 44100},
        {"29.97 fps x 100", FileBuilder(0, 0xE364).track(notes({2997})).build(), {44100}, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmfOpenResult r;
        std::uint64_t duration = 0;
        EXPECT_EQ(Frames(Play(c.file, &r, &duration)), c.frames);
        EXPECT_EQ(r, SmfOpenResult::Ok);
        EXPECT_EQ(duration, c.duration);
    }
}

TEST(SmfPlayer, MergesTracksAndReadsEventsLikeTheStandard) {
    TrackBuilder a, b;
    // The raw bytes are a delta of 0 and two data bytes without a status, so the note-on status
    // before them applies again (running status).
    a.noteOn(0, 0, 60).raw({0x00, 62, 100}).program(10, 1, 5).pitchBend(0, 2, 0x11, 0x22).endOfTrack(0);
    b.noteOn(0, 9, 36).sysex(10, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .sysexPacket(0, {0x01, 0xF7})           // continuation packet: not played
        .sysex(0, {0x41, 0x90, 0xF7})           // eight-bit byte in the body: not played
        .sysex(0, {0x41, 0x10})                 // not closed by F7: not played
        .event(0, {0xD3, 0x40}).endOfTrack(0);
    const auto events = Play(FileBuilder(1, 96).track(a).track(b).build());
    ASSERT_EQ(events.size(), 7u);
    // Events at the same tick come out in track order: both notes of the first track before the
    // second track's note at tick 0, then program change and pitch bend before the sysex at tick
    // 10. Messages with one data byte have 0 as the second.
    const std::vector<std::array<int, 3>> expected = {
        {0x90, 60, 100}, {0x90, 62, 100}, {0x99, 36, 100}, {0xC1, 5, 0},
        {0xE2, 0x11, 0x22}, {0xF0, 0, 0}, {0xD3, 0x40, 0}};
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ((std::array<int, 3>{events[i].status, events[i].data1, events[i].data2}), expected[i]) << i;
    }
    // The body comes without its leading F0, which is in the status, and without the closing F7.
    EXPECT_EQ(events[5].sysex, (std::vector<std::uint8_t>{0x7E, 0x7F, 0x09, 0x01}));
}

TEST(SmfPlayer, DamageEndsOnlyTheDamagedTrack) {
    TrackBuilder good;
    good.noteOn(0, 0, 60).noteOn(96, 0, 62).endOfTrack(0);
    // Lengths that overrun are among the cases: the meta event claims 127 bytes and has one, and
    // the sysex length 0x8F 0x7F is 15 x 128 + 127 = 2047. A delta may take four bytes at most, so
    // a fifth is damage.
    const struct {
        const char* name;
        Bytes damaged;  // track body after one good note
    } cases[] = {
        {"system common byte", {0x00, 0xF4, 0x00, 0x90, 0x40, 0x40}},
        {"data byte after a meta event", {0x00, 0xFF, 0x01, 0x00, 0x00, 0x40, 0x40}},
        {"meta longer than the track", {0x00, 0xFF, 0x01, 0x7F, 0x41}},
        {"sysex longer than the track", {0x00, 0xF0, 0x8F, 0x7F}},
        {"five-byte delta", {0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 0x40, 0x40}},
        {"note cut short", {0x00, 0x90, 0x40}},
        {"status byte as data", {0x00, 0x90, 0x40, 0x90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The damaged track begins with a sound note on channel 1, which must still play; what
        // follows it must yield no event.
        Bytes body = TrackBuilder().noteOn(0, 1, 50).body();
        append(body, c.damaged);
        const Bytes file = FileBuilder(1, 96).track(good).rawChunk(chunk("MTrk", body)).build();
        const auto events = Play(file);
        // Two notes from the good track and one from the damaged. The good track's second note, 96
        // ticks in at frame 22050, comes after the damage and shows that the merge went on.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[1].status, 0x91);
        EXPECT_EQ(events[2].frame, 22050u);
    }
}

TEST(SmfPlayer, ChunksAreFoundLeniently) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).noteOn(96, 0, 62).endOfTrack(96);
    // An unknown chunk between tracks, and a last track whose length runs past the file.
    const Bytes file = FileBuilder(1, 96)
                           .rawChunk(chunk("XFIH", bytesOf("karaoke")))
                           .rawChunk(t.chunk())
                           .rawChunk(chunk("MTrk", TrackBuilder().noteOn(0, 1, 40).body(), 9999))
                           .build();
    SmfOpenResult r;
    std::uint64_t duration = 0;
    // Two notes at frame 0, one from each track, then the second note of the first track. The
    // overlong track still gives its note, and the unknown chunk adds nothing.
    EXPECT_EQ(Frames(Play(file, &r, &duration)), (std::vector<std::uint64_t>{0, 0, 22050}));
    // The complete track ends at tick 96 + 96 = 192, which is 1.0 s; the false length of 9999
    // bytes does not stretch the song.
    EXPECT_EQ(duration, 44100u);
    // A longer header is skipped over.
    EXPECT_EQ(Play(FileBuilder(0, 96).headerLength(10).track(t).build()).size(), 2u);
}

TEST(SmfPlayer, RefusesWhatIsNoStandardMidiFile) {
    TrackBuilder t;
    t.noteOn(0, 0, 60).endOfTrack(0);
    TrackBuilder endless;
    endless.tempo(0, 0xFFFFFF).noteOn(0x0FFFFFFF, 0, 60).endOfTrack(0);
    // The empty file, the wrapper and the bad headers are refused as no MIDI, while a well-formed
    // song of absurd length has its own result. The last case is accepted, showing that format 2
    // is not refused along with format 3.
    const struct {
        const char* name;
        Bytes file;
        SmfOpenResult expected;
    } cases[] = {
        {"empty", {}, SmfOpenResult::NotMidi},
        {"RIFF wrapper", FileBuilder(0, 96).prefix({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D'}).track(t).build(),
         SmfOpenResult::NotMidi},
        {"short header", concat({bytesOf("MThd"), be32(4), be16(0), be16(1)}), SmfOpenResult::NotMidi},
        {"header longer than the file", concat({bytesOf("MThd"), be32(500), be16(0), be16(1), be16(96)}),
         SmfOpenResult::NotMidi},
        {"format 3", FileBuilder(3, 96).track(t).build(), SmfOpenResult::NotMidi},
        {"division 0", FileBuilder(0, 0).track(t).build(), SmfOpenResult::NotMidi},
        {"23 frames per second", FileBuilder(0, 0xE928).track(t).build(), SmfOpenResult::NotMidi},
        {"no track chunk", FileBuilder(1, 96).rawChunk(chunk("MTrX", t.body())).build(), SmfOpenResult::NotMidi},
        {"lasts over a century", FileBuilder(0, 1).track(endless).build(), SmfOpenResult::TooLong},
        {"format 2 plays", FileBuilder(2, 96).track(t).track(t).build(), SmfOpenResult::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmfOpenResult r;
        Play(c.file, &r);
        EXPECT_EQ(r, c.expected);
    }
}

// Random damage to a real song and random bytes after a header: the player must stay inside
// the file (the sanitizer build checks) and end.
TEST(SmfPlayer, SurvivesRandomBytes) {
    LargeSongOptions o;
    o.notesPerChannel = 20;
    const Bytes song = largeSong(o);
    // A fixed seed gives the same files on every run, so a round that fails can be repeated.
    std::mt19937 rng(20240611);
    // The rounds take turns by their remainder on division by 3: 0 is random bytes in a track, 1 a
    // song with changed bytes, and 2 such a song that is also cut short.
    for (int round = 0; round < 3000; ++round) {
        Bytes file;
        if (round % 3 == 0) {
            file = header(1, 1, 96);
            append(file, bytesOf("MTrk"));
            // The declared length and the number of bytes that follow are drawn separately, so the
            // chunk may claim more than the file holds, or less.
            append(file, be32(rng() % 300));
            const std::size_t n = rng() % 300;
            for (std::size_t i = 0; i < n; ++i) file.push_back(std::uint8_t(rng()));
        } else {
            file = song;
            const int flips = 1 + int(rng() % 12);
            for (int i = 0; i < flips; ++i) file[rng() % file.size()] = std::uint8_t(rng());
            // The new size lies between 0 and one less than the old, so at least one byte is lost
            // and the file may become empty.
            if (round % 3 == 2) file.resize(rng() % file.size());
        }
        SmfOpenResult r;
        const auto events = Play(file, &r);
        // Every event uses up bytes of the file, so more events than bytes would mean that the
        // player reads the same place again and again.
        EXPECT_LE(events.size(), file.size());
        // Whatever the damage, an event handed out is well formed: its status has the top bit set,
        // and its data and sysex bytes are below 0x80.
        for (const auto& e : events) {
            ASSERT_GE(e.status, 0x80);
            ASSERT_LT(e.data1, 0x80);
            ASSERT_LT(e.data2, 0x80);
            for (std::uint8_t b : e.sysex) ASSERT_LT(b, 0x80);
        }
    }
}

TEST(AiffWriter, StoresTheRateAsExtended) {
    // The first two bytes are the exponent plus 16383, and the rest is the mantissa with its
    // leading 1 written out. 44100 is 0xAC44 and lies between 2^15 and 2^16, so the exponent is
    // 16383 + 15 = 0x400E. 22050 is half of that: same mantissa, exponent one lower. 8000 is
    // 0x1F40, moved up three bits to 0xFA00.
    const struct {
        unsigned rate;
        std::array<std::uint8_t, 10> bytes;
    } cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {22050, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 10> got{};
        ExtendedFromRate(c.rate, got.data());
        EXPECT_EQ(got, c.bytes) << c.rate;
        // Compared for exact equality: these whole rates fit both formats without rounding.
        EXPECT_EQ(DoubleFromExtended(got.data()), double(c.rate));
    }
}

}  // namespace
