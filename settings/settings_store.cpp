#include "settings/settings_store.h"

#include <wx/arrstr.h>

#include "audio/loudness.h"

#include <type_traits>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "audio/audio_settings.h"
#include "help/web_address.h"

namespace kv {

namespace {

constexpr const char* kAppName = "Korvanto";
constexpr const char* kVendorName = "Velmora";
// A settings file is a few hundred bytes; anything far larger is not ours.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The toolkit's parser stops on assertions for some malformed lines (an entry without a name,
// a group header given twice, ...). Only well-formed lines are handed on: entries "name=value"
// with a plain name, and each group once, its entries gathered under one header.
std::string CleanText(const std::string& in) {
    std::vector<std::pair<std::string, std::string>> groups{{"", ""}};
    std::unordered_map<std::string, std::size_t> groupIndex;
    constexpr std::size_t kSkip = std::numeric_limits<std::size_t>::max();
    std::size_t current = 0;
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::size_t end = in.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = in.size();
        const std::string line = in.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::size_t last = line.find_last_not_of(" \t");
        if (line[first] == '[') {
            current = kSkip;
            if (line[last] != ']' || last < first + 2) continue;
            const std::string name = line.substr(first + 1, last - first - 1);
            const bool plain = std::all_of(name.begin(), name.end(),
                                           [](char c) { return IsNameChar(c) || c == ' ' || c == '.'; });
            if (!plain || name.front() == ' ' || name.back() == ' ' ||
                name.find_first_not_of(". ") == std::string::npos)
                continue;
            const auto [at, added] = groupIndex.emplace(name, groups.size());
            if (added) groups.emplace_back(name, "");
            current = at->second;
            continue;
        }
        if (current == kSkip || line[first] == ';' || line[first] == '#') continue;
        const std::size_t equals = line.find('=', first);
        if (equals == std::string::npos) continue;
        std::size_t nameEnd = equals;
        while (nameEnd > first && (line[nameEnd - 1] == ' ' || line[nameEnd - 1] == '\t')) --nameEnd;
        if (nameEnd == first || !std::all_of(line.begin() + first, line.begin() + nameEnd, IsNameChar)) continue;
        groups[current].second += line.substr(first) + "\n";
    }
    std::string out = groups[0].second;
    for (std::size_t i = 1; i < groups.size(); ++i) out += "[" + groups[i].first + "]\n" + groups[i].second;
    return out;
}

std::string ReadCleanFile(const wxString& path) {
    std::error_code error;
    const std::filesystem::path file(path.utf8_string());
    if (!std::filesystem::is_regular_file(file, error)) return {};
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kMaxFileBytes) return {};
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return CleanText(text);
}

std::unique_ptr<wxFileConfig> StoreFromFile(const wxString& path) {
    const std::string text = ReadCleanFile(path);
    wxMemoryInputStream in(text.data(), text.size());
    auto store = std::make_unique<wxFileConfig>(in, wxConvAuto());
    // Paths are stored literally: a folder named "a$b" must come back as it went in.
    store->SetExpandEnvVars(false);
    return store;
}

wxString GlobalFilePath() {
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    return wxFileConfig::GetGlobalFileName(kAppName);
}

// The per-user file, with the system-wide file behind it for keys the user's file lacks.
class StoreReader {
public:
    StoreReader() : m_local(StoreFromFile(SettingsFilePath())), m_global(StoreFromFile(GlobalFilePath())) {}
    bool Read(const char* key, wxString* out) const {
        return m_local->Read(key, out) || m_global->Read(key, out);
    }

private:
    std::unique_ptr<wxFileConfig> m_local, m_global;
};

// Whole decimal numbers that fit in 32 bits; anything else counts as unreadable.
std::optional<int> ParseInt(wxString text) {
    text.Trim(true).Trim(false);
    long long value = 0;
    if (text.empty() || !text.ToLongLong(&value, 10)) return std::nullopt;
    if (value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<bool> ParseBool(wxString text) {
    text.Trim(true).Trim(false);
    text.MakeLower();
    if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
    if (text == "0" || text == "false" || text == "no" || text == "off") return false;
    return std::nullopt;
}

// The stored text as a value of the type the setting's default has.
std::optional<SettingValue> Parse(const SettingSpec& spec, const wxString& text) {
    if (std::holds_alternative<int>(spec.fallback)) {
        if (auto v = ParseInt(text)) return SettingValue(*v);
        return std::nullopt;
    }
    if (std::holds_alternative<bool>(spec.fallback)) {
        if (auto v = ParseBool(text)) return SettingValue(*v);
        return std::nullopt;
    }
    return SettingValue(text);
}

// A host name with an optional port: letters, digits, dots, dashes, colons, brackets.
bool IsHostName(const wxString& host) {
    if (host.empty() || host.length() > 255) return false;
    for (wxUniChar c : host) {
        const auto v = c.GetValue();
        const bool ok = (v >= 'a' && v <= 'z') || (v >= 'A' && v <= 'Z') || (v >= '0' && v <= '9') ||
                        v == '.' || v == '-' || v == ':' || v == '[' || v == ']';
        if (!ok) return false;
    }
    return true;
}

int UsableFormat(int format, const ServiceFlags& flags) {
    if (!kv::IsKnownStoredNumber(format)) return format;
    if (kv::NeedsLame(kv::FormatFromStoredNumber(format)) && !flags.mp3Available) format = kProcessAiff;
    // The rendered formats need the synthesiser, but a stored MP3 has always been kept while
    // LAME is there.
    const kv::OutputFormat used = kv::FormatFromStoredNumber(format);
    if (kv::IsAudio(used) && !kv::NeedsLame(used) && !flags.synthesizerReady) format = kProcessMidi1;
    return format;
}

// A gain as the decimal number it stands for, written back in one form ("0.2", "1.5").
std::optional<wxString> CheckedGain(wxString text) {
    text.Trim(true).Trim(false);
    double value = 0;
    if (text.empty() || !text.ToCDouble(&value) || !(value >= 0 && value <= kv::kMaxGain)) return std::nullopt;
    return wxString::FromCDouble(value);
}

// A decimal number of 0..top, written back in one form.
std::optional<wxString> CheckedDecimal(wxString text, double top) {
    text.Trim(true).Trim(false);
    double value = 0;
    if (text.empty() || !text.ToCDouble(&value) || !(value >= 0 && value <= top)) return std::nullopt;
    return wxString::FromCDouble(value);
}

// The value as the setting's check lets it be used; nothing when the check refuses it.
std::optional<SettingValue> Checked(const SettingSpec& spec, SettingValue value, const ServiceFlags& flags) {
    switch (spec.check) {
    case SettingCheck::None: return value;
    case SettingCheck::UsableFormat: return SettingValue(UsableFormat(std::get<int>(value), flags));
    case SettingCheck::ExistingFolder: {
        // Results must not land relative to whatever folder the program was started in.
        const wxString& folder = std::get<wxString>(value);
        if (wxIsAbsolutePath(folder) && wxDirExists(folder)) return value;
        return std::nullopt;
    }
    case SettingCheck::WebAddress:
        if (IsWebAddress(std::get<wxString>(value).utf8_string())) return value;
        return std::nullopt;
    case SettingCheck::HostName: {
        const wxString host = std::get<wxString>(value).Strip(wxString::both);
        if (IsHostName(host)) return SettingValue(host);
        return std::nullopt;
    }
    case SettingCheck::SampleRate: {
        const int rate = std::get<int>(value);
        if (rate > 0 && kv::IsAudioSampleRate(unsigned(rate))) return value;
        return std::nullopt;
    }
    case SettingCheck::Gain:
        if (std::optional<wxString> gain = CheckedGain(std::get<wxString>(value))) return SettingValue(*gain);
        return std::nullopt;
    case SettingCheck::Mp3Mode: {
        const wxString mode = std::get<wxString>(value).Strip(wxString::both).Lower();
        if (kv::Mp3ModeFromName(mode.utf8_string())) return SettingValue(mode);
        return std::nullopt;
    }
    case SettingCheck::EncoderQuality: {
        const int quality = std::get<int>(value);
        if (quality >= 0 && quality <= kv::kMaxEncoderQuality) return value;
        return std::nullopt;
    }
    case SettingCheck::SampleDepth:
        if (kv::DepthFromBits(std::get<int>(value))) return value;
        return std::nullopt;
    case SettingCheck::UnitDecimal:
    case SettingCheck::ReverbWidth:
        if (auto d = CheckedDecimal(std::get<wxString>(value), spec.check == SettingCheck::ReverbWidth ? 100.0 : 1.0))
            return SettingValue(*d);
        return std::nullopt;
    case SettingCheck::ChorusPreset: {
        const wxString name = std::get<wxString>(value).Strip(wxString::both).Lower();
        const auto preset = kv::ChorusPresetFromName(name.utf8_string());
        if (preset && *preset != kv::ChorusPreset::Off) return SettingValue(name);
        return std::nullopt;
    }
    case SettingCheck::Interpolation: {
        const wxString name = std::get<wxString>(value).Strip(wxString::both).Lower();
        if (kv::InterpolationFromName(name.utf8_string())) return SettingValue(name);
        return std::nullopt;
    }
    case SettingCheck::Polyphony: {
        const int voices = std::get<int>(value);
        if (voices >= kv::kMinPolyphony && voices <= kv::kMaxPolyphony) return value;
        return std::nullopt;
    }
    case SettingCheck::LoudnessTarget: {
        const int lufs = std::get<int>(value);
        if (lufs == kStoredLoudnessOff || (lufs >= kv::kMinLoudnessTarget && lufs <= kv::kMaxLoudnessTarget))
            return value;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

void EnsureFolderOf(const wxString& file) {
    const wxFileName name(file);
    if (!name.DirExists()) wxFileName::Mkdir(name.GetPath(), 0700, wxPATH_MKDIR_FULL);
}

}  // namespace

Settings::Settings() {
    for (const SettingSpec& spec : kSettingTable) m_values[static_cast<std::size_t>(spec.id)] = DefaultValue(spec.id);
}

void Settings::Set(SettingId id, SettingValue value) {
    SettingValue& slot = m_values[static_cast<std::size_t>(id)];
    if (slot.index() == value.index()) slot = std::move(value);
}

SettingValue DefaultValue(SettingId id) {
    return std::visit(
        [](const auto& d) -> SettingValue {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, HomeFolder>) return wxGetHomeDir();
            else if constexpr (std::is_same_v<T, const char*>) return wxString::FromUTF8(d);
            else return d;
        },
        SpecOf(id).fallback);
}

bool LoadedSettings::WasRejected(SettingId id) const {
    return std::any_of(rejected.begin(), rejected.end(), [id](const SettingRejection& r) { return r.id == id; });
}

wxString SettingsFilePath() {
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    return wxFileConfig::GetLocalFileName(kAppName, wxCONFIG_USE_LOCAL_FILE);
}

LoadedSettings LoadSettings(const ServiceFlags& flags) {
    // A damaged file must not open the toolkit's own error boxes; what cannot be read keeps its default.
    wxLogNull quiet;
    const StoreReader store;
    LoadedSettings loaded;
    for (const SettingSpec& spec : kSettingTable) {
        wxString text;
        if (!store.Read(spec.key, &text)) {
            // A default format may need the same fallback as a stored one.
            if (spec.check == SettingCheck::UsableFormat)
                loaded.values.Set(spec.id, *Checked(spec, DefaultValue(spec.id), flags));
            continue;
        }
        std::optional<SettingValue> value = Parse(spec, text);
        if (!value) {
            loaded.rejected.push_back({spec.id, RejectReason::Unreadable, text});
            continue;
        }
        value = Checked(spec, std::move(*value), flags);
        if (!value) {
            loaded.rejected.push_back({spec.id, RejectReason::FailedCheck, text});
            continue;
        }
        loaded.values.Set(spec.id, std::move(*value));
    }
    return loaded;
}

wxString ReadStoredSoundFont() {
    wxLogNull quiet;
    const StoreReader store;
    wxString path;
    if (!store.Read(SpecOf(SettingId::SoundFont).key, &path)) return {};
    return path;
}

namespace {

std::vector<wxString> ListOf(const wxString& lines, const wxString& single) {
    std::vector<wxString> fonts;
    for (const wxString& line : wxSplit(lines, '\n', '\0'))
        if (!line.empty()) fonts.push_back(line);
    // A list whose first is not the single font was written before an older release chose
    // another: that choice is the newer.
    if (!single.empty() && (fonts.empty() || fonts.front() != single)) return {single};
    return fonts;
}

}  // namespace

std::vector<wxString> ReadStoredSoundFonts() {
    wxLogNull quiet;
    const StoreReader store;
    wxString lines;
    store.Read(SpecOf(SettingId::SoundFonts).key, &lines);
    return ListOf(lines, ReadStoredSoundFont());
}

std::vector<wxString> SoundFontList(const Settings& settings) {
    return ListOf(settings.Text(SettingId::SoundFonts), settings.Text(SettingId::SoundFont));
}

void SetSoundFontList(Settings& settings, const std::vector<wxString>& fonts) {
    wxString lines;
    wxString first;
    for (const wxString& font : fonts) {
        if (font.empty() || font.Find('\n') != wxNOT_FOUND || font.Find('\r') != wxNOT_FOUND) continue;
        if (first.empty()) first = font;
        if (!lines.empty()) lines += '\n';
        lines += font;
    }
    settings.Set(SettingId::SoundFont, first);
    // A single font needs no list: older releases and this one read it alike.
    settings.Set(SettingId::SoundFonts, lines == first ? wxString() : lines);
}

void SaveSettings(const Settings& s) {
    wxLogNull quiet;  // an unwritable file is not reported
    const wxString path = SettingsFilePath();
    auto store = StoreFromFile(path);
    for (const SettingSpec& spec : kSettingTable) {
        if (std::holds_alternative<int>(spec.fallback))
            store->Write(spec.key, static_cast<long>(s.Int(spec.id)));
        else if (std::holds_alternative<bool>(spec.fallback))
            store->Write(spec.key, s.Bool(spec.id));
        else
            store->Write(spec.key, s.Text(spec.id));
    }
    // Written beside the old file and renamed over it, so a failed write keeps the old settings.
    EnsureFolderOf(path);
    wxTempFileOutputStream out(path);
    if (out.IsOk() && store->Save(out, wxConvUTF8)) out.Commit();
}

}  // namespace kv
