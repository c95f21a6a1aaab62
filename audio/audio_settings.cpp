/*
 * Checks, compares and spells out the settings of an audio render. AudioSettingsProblem is the
 * range check, while the quality conversions hold a stray value to the scale instead of refusing
 * it. Mp3ModeName and Mp3ModeFromName are a pair: what the first writes for a valid mode, the
 * second reads back.
 */
#include "audio/audio_settings.h"

#include <algorithm>

namespace kv {

namespace {

// Opus bit rates of a stereo stream along the quality scale: 128 kbit/s in the middle, where
// Opus is transparent for most music.
constexpr std::array<int, kMaxEncoderQuality + 1> kOpusKbps = {32, 48, 64, 80, 96, 128, 160, 192, 224, 256, 320};

// Also keeps the index into kOpusKbps inside the table.
int HeldQuality(int quality) { return std::clamp(quality, 0, kMaxEncoderQuality); }

// The same MP3 mode, whatever the field the mode does not use holds.
bool SameMp3(const Mp3Settings& a, const Mp3Settings& b) {
    if (a.mode != b.mode) return false;
    return a.mode == Mp3Mode::Vbr ? a.vbrQuality == b.vbrQuality : a.cbrKbps == b.cbrKbps;
}

}  // namespace

bool AudioSettings::operator==(const AudioSettings& o) const {
    return sampleRate == o.sampleRate && gain == o.gain && normalise == o.normalise && reverb == o.reverb &&
           chorus == o.chorus && depth == o.depth && SameMp3(mp3, o.mp3) && quality == o.quality;
}

bool IsAudioSampleRate(unsigned rate) {
    return std::find(kAudioSampleRates.begin(), kAudioSampleRates.end(), rate) != kAudioSampleRates.end();
}

// Reports the first problem found, so a second one shows up only after the first is put right.
std::string AudioSettingsProblem(const AudioSettings& s) {
    if (!IsAudioSampleRate(s.sampleRate))
        return "the sample rate must be 22050, 44100, 48000 or 96000 Hz, not " + std::to_string(s.sampleRate);
    // Written as a negated range so that a NaN gain, for which both comparisons are false, is
    // refused too.
    if (!(s.gain >= 0 && s.gain <= kMaxGain)) return "the gain must lie between 0 and 10";
    if (!Mp3SettingsValid(s.mp3)) return "the MP3 mode must be CBR 128, 192, 256 or 320 kbit/s, or VBR 0 to 9";
    if (s.quality < 0 || s.quality > kMaxEncoderQuality) return "the quality must lie between 0 and 10";
    if (s.depth != PcmDepth::Bits16 && s.depth != PcmDepth::Bits24) return "the sample depth must be 16 or 24 bits";
    return {};
}

// Quality 5 gives 0.5; 12 is held to 10 and gives 1.0.
double VorbisQualityFor(int quality) { return HeldQuality(quality) / double(kMaxEncoderQuality); }

// Quality 5 gives 128 kbit/s; -3 is held to 0 and gives 32.
int OpusKbpsFor(int quality) { return kOpusKbps[std::size_t(HeldQuality(quality))]; }

std::string Mp3ModeName(const Mp3Settings& s) {
    // Built by appending: GCC 12 at -O3 warns of an overlap in "v" + std::to_string(...).
    std::string name = s.mode == Mp3Mode::Vbr ? "v" : "cbr";
    name += std::to_string(s.mode == Mp3Mode::Vbr ? s.vbrQuality : s.cbrKbps);
    return name;
}

std::optional<Mp3Settings> Mp3ModeFromName(std::string_view name) {
    Mp3Settings s;
    // The size check comes first, so that name[0] and name[1] exist; "v10" is refused by it.
    if (name.size() == 2 && (name[0] == 'v' || name[0] == 'V') && name[1] >= '0' && name[1] <= '9') {
        s.mode = Mp3Mode::Vbr;
        s.vbrQuality = name[1] - '0';
        return s;
    }
    for (const int kbps : kMp3CbrRates) {
        // Compares whole spellings instead of parsing a number, so "cbr0128", "CBR128" and rates
        // outside kMp3CbrRates match nothing.
        if (name == "cbr" + std::to_string(kbps)) {
            s.mode = Mp3Mode::Cbr;
            s.cbrKbps = kbps;
            return s;
        }
    }
    return std::nullopt;
}

std::string Mp3ModeLabel(const Mp3Settings& s) {
    if (s.mode == Mp3Mode::Vbr) return "VBR quality " + std::to_string(s.vbrQuality);
    return "CBR " + std::to_string(s.cbrKbps) + " kbit/s";
}

// A value other than Bits24 counts as 16 bits.
int DepthBits(PcmDepth depth) { return depth == PcmDepth::Bits24 ? 24 : 16; }

std::optional<PcmDepth> DepthFromBits(int bits) {
    if (bits == 16) return PcmDepth::Bits16;
    if (bits == 24) return PcmDepth::Bits24;
    return std::nullopt;
}

}  // namespace kv
