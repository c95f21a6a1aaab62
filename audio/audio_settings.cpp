/*
 * Checks sound settings, turns them into the numbers the encoders take, and translates modes,
 * depths and presets to and from their spelled names. Presets are not stored in the settings:
 * applying one copies its values in, and ReverbPresetOf and ChorusPresetOf find it again by
 * comparing values. The name tables near the end serve both reading and writing, through FromName
 * and NameOf.
 */
#include "audio/audio_settings.h"

#include "audio/loudness.h"

#include <algorithm>
#include <utility>

namespace kv {

namespace {

// Opus bit rates of a stereo stream along the quality scale: 128 kbit/s in the middle, where
// Opus is transparent for most music.
constexpr std::array<int, kMaxEncoderQuality + 1> kOpusKbps = {32, 48, 64, 80, 96, 128, 160, 192, 224, 256, 320};

// Keeps the index into kOpusKbps within its kMaxEncoderQuality + 1 entries: -3 becomes 0 and 15
// becomes 10.
int HeldQuality(int quality) { return std::clamp(quality, 0, kMaxEncoderQuality); }

// The same MP3 mode, whatever the field the mode does not use holds.
bool SameMp3(const Mp3Settings& a, const Mp3Settings& b) {
    // VBR 4 with cbrKbps 128 equals VBR 4 with cbrKbps 320, because the bit rate has no effect in
    // that mode.
    if (a.mode != b.mode) return false;
    return a.mode == Mp3Mode::Vbr ? a.vbrQuality == b.vbrQuality : a.cbrKbps == b.cbrKbps;
}

}  // namespace

// Written out instead of defaulted so that the MP3 settings go through SameMp3. A field added to
// AudioSettings must be added here too, or two settings that differ in it compare equal. Effect
// values count even while their effect is off.
bool AudioSettings::operator==(const AudioSettings& o) const {
    return sampleRate == o.sampleRate && gain == o.gain && normalise == o.normalise && loudness == o.loudness &&
           reverb == o.reverb &&
           reverbValues == o.reverbValues && chorus == o.chorus && chorusValues == o.chorusValues &&
           interpolation == o.interpolation && polyphony == o.polyphony && depth == o.depth &&
           SameMp3(mp3, o.mp3) && quality == o.quality && stems == o.stems;
}

bool IsAudioSampleRate(unsigned rate) {
    return std::find(kAudioSampleRates.begin(), kAudioSampleRates.end(), rate) != kAudioSampleRates.end();
}

// Returns the first problem found, so the order of the checks decides which message a user with
// several bad settings sees.
std::string AudioSettingsProblem(const AudioSettings& s) {
    if (!IsAudioSampleRate(s.sampleRate))
        return "the sample rate must be 22050, 44100, 48000 or 96000 Hz, not " + std::to_string(s.sampleRate);
    // The range test is negated as a whole so that a NaN, for which every comparison is false, is
    // refused too.
    if (!(s.gain >= 0 && s.gain <= kMaxGain)) return "the gain must lie between 0 and 10";
    if (s.loudness && !(*s.loudness >= kMinLoudnessTarget && *s.loudness <= kMaxLoudnessTarget))
        return "the loudness must lie between -40 and -5 LUFS";
    if (!Mp3SettingsValid(s.mp3)) return "the MP3 mode must be CBR 128, 192, 256 or 320 kbit/s, or VBR 0 to 9";
    if (s.quality < 0 || s.quality > kMaxEncoderQuality) return "the quality must lie between 0 and 10";
    // An enum can hold a number outside its enumerators after a cast, hence the check against each
    // one.
    if (s.depth != PcmDepth::Bits16 && s.depth != PcmDepth::Bits24 && s.depth != PcmDepth::Float32)
        return "the sample depth must be 16, 24 or 32f";
    const ReverbValues& r = s.reverbValues;
    // Both ends belong to the range, and a NaN lies outside it. The reverb and chorus values are
    // checked even while the effect is off.
    auto within = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
    if (!within(r.roomSize, 0, 1) || !within(r.damping, 0, 1) || !within(r.level, 0, 1))
        return "the reverb's room size, damping and level must lie between 0 and 1";
    if (!within(r.width, 0, 100)) return "the reverb's width must lie between 0 and 100";
    const ChorusValues& c = s.chorusValues;
    if (c.voices < 0 || c.voices > 99 || !within(c.level, 0, 10) || !within(c.speed, 0.1, 5) ||
        !within(c.depth, 0, 256))
        return "the chorus values are out of range";
    if (s.interpolation != Interpolation::Linear && s.interpolation != Interpolation::FourthOrder &&
        s.interpolation != Interpolation::SeventhOrder)
        return "the interpolation must be linear, 4th or 7th order";
    if (s.polyphony < kMinPolyphony || s.polyphony > kMaxPolyphony)
        return "the polyphony must lie between 16 and 65535 voices";
    return {};
}

// The divisor is made a double first; with integers, quality 7 would give 0 instead of 0.7.
double VorbisQualityFor(int quality) { return HeldQuality(quality) / double(kMaxEncoderQuality); }

int OpusKbpsFor(int quality) { return kOpusKbps[std::size_t(HeldQuality(quality))]; }

std::string Mp3ModeName(const Mp3Settings& s) {
    // Built by appending: GCC 12 at -O3 warns of an overlap in "v" + std::to_string(...).
    std::string name = s.mode == Mp3Mode::Vbr ? "v" : "cbr";
    // The number is not checked here: a rate outside kMp3CbrRates gets a name that Mp3ModeFromName
    // does not read back.
    name += std::to_string(s.mode == Mp3Mode::Vbr ? s.vbrQuality : s.cbrKbps);
    return name;
}

std::optional<Mp3Settings> Mp3ModeFromName(std::string_view name) {
    Mp3Settings s;
    // The length test refuses "v10". The letter may be in either case, whereas "cbr" must be in
    // lower case.
    if (name.size() == 2 && (name[0] == 'v' || name[0] == 'V') && name[1] >= '0' && name[1] <= '9') {
        s.mode = Mp3Mode::Vbr;
        s.vbrQuality = name[1] - '0';
        return s;
    }
    for (const int kbps : kMp3CbrRates) {
        // Comparing against each rate's full spelling needs no number parsing and refuses forms
        // such as "cbr0128".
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

int DepthBits(PcmDepth depth) {
    switch (depth) {
    case PcmDepth::Bits24: return 24;
    case PcmDepth::Float32: return 32;
    default: return 16;
    }
}

std::optional<PcmDepth> DepthFromBits(int bits) {
    if (bits == 16) return PcmDepth::Bits16;
    if (bits == 24) return PcmDepth::Bits24;
    if (bits == 32) return PcmDepth::Float32;
    return std::nullopt;
}

// Float needs its own spelling, as DepthBits gives a plain 32. DepthFromName accordingly refuses
// "32", while DepthFromBits takes the number 32.
std::string DepthName(PcmDepth depth) { return depth == PcmDepth::Float32 ? "32f" : std::to_string(DepthBits(depth)); }

std::optional<PcmDepth> DepthFromName(std::string_view name) {
    if (name == "16") return PcmDepth::Bits16;
    if (name == "24") return PcmDepth::Bits24;
    if (name == "32f") return PcmDepth::Float32;
    return std::nullopt;
}

ReverbValues ReverbPresetValues(ReverbPreset preset) {
    switch (preset) {
    // The values stand in the order of the struct's fields: room size 0.6, damping 0.4, width 0.8,
    // level 0.7.
    case ReverbPreset::Hall: return {0.6, 0.4, 0.8, 0.7};
    case ReverbPreset::LargeHall: return {0.9, 0.2, 1.0, 0.8};
    case ReverbPreset::Off: return {0.0, 0.0, 0.0, 0.0};
    // Room, and also Custom, get the defaults of ReverbValues, so changing those defaults changes
    // the Room preset.
    default: return {};
    }
}

ChorusValues ChorusPresetValues(ChorusPreset preset) {
    switch (preset) {
    case ChorusPreset::Light: return {3, 0.6, 0.3, 8.0};
    // The speed stays at 0.3 because AudioSettingsProblem refuses anything under 0.1, even with
    // the chorus off.
    case ChorusPreset::Off: return {0, 0.0, 0.3, 0.0};
    // Standard is the defaults of ChorusValues; Light differs from it only in the level, 0.6
    // against 2.0.
    default: return {};
    }
}

ReverbPreset ReverbPresetOf(const AudioSettings& s) {
    if (!s.reverb) return ReverbPreset::Off;
    // Custom is left out of the search because ReverbPresetValues gives it Room's values. Exact
    // comparison of doubles works here, since applying a preset copies the very same constants.
    for (const ReverbPreset p : {ReverbPreset::Room, ReverbPreset::Hall, ReverbPreset::LargeHall})
        if (s.reverbValues == ReverbPresetValues(p)) return p;
    return ReverbPreset::Custom;
}

std::optional<ChorusPreset> ChorusPresetOf(const AudioSettings& s) {
    if (!s.chorus) return ChorusPreset::Off;
    for (const ChorusPreset p : {ChorusPreset::Light, ChorusPreset::Standard})
        if (s.chorusValues == ChorusPresetValues(p)) return p;
    return std::nullopt;
}

namespace {

template <typename E, std::size_t N>
std::optional<E> FromName(const std::array<std::pair<E, const char*>, N>& names, std::string_view name) {
    for (const auto& [value, text] : names)
        if (name == text) return value;
    // Matching is exact, case included: "Hall" is not found.
    return std::nullopt;
}

template <typename E, std::size_t N>
std::string NameOf(const std::array<std::pair<E, const char*>, N>& names, E value) {
    for (const auto& [v, text] : names)
        if (v == value) return text;
    return {};
}

// The array size must equal the number of rows. A row too few would leave a null text, which
// FromName cannot compare with a string_view.
constexpr std::array<std::pair<ReverbPreset, const char*>, 5> kReverbNames = {{
    {ReverbPreset::Off, "off"},
    {ReverbPreset::Room, "room"},
    {ReverbPreset::Hall, "hall"},
    {ReverbPreset::LargeHall, "large-hall"},
    {ReverbPreset::Custom, "custom"},
}};
constexpr std::array<std::pair<ChorusPreset, const char*>, 3> kChorusNames = {{
    {ChorusPreset::Off, "off"},
    {ChorusPreset::Light, "light"},
    {ChorusPreset::Standard, "standard"},
}};
constexpr std::array<std::pair<Interpolation, const char*>, 3> kInterpolationNames = {{
    {Interpolation::Linear, "linear"},
    {Interpolation::FourthOrder, "4th"},
    {Interpolation::SeventhOrder, "7th"},
}};

}  // namespace

std::string ReverbPresetName(ReverbPreset preset) { return NameOf(kReverbNames, preset); }

std::optional<ReverbPreset> ReverbPresetFromName(std::string_view name) {
    const auto preset = FromName(kReverbNames, name);
    // "custom" can be written but not read, since the name alone carries no values. An unknown
    // name is already nullopt and passes through.
    return preset == ReverbPreset::Custom ? std::nullopt : preset;
}

std::string ChorusPresetName(ChorusPreset preset) { return NameOf(kChorusNames, preset); }
std::optional<ChorusPreset> ChorusPresetFromName(std::string_view name) { return FromName(kChorusNames, name); }
std::string InterpolationName(Interpolation i) { return NameOf(kInterpolationNames, i); }
std::optional<Interpolation> InterpolationFromName(std::string_view name) {
    return FromName(kInterpolationNames, name);
}

void ApplyReverbPreset(AudioSettings& s, ReverbPreset preset) {
    s.reverb = preset != ReverbPreset::Off;
    // Off leaves the values in place for when reverb is switched on again. Custom must not be
    // copied, or the user's own values would be replaced by Room's.
    if (preset != ReverbPreset::Off && preset != ReverbPreset::Custom) s.reverbValues = ReverbPresetValues(preset);
}

void ApplyChorusPreset(AudioSettings& s, ChorusPreset preset) {
    s.chorus = preset != ChorusPreset::Off;
    if (preset != ChorusPreset::Off) s.chorusValues = ChorusPresetValues(preset);
}

}  // namespace kv
