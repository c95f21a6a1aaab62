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

struct AudioSettings {
    unsigned sampleRate = kDefaultSampleRate;
    double gain = kDefaultGain;
    // Scale the finished render so that its highest peak sits at -1 dBFS.
    bool normalise = false;
    bool reverb = true;
    bool chorus = true;
    PcmDepth depth = PcmDepth::Bits16;  // WAV and FLAC; AIFF stays 16-bit
    Mp3Settings mp3;                 // CBR 128 kbit/s
    int quality = kDefaultEncoderQuality;  // Ogg Vorbis and Opus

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

// 16 or 24.
int DepthBits(PcmDepth depth);
std::optional<PcmDepth> DepthFromBits(int bits);

}  // namespace kv
