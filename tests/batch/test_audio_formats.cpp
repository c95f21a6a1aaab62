// Audio results of every format and sound setting, rendered from real MIDI files with the small
// SoundFont and checked with each format's own tools: shape, length, pitch, level and tags.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/decode_tools.h"
#include "audio/lame_loader.h"
#include "audio/midi_render.h"
#include "batch/convert_audio.h"
#include "batch/converter.h"
#include "batch/run_report.h"
#include "batch_test_support.h"
#include "audio/fake_lame.h"

using namespace kv;

namespace {

using namespace batch_test;
namespace fs = std::filesystem;
using kv::OutputFormat;
using kvtest::Decoder;

constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double kToneHz = 300.0;
// Song end of ToneSong and the largest block the renderer hands on.
constexpr double kToneSongSeconds = 2.0;
constexpr std::size_t kRenderBlock = 512;

class AudioEnvironment : public ConverterEnvironment {
public:
    AudioEnvironment() : ConverterEnvironment(MakeSetup()) {}
    static kv::ConverterSetup MakeSetup() {
        kv::ConverterSetup setup;
        setup.soundFont = kSmallSoundFont;
        setup.loadSoundFontAtStart = true;
        return setup;
    }
    void SetUp() override {
        ConverterEnvironment::SetUp();
        ASSERT_TRUE(start.synthesizerReady);
        mp3 = start.mp3Available;
    }
    static inline bool mp3 = false;
};

[[maybe_unused]] ::testing::Environment* const gAudio = ::testing::AddGlobalTestEnvironment(new AudioEnvironment);

bool HaveTool(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// A square lead on D4 bent up 37 cents: 300 Hz. 96 ticks a quarter at 120 bpm, so 192 ticks
// a second: the note sounds from 0 to 1.5 s and the song ends at 2.0 s. The conductor track's
// name is the sequence name (none when name is empty). effectSend, when set, sends the tone
// to reverb and chorus at that level (CC 91 and 93).
Bytes ToneSong(const std::string& name = "Tone Song", int effectSend = -1) {
    midi_builder::TrackBuilder conductor;
    if (!name.empty()) conductor.trackName(0, name);
    conductor.tempo(0, 500000).endOfTrack(384);
    midi_builder::TrackBuilder tone;
    const int bend = 8192 + int(std::lround(1200 * std::log2(kToneHz / 293.6648) / 200 * 8192));
    tone.program(0, 0, 80).pitchBend(0, 0, bend & 0x7F, bend >> 7);
    if (effectSend >= 0) tone.control(0, 0, 91, std::uint8_t(effectSend)).control(0, 0, 93, std::uint8_t(effectSend));
    tone.noteOn(0, 0, 62, 100).noteOff(288, 0, 62).endOfTrack(0);
    return midi_builder::FileBuilder(1, 96).track(conductor).track(tone).build();
}

// Nothing but a church organ chord held to the song's end at 1.0 s (its release rings on),
// with a loud pitch bend and full modulation left behind for whatever comes next.
Bytes LeftoverSong() {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 19).control(0, 0, 1, 127).control(0, 0, 91, 127).pitchBend(0, 0, 0, 0x7F)
        .noteOn(0, 0, 48, 127).noteOn(0, 0, 55, 127).endOfTrack(192);
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

struct RunRecord {
    BatchSummary summary;
    std::vector<FileOutcome> outcomes;
};

class AudioFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"sox", "soxi", "flac", "oggdec", "opusdec", "mpg123"})
            if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
        WriteBytes(m_in.file("tone.mid"), ToneSong());
    }

    RunRecord Convert(const std::vector<std::string>& names, OutputFormat format, const kv::AudioSettings& audio = {},
                      bool overwrite = false, unsigned jobs = 1) {
        BatchOptions options;
        options.jobs = jobs;
        options.saveFolder = m_out.path();
        options.overwriteFiles = overwrite;
        options.audio = audio;
        std::vector<fs::path> sources;
        for (const auto& n : names) sources.push_back(m_in.file(n));
        RunRecord run;
        run.summary = AudioEnvironment::converter->Run(format, sources, options, m_host,
                                                       [&](const FileOutcome& o) { run.outcomes.push_back(o); });
        return run;
    }

    // Converts one source and gives the result's path; fails the test when there is none.
    fs::path ConvertOne(const std::string& name, OutputFormat format, const kv::AudioSettings& audio = {}) {
        const RunRecord run = Convert({name}, format, audio, true);
        EXPECT_EQ(run.outcomes.size(), 1u);
        if (run.outcomes.size() != 1) return {};
        EXPECT_EQ(run.outcomes[0].result, FileResult::Converted) << run.outcomes[0].failure.detail;
        return run.outcomes[0].output;
    }

    midi_builder::TempDir m_in;
    midi_builder::TempDir m_out;
    ScriptedHost m_host;
};

// The tone's pitch while it is held (well after its attack, before its release).
// The band reaches past half and twice the pitch, which a channel mix-up gives.
double TonePitch(const kvtest::Sound& sound, int channel) { return kvtest::SteadyPitch(sound, channel, 0.3, 0.8, 140, 700); }

int SoxBits(const fs::path& file) {
    const auto out = kvtest::CommandOutput("soxi -b " + kvtest::Quote(file));
    return out ? std::atoi(out->c_str()) : -1;
}

struct FormatCase {
    const char* name;
    OutputFormat format;
    Decoder decoder;
    PcmDepth depth;
    int bits;  // in the file; 0 for the lossy codecs
};

const FormatCase kFormats[] = {
    {"aiff", OutputFormat::Aiff, Decoder::Sox, PcmDepth::Bits16, 16},
    {"wav16", OutputFormat::Wav, Decoder::Sox, PcmDepth::Bits16, 16},
    {"wav24", OutputFormat::Wav, Decoder::Sox, PcmDepth::Bits24, 24},
    {"flac16", OutputFormat::Flac, Decoder::Flac, PcmDepth::Bits16, 16},
    {"flac24", OutputFormat::Flac, Decoder::Flac, PcmDepth::Bits24, 24},
    {"ogg", OutputFormat::Ogg, Decoder::Oggdec, PcmDepth::Bits16, 0},
    {"opus", OutputFormat::Opus, Decoder::Opusdec, PcmDepth::Bits16, 0},
    {"mp3", OutputFormat::Mp3, Decoder::Mpg123, PcmDepth::Bits16, 0},
};

// The rate a format's file plays at for a render at rate. Opus is coded at 48000 Hz, and opusdec
// plays it at the input rate its header names: the render's.
unsigned FileRate(OutputFormat format, unsigned rate) {
    if (format == OutputFormat::Mp3 && rate > 48000) return rate / 2;
    return rate;
}

// Each format, at each rate, decodes with an independent tool to two channels at the right
// rate, as long as the same render written as WAV (within one render block), not silent, and
// with the tone at 300 Hz on both channels: a wrong rate or a channel mix-up moves the pitch.
TEST_F(AudioFormatsTest, EveryFormatDecodesWithItsOwnToolToTheRightShapeLengthAndPitch) {
    for (const unsigned rate : {44100u, 22050u, 96000u}) {
        kv::AudioSettings audio;
        audio.sampleRate = rate;
        const fs::path reference = ConvertOne("tone.mid", OutputFormat::Wav, audio);
        const std::optional<kvtest::Sound> wav = kvtest::DecodeWith(Decoder::Sox, reference);
        ASSERT_TRUE(wav);
        ASSERT_EQ(wav->rate, int(rate));
        // The song to its end, then a tail that the release and reverb give.
        EXPECT_GE(double(wav->Frames()), kToneSongSeconds * rate);
        EXPECT_LE(double(wav->Frames()), (kToneSongSeconds + 3.0) * rate);

        for (const FormatCase& c : kFormats) {
            // Rates beside the default are tried with one container of each codec family.
            if (rate != 44100 && c.depth == PcmDepth::Bits24) continue;
            if (c.format == OutputFormat::Mp3 && !AudioEnvironment::mp3) continue;
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            audio.depth = c.depth;
            const fs::path out = ConvertOne("tone.mid", c.format, audio);
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.extension().string(), "." + std::string(kv::Extension(c.format)));
            const std::optional<kvtest::Sound> sound = kvtest::DecodeWith(c.decoder, out);
            ASSERT_TRUE(sound) << "the tool cannot decode " << out;
            const unsigned fileRate = FileRate(c.format, rate);
            EXPECT_EQ(sound->channels, 2);
            EXPECT_EQ(sound->rate, int(fileRate));
            if (c.bits) {
                EXPECT_EQ(SoxBits(out), c.bits);
            }
            const double expected = double(wav->Frames()) * fileRate / rate;
            const double block = double(kRenderBlock) * fileRate / rate;
            EXPECT_NEAR(double(sound->Frames()), expected, c.bits ? 0.0 : block);
            EXPECT_GT(sound->Peak(), 0.01f) << "silent";
            EXPECT_NEAR(TonePitch(*sound, 0), kToneHz, 1.0);
            EXPECT_NEAR(TonePitch(*sound, 1), kToneHz, 1.0);
        }
        for (const auto& n : Names(m_out.path())) fs::remove(m_out.file(n));
    }
}

// The title is the sequence name when the source has one, else the file name without its
// extension; the encoder is the program. Each format's own tool reads them back.
TEST_F(AudioFormatsTest, TagsReadBackWithTheirTools) {
    for (const char* tool : {"metaflac", "vorbiscomment", "opusinfo", "id3v2", "exiftool"})
        if (!HaveTool(tool)) GTEST_SKIP() << tool << " not installed";
    WriteBytes(m_in.file("named.mid"), ToneSong("Sävel \xC3\xA0 deux"));  // UTF-8 in the file
    WriteBytes(m_in.file("Nameless Tune.mid"), ToneSong(""));
    struct Reader {
        OutputFormat format;
        std::string command;  // prints the tags; the file's path follows
        std::string titleKey, softwareKey;
        char separator;
    };
    const Reader readers[] = {
        {OutputFormat::Aiff, "exiftool -s -Name -Annotation", "Name", "Annotation", ':'},
        // RIFF INFO has no character set of its own; libsndfile and we write UTF-8.
        {OutputFormat::Wav, "exiftool -charset RIFF=UTF8 -s -Title -Software", "Title", "Software", ':'},
        {OutputFormat::Flac, "metaflac --export-tags-to=-", "TITLE", "ENCODER", '='},
        {OutputFormat::Ogg, "vorbiscomment -l", "TITLE", "ENCODER", '='},
        {OutputFormat::Opus, "opusinfo", "TITLE", "ENCODER", '='},
        {OutputFormat::Mp3, "id3v2 -R", "TIT2", "TSSE", ':'},
    };
    const std::pair<std::string, std::string> songs[] = {{"named.mid", "Sävel à deux"},
                                                         {"Nameless Tune.mid", "Nameless Tune"}};
    for (const Reader& r : readers) {
        if (r.format == OutputFormat::Mp3 && !AudioEnvironment::mp3) continue;
        for (const auto& [source, title] : songs) {
            SCOPED_TRACE(testing::Message() << kv::CommandLineName(r.format) << " of " << source);
            const fs::path out = ConvertOne(source, r.format);
            ASSERT_FALSE(out.empty());
            const std::optional<std::string> listing = kvtest::CommandOutput(r.command + " " + kvtest::Quote(out));
            ASSERT_TRUE(listing);
            EXPECT_EQ(kvtest::TagLine(*listing, r.titleKey, r.separator), title) << *listing;
            const std::optional<std::string> software = kvtest::TagLine(*listing, r.softwareKey, r.separator);
            ASSERT_TRUE(software) << *listing;
            // No library's name beside ours.
            EXPECT_EQ(*software, "Korvanto 1.0.2");
        }
    }
}

// Normalising scales the finished render so that its peak sits at -1 dBFS, whatever the
// level it was rendered at, and no sample reaches full scale even where the render itself
// went far beyond it.
TEST_F(AudioFormatsTest, NormaliseReachesMinusOneDbfsWithoutClipping) {
    const struct {
        OutputFormat format;
        PcmDepth depth;
        double gain;
    } cases[] = {
        {OutputFormat::Wav, PcmDepth::Bits16, 0.2},  {OutputFormat::Wav, PcmDepth::Bits24, 0.2},
        {OutputFormat::Flac, PcmDepth::Bits24, 0.05}, {OutputFormat::Aiff, PcmDepth::Bits16, 10.0},
        {OutputFormat::Wav, PcmDepth::Bits24, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << kv::CommandLineName(c.format) << " " << kv::DepthBits(c.depth)
                                        << "-bit, gain " << c.gain);
        kv::AudioSettings audio;
        audio.depth = c.depth;
        audio.gain = c.gain;
        audio.normalise = true;
        const fs::path out = ConvertOne("tone.mid", c.format, audio);
        const std::optional<kvtest::Sound> sound = kvtest::DecodeWith(Decoder::Sox, out);
        ASSERT_TRUE(sound);
        EXPECT_NEAR(20 * std::log10(sound->Peak()), -1.0, 0.1);
        EXPECT_LT(sound->Peak(), 0.999f);
        EXPECT_NEAR(TonePitch(*sound, 0), kToneHz, 1.0);
    }
    // Without normalising, the default level leaves the same render far below it.
    const std::optional<kvtest::Sound> plain = kvtest::DecodeWith(Decoder::Sox, ConvertOne("tone.mid", OutputFormat::Wav));
    ASSERT_TRUE(plain);
    EXPECT_LT(20 * std::log10(plain->Peak()), -10.0);
}

// A file's result does not depend on what the synthesiser played before it: the same bytes
// alone and after songs that leave notes, controllers and effect tails behind.
TEST_F(AudioFormatsTest, AFileGivesTheSameBytesAloneOrInABatch) {
    WriteBytes(m_in.file("leftover.mid"), LeftoverSong());
    for (const OutputFormat format : {OutputFormat::Wav, OutputFormat::Flac, OutputFormat::Mp3}) {
        if (format == OutputFormat::Mp3 && !AudioEnvironment::mp3) continue;
        SCOPED_TRACE(kv::CommandLineName(format));
        const fs::path alone = ConvertOne("tone.mid", format);
        const Bytes aloneBytes = midi_builder::readFileBytes(alone);
        fs::remove(alone);
        const RunRecord run = Convert({"leftover.mid", "tone.mid", "leftover.mid", "tone.mid"}, format);
        ASSERT_EQ(run.summary.converted, 4u);
        EXPECT_EQ(midi_builder::readFileBytes(run.outcomes[1].output), aloneBytes);
        EXPECT_EQ(midi_builder::readFileBytes(run.outcomes[3].output), aloneBytes);
        for (const auto& n : Names(m_out.path())) fs::remove(m_out.file(n));
    }
}

// 2000 notes struck at one instant (0.5 s), held to the song's end at 1.5 s: every key of
// the fifteen melodic channels on a piano, and 80 drums.
Bytes DenseChord() {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000);
    for (int channel = 0; channel < 16; ++channel)
        if (channel != 9) t.program(0, channel, 0);
    std::uint32_t delta = 96;
    for (int channel = 0; channel < 16; ++channel) {
        for (int key = 0; key < (channel == 9 ? 80 : 128); ++key) {
            t.noteOn(delta, channel, channel == 9 ? 127 - key : key, 90);
            delta = 0;
        }
    }
    t.endOfTrack(192);
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

// Every format gives the same bytes on every run, one file after the other or eight at a time:
// nothing of the clock or the order (Ogg and Opus stream serials included) reaches a result.
TEST_F(AudioFormatsTest, EveryFormatGivesTheSameBytesOnEveryRunAndAtAnyNumberOfJobs) {
    WriteBytes(m_in.file("leftover.mid"), LeftoverSong());
    WriteBytes(m_in.file("effects.mid"), ToneSong("Effects", 100));
    const std::vector<std::string> songs = {"tone.mid", "leftover.mid", "effects.mid", "leftover.mid", "tone.mid"};
    struct Case {
        OutputFormat format;
        PcmDepth depth;
    };
    const Case cases[] = {
        {OutputFormat::Wav, PcmDepth::Bits16},  {OutputFormat::Wav, PcmDepth::Float32},
        {OutputFormat::Aiff, PcmDepth::Bits16}, {OutputFormat::Aiff, PcmDepth::Float32},
        {OutputFormat::Flac, PcmDepth::Bits24}, {OutputFormat::Ogg, PcmDepth::Bits16},
        {OutputFormat::Opus, PcmDepth::Bits16}, {OutputFormat::Mp3, PcmDepth::Bits16},
    };
    for (const Case& c : cases) {
        if (c.format == OutputFormat::Mp3 && !AudioEnvironment::mp3) continue;
        SCOPED_TRACE(testing::Message() << kv::CommandLineName(c.format) << " " << kv::DepthName(c.depth));
        kv::AudioSettings audio;
        audio.depth = c.depth;
        std::vector<std::vector<Bytes>> runs;
        for (const unsigned jobs : {1u, 1u, 8u}) {
            const RunRecord run = Convert(songs, c.format, audio, false, jobs);
            ASSERT_EQ(run.summary.converted, songs.size());
            std::vector<Bytes> results;
            for (const FileOutcome& o : run.outcomes) results.push_back(midi_builder::readFileBytes(o.output));
            runs.push_back(std::move(results));
            for (const auto& n : Names(m_out.path())) fs::remove(m_out.file(n));
        }
        EXPECT_TRUE(runs[0] == runs[1]) << "two runs differ";
        EXPECT_TRUE(runs[0] == runs[2]) << "a run of eight jobs differs";
        // The same song in one run gives the same bytes too.
        EXPECT_TRUE(runs[0][0] == runs[0][4]);
        EXPECT_TRUE(runs[0][1] == runs[0][3]);
    }
}

// Samples beyond full scale are counted before they become integers, and the file's account
// says so with its advice; a float file or a normalised render clips nothing.
TEST_F(AudioFormatsTest, ClippedSamplesAreCountedAndReportedWhereTheyAreClipped) {
    kv::AudioSettings loud;
    loud.gain = kv::kMaxGain;
    const RunRecord run = Convert({"tone.mid"}, OutputFormat::Wav, loud, true);
    ASSERT_EQ(run.outcomes.size(), 1u);
    const RenderLoss& loss = run.outcomes[0].renderLoss;
    // The file's own samples, read by the test's reader: those held at full scale.
    const auto sound = kvtest::ReadWav(run.outcomes[0].output);
    ASSERT_TRUE(sound);
    std::uint64_t atFullScale = 0;
    for (const float v : sound->samples) atFullScale += std::fabs(v) >= 32767.0f / 32768.0f;
    EXPECT_GT(loss.clippedSamples, 10000u);
    EXPECT_LE(loss.clippedSamples, atFullScale);
    EXPECT_GE(double(loss.clippedSamples), 0.99 * double(atFullScale));
    EXPECT_LT(loss.clippedFromSeconds, 0.1);
    const std::vector<std::string> lines = RenderLossLines(loss);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::to_string(loss.clippedSamples) + " samples clipped, from 0:00."), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("lower the level (gain) or normalise"), std::string::npos) << lines[0];

    kv::AudioSettings normalised = loud;
    normalised.normalise = true;
    EXPECT_EQ(Convert({"tone.mid"}, OutputFormat::Wav, normalised, true).outcomes.at(0).renderLoss.clippedSamples, 0u);
    kv::AudioSettings floats = loud;
    floats.depth = PcmDepth::Float32;
    const RunRecord kept = Convert({"tone.mid"}, OutputFormat::Wav, floats, true);
    EXPECT_EQ(kept.outcomes.at(0).renderLoss.clippedSamples, 0u);
    const auto floatSound = kvtest::ReadWav(kept.outcomes.at(0).output);
    ASSERT_TRUE(floatSound);
    EXPECT_GT(floatSound->Peak(), 1.5f);
    EXPECT_EQ(kvtest::CommandOutput("soxi -e " + kvtest::Quote(kept.outcomes.at(0).output)).value_or(""),
              "Floating Point PCM\n");
    // An AIFF in float is AIFF-C, which sox reads.
    const RunRecord aiff = Convert({"tone.mid"}, OutputFormat::Aiff, floats, true);
    ASSERT_EQ(aiff.outcomes.at(0).result, FileResult::Converted) << aiff.outcomes.at(0).failure.detail;
    EXPECT_EQ(SoxBits(aiff.outcomes.at(0).output), 32);
    EXPECT_EQ(aiff.outcomes.at(0).renderLoss.clippedSamples, 0u);
}

// A song denser than the polyphony says how many notes it lost and from when; enough voices
// lose none.
TEST_F(AudioFormatsTest, NotesLostForWantOfVoicesAreInTheFilesAccount) {
    WriteBytes(m_in.file("dense.mid"), DenseChord());
    kv::AudioSettings tight;
    tight.polyphony = 256;
    const RunRecord run = Convert({"dense.mid"}, OutputFormat::Flac, tight, true);
    ASSERT_EQ(run.outcomes.size(), 1u);
    const RenderLoss& loss = run.outcomes[0].renderLoss;
    // The piano's 88 keys of fifteen channels alone are 1320 voices (the SoundFont has no
    // sample for some of the others, which then start none).
    EXPECT_GE(loss.stolenNotes, 1320u - 256u);
    EXPECT_LE(loss.stolenNotes, 2000u - 256u);
    EXPECT_NEAR(loss.stolenFromSeconds, 0.5, 1e-3);
    const std::vector<std::string> lines = RenderLossLines(loss);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "the synthesiser ran out of voices: " + std::to_string(loss.stolenNotes) +
                            " notes came while every voice was busy (cut short or left out), from 0:00.5 on "
                            "(raise the polyphony)");
    kv::AudioSettings roomy;
    roomy.polyphony = 4096;
    EXPECT_EQ(Convert({"dense.mid"}, OutputFormat::Flac, roomy, true).outcomes.at(0).renderLoss.stolenNotes, 0u);
}

// Normalising keeps the tail to the level it has once scaled: a quiet bell chord rings out
// until its last 50 ms are below -85 dBFS in the normalised file.
TEST_F(AudioFormatsTest, NormaliseKeepsTheTailOfAQuietBellChord) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 14);
    for (const int key : {60, 64, 67}) t.noteOn(0, 0, key, 25);
    t.noteOff(96, 0, 60).noteOff(0, 0, 64).noteOff(0, 0, 67).endOfTrack(0);
    WriteBytes(m_in.file("bells.mid"), midi_builder::FileBuilder(0, 96).track(t).build());
    kv::AudioSettings quiet;
    quiet.gain = 0.1;
    quiet.depth = PcmDepth::Bits24;
    quiet.normalise = true;
    const fs::path out = ConvertOne("bells.mid", OutputFormat::Wav, quiet);
    const auto whole = kvtest::CommandOutput("(sox " + kvtest::Quote(out) + " -n stats 2>&1)");
    const auto last = kvtest::CommandOutput("(sox " + kvtest::Quote(out) + " -n trim -0.05 stats 2>&1)");
    ASSERT_TRUE(whole && last);
    const auto peakDb = [](const std::string& stats) {
        const std::size_t at = stats.find("Pk lev dB");
        return at == std::string::npos ? 0.0 : std::atof(stats.c_str() + at + 9);
    };
    EXPECT_NEAR(peakDb(*whole), -1.0, 0.1) << *whole;
    EXPECT_LT(peakDb(*last), -85.0) << *last;
}

// Reverb, chorus, gain and rate reach the synthesiser: each changes the sound the way it should.
// A key struck again before the one note-off that ends both (a ringing harp, a strummed
// guitar): the first note sounds until its key is struck again, not until the channel's next
// note of another key. Church organ on key 60 from 0 s; key 72 from 0.125 to 0.25 s; key 60
// again at 1.5 s and its note-off at 2.0 s.
TEST_F(AudioFormatsTest, AReStruckNoteSoundsUntilItsKeyIsStruckAgain) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 19).noteOn(0, 0, 60, 110).noteOn(24, 0, 72, 110).noteOff(24, 0, 72);
    t.noteOn(240, 0, 60, 110).noteOff(96, 0, 60).endOfTrack(96);
    WriteBytes(m_in.file("restrike.mid"), midi_builder::FileBuilder(0, 96).track(t).build());
    const fs::path out = ConvertOne("restrike.mid", OutputFormat::Wav);
    ASSERT_FALSE(out.empty());
    const std::optional<kvtest::Sound> sound = kvtest::DecodeWith(kvtest::Decoder::Sox, out);
    ASSERT_TRUE(sound);
    const auto peak = [&](double from, double to) {
        float p = 0;
        const auto last = std::min(sound->Frames(), std::size_t(to * sound->rate));
        for (std::size_t f = std::size_t(from * sound->rate); f < last; ++f)
            p = std::max({p, std::fabs(sound->At(f, 0)), std::fabs(sound->At(f, 1))});
        return p;
    };
    const float first = peak(0.05, 0.1);
    ASSERT_GT(first, 0.01f) << "silent";
    // Well after key 72 ended and before the strike again, key 60 still sounds, as loud as it
    // began (an organ does not decay), within 6 dB.
    EXPECT_GT(peak(0.5, 1.45), first / 2);
    EXPECT_GT(peak(1.6, 1.95), first / 2);
}

TEST_F(AudioFormatsTest, SoundSettingsReachTheRender) {
    WriteBytes(m_in.file("effects.mid"), ToneSong("Effects", 100));
    auto render = [this](const kv::AudioSettings& audio) {
        const std::optional<kvtest::Sound> s =
            kvtest::DecodeWith(Decoder::Sox, ConvertOne("effects.mid", OutputFormat::Wav, audio));
        EXPECT_TRUE(s);
        return s.value_or(kvtest::Sound{});
    };
    const kvtest::Sound plain = render({});
    kv::AudioSettings louder;
    louder.gain = 0.4;
    EXPECT_NEAR(render(louder).Peak() / plain.Peak(), 2.0, 0.02);

    // Without reverb the sound stops soon after the note; with it, it rings on a while.
    kv::AudioSettings dry;
    dry.reverb = false;
    const kvtest::Sound noReverb = render(dry);
    EXPECT_LT(noReverb.Frames(), plain.Frames());
    auto peakAfter = [](const kvtest::Sound& s, double seconds) {
        float p = 0;
        for (std::size_t i = std::size_t(seconds * s.rate) * 2; i < s.samples.size(); ++i) p = std::max(p, std::fabs(s.samples[i]));
        return p;
    };
    EXPECT_GT(peakAfter(plain, 1.7), 10 * peakAfter(noReverb, 1.7));

    kv::AudioSettings noChorus;
    noChorus.chorus = false;
    const kvtest::Sound unchorused = render(noChorus);
    ASSERT_EQ(unchorused.channels, 2);
    EXPECT_NE(unchorused.samples, plain.samples);
    EXPECT_NEAR(TonePitch(unchorused, 0), kToneHz, 1.0);
}

// A result that does not read back as what was rendered is a failed file: here a stand-in LAME
// "encodes" bytes that no decoder takes. The result it was to replace stays.
TEST_F(AudioFormatsTest, AResultThatDoesNotReadBackFailsAndKeepsTheOldOne) {
    const std::string lib = std::string(KV_FAKE_LAME_DIR) + "/fake_lame_full.so";
    LameLoader& lame = AudioEnvironment::converter->lame();
    lame.SetSearch({{lib}, {}});
    struct Restore {
        LameLoader& lame;
        ~Restore() { lame.SetSearch(DefaultLameSearch()); }
    } restore{lame};
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto* state = reinterpret_cast<FakeLameState* (*)()>(dlsym(handle, "fake_lame_state"))();
    *state = FakeLameState{};
    state->bytesPerCall = 400;

    WriteBytes(m_out.file("tone.mp3"), Bytes(10, 0x33));
    const RunRecord run = Convert({"tone.mid"}, OutputFormat::Mp3, {}, true);
    dlclose(handle);
    ASSERT_EQ(run.outcomes.size(), 1u);
    EXPECT_EQ(run.outcomes[0].result, FileResult::WriteFailed);
    EXPECT_NE(run.outcomes[0].failure.detail.find("cannot be read back"), std::string::npos) << run.outcomes[0].failure.detail;
    EXPECT_EQ(run.summary.end, RunEnd::Completed) << "a bad result costs only its own file";
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("tone.mp3")), Bytes(10, 0x33));
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"tone.mp3"});
}

}  // namespace

namespace {

// A drum pattern in an XG file: the XG reset, a kit bank select (127) and program 0 on channel
// (0-based), then bass drum, snare and hi-hats. withReset false leaves the reset out.
Bytes XgDrumSong(int channel, bool withReset = true) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000);
    if (withReset) t.sysex(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});
    if (channel != 9) t.control(0, channel, 0, 127);
    t.program(0, channel, 0);
    for (const int key : {36, 38, 42, 46}) t.noteOn(24, channel, key, 110).noteOff(24, channel, key);
    t.endOfTrack(48);
    return midi_builder::FileBuilder(1, 96).track(t).build();
}

// RMS amplitude of a - b, as sox measures it.
std::optional<double> SoxDifferenceRms(const fs::path& a, const fs::path& b) {
    const auto out = kvtest::CommandOutput("sox -m " + kvtest::Quote(a) + " -v -1 " + kvtest::Quote(b) +
                                           " -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}'");
    if (!out || out->empty()) return std::nullopt;
    return *out == "-inf\n" ? 0.0 : std::pow(10.0, std::stod(*out) / 20.0);
}

}  // namespace

// An XG drum kit on channel 1 sounds as the same notes on channel 10 (sox's difference of the
// two files is silence), and the file's account says it rendered as an XG file; without the
// reset the kit's bank select leaves a melodic sound, and the account says nothing of a mode.
TEST_F(AudioFormatsTest, AnXgDrumKitRendersAsDrumsAndTheAccountNamesTheMode) {
    WriteBytes(m_in.file("xg-kit.mid"), XgDrumSong(0));
    WriteBytes(m_in.file("xg-ch10.mid"), XgDrumSong(9));
    WriteBytes(m_in.file("no-reset.mid"), XgDrumSong(0, false));
    const RunRecord run = Convert({"xg-kit.mid", "xg-ch10.mid", "no-reset.mid"}, OutputFormat::Wav, {}, true);
    ASSERT_EQ(run.outcomes.size(), 3u);
    for (const FileOutcome& o : run.outcomes) ASSERT_EQ(o.result, FileResult::Converted) << o.failure.detail;
    EXPECT_EQ(run.outcomes[0].renderMode, "XG");
    EXPECT_EQ(RenderModeLine(run.outcomes[0]), "rendered as an XG file");
    EXPECT_EQ(run.outcomes[2].renderMode, "");
    EXPECT_EQ(RenderModeLine(run.outcomes[2]), "");
    RunReport report(3);
    for (const FileOutcome& o : run.outcomes) report.Add(o);
    EXPECT_EQ(report.files()[0].renderedAs, "rendered as an XG file");
    // The mode is no problem of the file's.
    EXPECT_FALSE(report.files()[0].Noteworthy());

    const auto level = kvtest::CommandOutput("sox " + kvtest::Quote(run.outcomes[1].output) +
                                             " -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}'");
    ASSERT_TRUE(level && !level->empty());
    const double drumsRms = std::pow(10.0, std::stod(*level) / 20.0);
    ASSERT_GT(drumsRms, 1e-3);
    const auto kit = SoxDifferenceRms(run.outcomes[0].output, run.outcomes[1].output);
    const auto melodic = SoxDifferenceRms(run.outcomes[2].output, run.outcomes[1].output);
    ASSERT_TRUE(kit && melodic);
    EXPECT_LT(*kit, drumsRms * 1e-3);
    EXPECT_GT(*melodic, drumsRms * 0.3);
}

namespace {

// Two parts on channel 1, one on each MIDI port: a violin from the start on port 1, a piano a
// beat later on port 0 (after the violin's program change, which would take the piano's channel
// were the ports one). Format 1 holds each part in a track of its own; format 0 holds both in
// one track, each message after its port's event. Either part may be left out.
Bytes TwoPortParts(int format, bool piano = true, bool violin = true) {
    midi_builder::TrackBuilder conductor;
    conductor.tempo(0, 500000).endOfTrack(384);
    midi_builder::TrackBuilder p, v;
    p.meta(0, 0x21, {0}).program(0, 0, 0).noteOn(96, 0, 60, 100).noteOff(192, 0, 60).endOfTrack();
    v.meta(0, 0x21, {1}).program(0, 0, 40).noteOn(0, 0, 67, 100).noteOff(192, 0, 67).endOfTrack();
    if (format == 1) {
        midi_builder::FileBuilder f(1, 96);
        f.track(conductor);
        if (piano) f.track(p);
        if (violin) f.track(v);
        return f.build();
    }
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000);
    if (violin) t.meta(0, 0x21, {1}).program(0, 0, 40).noteOn(0, 0, 67, 100);
    if (piano) t.meta(0, 0x21, {0}).program(0, 0, 0).noteOn(96, 0, 60, 100);
    if (violin) t.meta(piano ? 96 : 192, 0x21, {1}).noteOff(0, 0, 67);
    if (piano) t.meta(violin ? 96 : 192, 0x21, {0}).noteOff(0, 0, 60);
    t.endOfTrack(96);
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

}  // namespace

// Each MIDI port has channels of its own through the whole path (engine copy, player,
// synthesiser): a song on two ports sounds as its ports rendered alone and added up, in a format
// 0 and a format 1 source alike, and not as the two parts on one port.
TEST_F(AudioFormatsTest, TwoPortsSoundAsEachPortAloneAddedUp) {
    kv::AudioSettings dry;
    dry.reverb = false;
    dry.chorus = false;
    for (const int format : {0, 1}) {
        SCOPED_TRACE(format);
        const std::string f = std::to_string(format);
        WriteBytes(m_in.file("both" + f + ".mid"), TwoPortParts(format));
        WriteBytes(m_in.file("piano" + f + ".mid"), TwoPortParts(format, true, false));
        WriteBytes(m_in.file("violin" + f + ".mid"), TwoPortParts(format, false, true));
        const RunRecord run = Convert({"both" + f + ".mid", "piano" + f + ".mid", "violin" + f + ".mid"}, OutputFormat::Wav, dry, true);
        ASSERT_EQ(run.outcomes.size(), 3u);
        for (const FileOutcome& o : run.outcomes) ASSERT_EQ(o.result, FileResult::Converted) << o.failure.detail;
        const fs::path sum = m_out.file("sum" + f + ".wav");
        ASSERT_TRUE(kvtest::CommandOutput("sox -m -v 1 " + kvtest::Quote(run.outcomes[1].output) + " -v 1 " +
                                          kvtest::Quote(run.outcomes[2].output) + " " + kvtest::Quote(sum)));
        const auto level = kvtest::CommandOutput("sox " + kvtest::Quote(sum) +
                                                 " -n stats 2>&1 | awk '/^RMS lev dB/ {print $4}'");
        ASSERT_TRUE(level && !level->empty());
        const double rms = std::pow(10.0, std::stod(*level) / 20.0);
        ASSERT_GT(rms, 1e-3);
        const auto apart = SoxDifferenceRms(run.outcomes[0].output, sum);
        ASSERT_TRUE(apart);
        EXPECT_LT(*apart, rms * 1e-3) << "the two ports' parts do not sound as they do alone";
    }
    // The same parts without their port events share channel 1: the piano plays as a violin.
    midi_builder::TrackBuilder conductor;
    conductor.tempo(0, 500000).endOfTrack(384);
    midi_builder::TrackBuilder p, v;
    p.program(0, 0, 0).noteOn(96, 0, 60, 100).noteOff(192, 0, 60).endOfTrack();
    v.program(0, 0, 40).noteOn(0, 0, 67, 100).noteOff(192, 0, 67).endOfTrack();
    WriteBytes(m_in.file("shared.mid"), midi_builder::FileBuilder(1, 96).track(conductor).track(p).track(v).build());
    const RunRecord shared = Convert({"shared.mid"}, OutputFormat::Wav, dry, true);
    ASSERT_EQ(shared.outcomes.size(), 1u);
    const auto collided = SoxDifferenceRms(shared.outcomes[0].output, m_out.file("sum1.wav"));
    ASSERT_TRUE(collided);
    EXPECT_GT(*collided, 1e-3) << "the check cannot tell one port from two";
}

namespace {

// 65,535 tracks, which a format 1 file cannot hold beside its conductor track: the first
// fifteen play a chord on their own channels, every other one holds its name alone. The chord
// ends at 1.0 s.
Bytes MostTracksSong() {
    midi_builder::FileBuilder f(1, 96);
    for (int i = 0; i < 65535; ++i) {
        midi_builder::TrackBuilder t;
        if (i == 0) t.tempo(0, 500000);
        if (i < 15) {
            const int channel = i < 9 ? i : i + 1;
            t.program(0, channel, 8 * i).noteOn(0, channel, 48 + 2 * i, 60).noteOff(192, channel, 48 + 2 * i);
        } else {
            t.trackName(0, "part " + std::to_string(i));
        }
        f.track(t.endOfTrack());
    }
    return f.build();
}

// A song past 16 MB: a held note under 4.3 million volume changes, all at the start; the note
// ends at 0.5 s.
Bytes BigSong() {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 80).noteOn(0, 0, 62, 100);
    Bytes volumes;
    for (int i = 0; i < 4'300'000; ++i) volumes.insert(volumes.end(), {0x00, 0xB0, 0x07, std::uint8_t(100 + i % 2)});
    t.raw(volumes).noteOff(96, 0, 62).endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

double SoxSeconds(const fs::path& file) {
    return std::stod(kvtest::CommandOutput("soxi -D " + kvtest::Quote(file)).value_or("0"));
}

}  // namespace

// The render takes every song the engine converts: one with the most tracks a file can hold
// (rendered from a merged copy, with the same notes as its format 0 conversion) and one past
// 16 MB. Each lasts as long as the song and its tail, and sounds.
TEST_F(AudioFormatsTest, TheRenderTakesSongsAtTheEnginesLimits) {
    const Bytes most = MostTracksSong();
    WriteBytes(m_in.file("most-tracks.mid"), most);
    const Bytes big = BigSong();
    ASSERT_GT(big.size(), std::size_t(16) << 20);
    WriteBytes(m_in.file("big.mid"), big);
    const RunRecord run = Convert({"most-tracks.mid", "big.mid"}, OutputFormat::Flac, {}, true);
    ASSERT_EQ(run.outcomes.size(), 2u);
    for (const FileOutcome& o : run.outcomes) {
        SCOPED_TRACE(o.source.string());
        ASSERT_EQ(o.result, FileResult::Converted) << ReasonText(o);
        const double seconds = SoxSeconds(o.output);
        EXPECT_GT(seconds, o.source.filename() == "big.mid" ? 0.5 : 1.0);
        EXPECT_LT(seconds, 1.0 + kv::kMaxTailSeconds);
        const auto peak = kvtest::CommandOutput("sox " + kvtest::Quote(o.output) +
                                                " -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'");
        ASSERT_TRUE(peak && !peak->empty());
        EXPECT_GT(std::stod(*peak), -40.0);
    }
    // Its format 1 result is refused: the render played a merged copy, which holds the same
    // song: it renders as the song's own format 0 result does.
    EXPECT_NE(Convert({"most-tracks.mid"}, OutputFormat::Midi1, {}, true).outcomes.at(0).result, FileResult::Converted);
    const RunRecord merged = Convert({"most-tracks.mid"}, OutputFormat::Midi0, {}, true);
    ASSERT_EQ(merged.outcomes.at(0).result, FileResult::Converted);
    WriteBytes(m_in.file("merged.mid"), midi_builder::readFileBytes(merged.outcomes[0].output));
    const RunRecord again = Convert({"merged.mid"}, OutputFormat::Flac, {}, true);
    ASSERT_EQ(again.outcomes.at(0).result, FileResult::Converted);
    const auto diff = kvtest::CommandOutput("sox -m " + kvtest::Quote(run.outcomes[0].output) + " -v -1 " +
                                            kvtest::Quote(again.outcomes[0].output) +
                                            " -n stats 2>&1 | awk '/^Pk lev dB/ {print $4}'");
    ASSERT_TRUE(diff && !diff->empty());
    EXPECT_EQ(*diff, "-inf\n");
}
