#pragma once
// The options and window geometry that survive from one run to the next, kept in the
// toolkit's per-user configuration file for "Korvanto" of "Velmora" (XDG layout: ~/.config).
// Each setting is declared once, in kSettingTable: its key, its default (whose kind is the
// setting's type) and the check a stored value must pass. The store shows nothing: what it
// refused is reported to the caller.
#include <array>
#include <cstddef>
#include <variant>
#include <vector>

#include <wx/string.h>

#include "batch/output_format.h"

namespace kv {

inline constexpr int kDefaultWindowX = 100;
inline constexpr int kDefaultWindowY = 100;
inline constexpr int kDefaultWindowWidth = 620;
inline constexpr int kDefaultWindowHeight = 400;

inline constexpr const char* kDefaultWebsiteUrl = "http://www.velmora.example/";
inline constexpr const char* kDefaultDownloadPageUrl = "http://www.velmora.example/download.htm";
inline constexpr const char* kDefaultLameDownloadUrl = "http://www.velmora.example/lame.htm";
inline constexpr const char* kDefaultUpdateHost = "www.velmora.example";

// Output formats as the stored "General/ProcessType" holds them (kv::StoredNumber of each
// kv::OutputFormat, which is also the index of the window's format choice).
inline constexpr int kProcessMidi0 = kv::StoredNumber(kv::OutputFormat::Midi0);
inline constexpr int kProcessMidi1 = kv::StoredNumber(kv::OutputFormat::Midi1);
inline constexpr int kProcessAiff = kv::StoredNumber(kv::OutputFormat::Aiff);
inline constexpr int kProcessMp3 = kv::StoredNumber(kv::OutputFormat::Mp3);
inline constexpr int kProcessWav = kv::StoredNumber(kv::OutputFormat::Wav);
inline constexpr int kProcessFlac = kv::StoredNumber(kv::OutputFormat::Flac);
inline constexpr int kProcessOgg = kv::StoredNumber(kv::OutputFormat::Ogg);
inline constexpr int kProcessOpus = kv::StoredNumber(kv::OutputFormat::Opus);

// A stored number that names no format is kept as it is, but shown and converted as MIDI Format 1.
constexpr int EffectiveProcessType(int processType) {
    return kv::StoredNumber(kv::FormatFromStoredNumber(processType));
}

// The defaults of the sound settings as the file stores them (AudioSettings has the same values).
inline constexpr int kStoredSampleRate = 44100;
inline constexpr const char* kStoredGain = "0.2";
inline constexpr const char* kStoredMp3Mode = "cbr128";
inline constexpr int kStoredEncoderQuality = 5;
inline constexpr int kStoredSampleDepth = 16;  // 32: 32-bit float
// The reverb's values of the "room" preset, the chorus preset, the interpolation, the voices.
inline constexpr const char* kStoredReverbRoomSize = "0.2";
inline constexpr const char* kStoredReverbDamping = "0";
inline constexpr const char* kStoredReverbWidth = "0.5";
inline constexpr const char* kStoredReverbLevel = "0.9";
inline constexpr const char* kStoredChorusPreset = "standard";
inline constexpr const char* kStoredInterpolation = "4th";
inline constexpr int kStoredPolyphony = 1024;
// The loudness target as stored: 0 for none (the render's own level), else whole LUFS.
inline constexpr int kStoredLoudnessOff = 0;

// Every setting, in the order of kSettingTable (the order of the file).
enum class SettingId : std::size_t {
    ProcessType,
    SaveFolder,
    DefaultOpenDirectory,
    WindowX,
    WindowY,
    WindowWidth,
    WindowHeight,
    SaveInSourceFolder,
    OverwriteFiles,
    SoundFont,
    WebsiteUrl,
    DownloadPageUrl,
    LameDownloadUrl,
    UpdateHost,
    SampleRate,
    Gain,
    Normalise,
    Reverb,
    Chorus,
    Mp3Mode,
    EncoderQuality,
    SampleDepth,
    ReverbRoomSize,
    ReverbDamping,
    ReverbWidth,
    ReverbLevel,
    ChorusPreset,
    Interpolation,
    Polyphony,
    KeepFolderStructure,
    SkipExisting,
    Stems,
    SoundFonts,
    LoudnessTarget,
};
inline constexpr std::size_t kSettingCount = 34;

// The user's home folder, known only at run time.
struct HomeFolder {
    constexpr bool operator==(const HomeFolder&) const = default;
};

// A default; its kind is the type of the setting: int, bool, or text (a literal or the home folder).
using SettingDefault = std::variant<int, bool, const char*, HomeFolder>;

enum class SettingCheck {
    None,
    // A format that needs a missing service is used as the nearest one that works:
    // MP3 without LAME as AIFF; AIFF, WAV, FLAC, Ogg Vorbis and Opus without the synthesiser
    // as MIDI Format 1.
    UsableFormat,
    ExistingFolder,  // an absolute path naming an existing folder
    WebAddress,      // see IsWebAddress
    HostName,        // a host name with an optional port
    SampleRate,      // one of the rates a render can be made at
    Gain,            // a decimal number from 0 to 10, stored with a point
    Mp3Mode,         // "cbr128" ... "cbr320", "v0" ... "v9"
    EncoderQuality,  // 0 to 10
    SampleDepth,     // 16, 24 or 32 (float)
    UnitDecimal,     // a decimal number from 0 to 1, stored with a point
    ReverbWidth,     // a decimal number from 0 to 100, stored with a point
    ChorusPreset,    // "light" or "standard"
    Interpolation,   // "linear", "4th" or "7th"
    Polyphony,       // 16 to 65535 voices
    LoudnessTarget,  // 0 (off), or whole LUFS from -40 to -5
};

struct SettingSpec {
    SettingId id;
    const char* key;
    SettingDefault fallback;
    SettingCheck check;
};

// Keys under "General"; "SaveInSourecFolder" is spelt as files of every earlier release have it.
inline constexpr std::array<SettingSpec, kSettingCount> kSettingTable{{
    {SettingId::ProcessType, "General/ProcessType", kProcessMidi0, SettingCheck::UsableFormat},
    {SettingId::SaveFolder, "General/SaveFolder", HomeFolder{}, SettingCheck::ExistingFolder},
    {SettingId::DefaultOpenDirectory, "General/DefaultOpenDirectory", HomeFolder{}, SettingCheck::None},
    {SettingId::WindowX, "General/WindowXPos", kDefaultWindowX, SettingCheck::None},
    {SettingId::WindowY, "General/WindowYPos", kDefaultWindowY, SettingCheck::None},
    {SettingId::WindowWidth, "General/WindowWidth", kDefaultWindowWidth, SettingCheck::None},
    {SettingId::WindowHeight, "General/WindowHeight", kDefaultWindowHeight, SettingCheck::None},
    {SettingId::SaveInSourceFolder, "General/SaveInSourecFolder", false, SettingCheck::None},
    {SettingId::OverwriteFiles, "General/OverwriteFiles", false, SettingCheck::None},
    {SettingId::SoundFont, "General/SoundFont", "", SettingCheck::None},  // empty: the default search
    {SettingId::WebsiteUrl, "General/WebsiteUrl", kDefaultWebsiteUrl, SettingCheck::WebAddress},
    {SettingId::DownloadPageUrl, "General/DownloadPageUrl", kDefaultDownloadPageUrl, SettingCheck::WebAddress},
    {SettingId::LameDownloadUrl, "General/LameDownloadUrl", kDefaultLameDownloadUrl, SettingCheck::WebAddress},
    {SettingId::UpdateHost, "General/UpdateHost", kDefaultUpdateHost, SettingCheck::HostName},
    {SettingId::SampleRate, "General/SampleRate", kStoredSampleRate, SettingCheck::SampleRate},
    {SettingId::Gain, "General/Gain", kStoredGain, SettingCheck::Gain},
    {SettingId::Normalise, "General/NormalisePeak", false, SettingCheck::None},
    {SettingId::Reverb, "General/Reverb", true, SettingCheck::None},
    {SettingId::Chorus, "General/Chorus", true, SettingCheck::None},
    {SettingId::Mp3Mode, "General/Mp3Mode", kStoredMp3Mode, SettingCheck::Mp3Mode},
    {SettingId::EncoderQuality, "General/VorbisOpusQuality", kStoredEncoderQuality, SettingCheck::EncoderQuality},
    {SettingId::SampleDepth, "General/SampleDepth", kStoredSampleDepth, SettingCheck::SampleDepth},
    {SettingId::ReverbRoomSize, "General/ReverbRoomSize", kStoredReverbRoomSize, SettingCheck::UnitDecimal},
    {SettingId::ReverbDamping, "General/ReverbDamping", kStoredReverbDamping, SettingCheck::UnitDecimal},
    {SettingId::ReverbWidth, "General/ReverbWidth", kStoredReverbWidth, SettingCheck::ReverbWidth},
    {SettingId::ReverbLevel, "General/ReverbLevel", kStoredReverbLevel, SettingCheck::UnitDecimal},
    {SettingId::ChorusPreset, "General/ChorusPreset", kStoredChorusPreset, SettingCheck::ChorusPreset},
    {SettingId::Interpolation, "General/Interpolation", kStoredInterpolation, SettingCheck::Interpolation},
    {SettingId::Polyphony, "General/Polyphony", kStoredPolyphony, SettingCheck::Polyphony},
    // Files added with a folder keep their sub-folders under the save folder.
    {SettingId::KeepFolderStructure, "General/KeepFolderStructure", true, SettingCheck::None},
    // A file whose result is there already is left alone, so a stopped run can be finished.
    {SettingId::SkipExisting, "General/SkipConverted", false, SettingCheck::None},
    // One file per instrument beside the mix.
    {SettingId::Stems, "General/OneFilePerInstrument", false, SettingCheck::None},
    // SoundFonts stacked, the first with priority, one path a line; empty: "General/SoundFont"
    // alone, which stays written as the list's first for older releases.
    {SettingId::SoundFonts, "General/SoundFonts", "", SettingCheck::None},
    {SettingId::LoudnessTarget, "General/LoudnessTarget", kStoredLoudnessOff, SettingCheck::LoudnessTarget},
}};

constexpr bool TableFollowsIds() {
    for (std::size_t i = 0; i < kSettingTable.size(); ++i)
        if (static_cast<std::size_t>(kSettingTable[i].id) != i) return false;
    return true;
}
static_assert(TableFollowsIds(), "kSettingTable lists every setting at the place of its id");

constexpr const SettingSpec& SpecOf(SettingId id) { return kSettingTable[static_cast<std::size_t>(id)]; }

// What the application found at start-up; it decides which stored formats can be used.
struct ServiceFlags {
    bool mp3Available = false;
    bool synthesizerReady = false;
};

using SettingValue = std::variant<int, bool, wxString>;

// One value per setting, each of its setting's type.
class Settings {
public:
    // Every setting at its default.
    Settings();

    int Int(SettingId id) const { return std::get<int>(At(id)); }
    bool Bool(SettingId id) const { return std::get<bool>(At(id)); }
    const wxString& Text(SettingId id) const { return std::get<wxString>(At(id)); }

    // The value must be of the setting's type (int, bool or text); another kind is ignored.
    void Set(SettingId id, SettingValue value);

private:
    const SettingValue& At(SettingId id) const { return m_values[static_cast<std::size_t>(id)]; }
    std::array<SettingValue, kSettingCount> m_values;
};

// The default of a setting as a value (the home folder resolved).
SettingValue DefaultValue(SettingId id);

// A stored value that was there but not used, and why; the setting kept its default.
enum class RejectReason {
    Unreadable,   // not a value of the setting's type ("left" for a position)
    FailedCheck,  // read, but refused by the setting's check
};

struct SettingRejection {
    SettingId id;
    RejectReason reason;
    wxString stored;
};

struct LoadedSettings {
    Settings values;
    // In table order; a missing key is not a rejection.
    std::vector<SettingRejection> rejected;

    bool WasRejected(SettingId id) const;
};

// Reads the per-user file (and the system-wide one behind it). A damaged file gives defaults.
LoadedSettings LoadSettings(const ServiceFlags& flags);

// Writes every key, in table order. A file that cannot be written is not reported.
void SaveSettings(const Settings& s);

// Only "General/SoundFont": the application chooses the synthesiser's SoundFont before the
// window (and with it the rest of the settings) is loaded. Empty when none is stored.
wxString ReadStoredSoundFont();
// The stored stack of SoundFonts, the first with priority: "General/SoundFonts", else the one
// of "General/SoundFont"; empty when none is stored. Read before the window, as that one is.
std::vector<wxString> ReadStoredSoundFonts();
// The stack held in settings, read as ReadStoredSoundFonts reads the file.
std::vector<wxString> SoundFontList(const Settings& settings);
// Stores the stack in both keys (the single one gets its first; a path with a line break in it
// cannot be stored and is left out).
void SetSoundFontList(Settings& settings, const std::vector<wxString>& fonts);

// The per-user settings file.
wxString SettingsFilePath();

}  // namespace kv
