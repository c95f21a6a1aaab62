#pragma once
// How audio results sound and how they are encoded: the synthesiser's rate, level and effects,
// the normalising pass and each encoder's settings. One value travels from the window or the
// command line to every render of a run.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "audio/mp3_options.h"
#include "audio/sndfile_writer.h"

namespace kv {

// The rates a render can be made at.
constexpr std::array<unsigned, 4> kAudioSampleRates = {22050, 44100, 48000, 96000};
constexpr unsigned kDefaultSampleRate = 44100;
// FluidSynth's own level ("synth.gain") and the range it takes.
constexpr double kDefaultGain = 0.2;
constexpr double kMaxGain = 10.0;
// Ogg Vorbis and Opus share one quality scale, 0 (smallest) to 10 (best).
constexpr int kMaxEncoderQuality = 10;
constexpr int kDefaultEncoderQuality = 5;

// The reverb's own values, in FluidSynth's ranges: room size, damping and level 0..1, width
// 0..100. Set explicitly on every render, so that a song sounds the same whatever defaults the
// installed library has.
struct ReverbValues {
    double roomSize = 0.2;
    double damping = 0.0;
    double width = 0.5;
    double level = 0.9;
    bool operator==(const ReverbValues&) const = default;
};
enum class ReverbPreset { Off, Room, Hall, LargeHall, Custom };
// "room" is the sound renders have always had (FluidSynth 2.3's defaults).
ReverbValues ReverbPresetValues(ReverbPreset preset);

// The chorus: voices 0..99, level 0..10, speed 0.1..5 Hz, depth 0..256 ms; a sine modulation.
struct ChorusValues {
    int voices = 3;
    double level = 2.0;
    double speed = 0.3;
    double depth = 8.0;
    bool operator==(const ChorusValues&) const = default;
};
enum class ChorusPreset { Off, Light, Standard };
// "standard" is the chorus renders have always had (FluidSynth 2.3's defaults); "light" has
// the level later versions chose.
ChorusValues ChorusPresetValues(ChorusPreset preset);

enum class Interpolation { Linear, FourthOrder, SeventhOrder };

// Voices the synthesiser may sound at once. The densest songs of the test corpus need fewer;
// a song that needs more has its oldest voices cut, and the file's account says so.
constexpr int kDefaultPolyphony = 1024;
constexpr int kMinPolyphony = 16;
constexpr int kMaxPolyphony = 65535;

// One file per instrument besides (or in place of) the mix.
enum class StemMode {
    Off,          // the mix only
    Stems,        // one file per sounding MIDI channel, no mix
    StemsAndMix,  // both
};

struct AudioSettings {
    unsigned sampleRate = kDefaultSampleRate;
    double gain = kDefaultGain;
    // Scale the finished render so that its highest peak sits at -1 dBFS.
    bool normalise = false;
    // Scale the finished render to this integrated loudness (LUFS, EBU R128), its true peak
    // kept at or under -1 dBTP; in place of normalise. None: the render's own level.
    std::optional<double> loudness;
    bool reverb = true;
    ReverbValues reverbValues;  // while reverb is on
    bool chorus = true;
    ChorusValues chorusValues;  // while chorus is on
    Interpolation interpolation = Interpolation::FourthOrder;
    int polyphony = kDefaultPolyphony;
    PcmDepth depth = PcmDepth::Bits16;  // WAV and FLAC; AIFF 16-bit or float
    Mp3Settings mp3;                 // CBR 128 kbit/s
    int quality = kDefaultEncoderQuality;  // Ogg Vorbis and Opus
    StemMode stems = StemMode::Off;

    bool operator==(const AudioSettings& other) const;
};

bool IsAudioSampleRate(unsigned rate);
// Empty when every setting is in range; otherwise what is wrong, for the user.
std::string AudioSettingsProblem(const AudioSettings& settings);

// The libsndfile Vorbis level (0..1) and the Opus bit rate of the whole stereo stream for a
// quality of the shared scale (out-of-range values are held to it).
double VorbisQualityFor(int quality);
int OpusKbpsFor(int quality);

// "cbr128", "cbr192", "cbr256", "cbr320" and "v0" (best) to "v9" (smallest), as the command
// line and the stored settings spell the MP3 modes.
std::string Mp3ModeName(const Mp3Settings& settings);
std::optional<Mp3Settings> Mp3ModeFromName(std::string_view name);
// "CBR 128 kbit/s", "VBR quality 4", as the window shows them.
std::string Mp3ModeLabel(const Mp3Settings& settings);

// 16 or 24; 32 for float (as the stored settings keep it).
int DepthBits(PcmDepth depth);
std::optional<PcmDepth> DepthFromBits(int bits);
// "16", "24", "32f", as the command line and the stored settings spell them.
std::string DepthName(PcmDepth depth);
std::optional<PcmDepth> DepthFromName(std::string_view name);

// The preset the settings sound as: Off when reverb is off, Custom for values of no preset.
ReverbPreset ReverbPresetOf(const AudioSettings& settings);
std::optional<ChorusPreset> ChorusPresetOf(const AudioSettings& settings);  // nullopt: own values
// "off", "room", "hall", "large-hall", "custom"; "off", "light", "standard";
// "linear", "4th", "7th".
std::string ReverbPresetName(ReverbPreset preset);
std::optional<ReverbPreset> ReverbPresetFromName(std::string_view name);  // not "custom"
std::string ChorusPresetName(ChorusPreset preset);
std::optional<ChorusPreset> ChorusPresetFromName(std::string_view name);
std::string InterpolationName(Interpolation interpolation);
std::optional<Interpolation> InterpolationFromName(std::string_view name);
// Sets reverb (on unless Off) and its values from a preset; Custom keeps the values.
void ApplyReverbPreset(AudioSettings& settings, ReverbPreset preset);
void ApplyChorusPreset(AudioSettings& settings, ChorusPreset preset);

}  // namespace kv
