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
        EXPECT_EQ(run.outcomes[0].result, FileResult::Converted) << run.outcomes[0].detail;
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
    ASSERT_EQ(aiff.outcomes.at(0).result, FileResult::Converted) << aiff.outcomes.at(0).detail;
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
    SetLameSearch({{lib}, {}});
    struct Restore {
        ~Restore() { SetLameSearch(DefaultLameSearch()); }
    } restore;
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
    EXPECT_NE(run.outcomes[0].detail.find("cannot be read back"), std::string::npos) << run.outcomes[0].detail;
    EXPECT_EQ(run.summary.end, RunEnd::Completed) << "a bad result costs only its own file";
    EXPECT_EQ(midi_builder::readFileBytes(m_out.file("tone.mp3")), Bytes(10, 0x33));
    EXPECT_EQ(Names(m_out.path()), std::set<std::string>{"tone.mp3"});
}

}  // namespace
