#include "settings/settings_store.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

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

bool ReadText(const StoreReader& store, const char* key, wxString* out) {
    wxString value;
    if (!store.Read(key, &value)) return false;
    *out = value;
    return true;
}

// Whole decimal numbers that fit in 32 bits; anything else counts as unreadable.
bool ReadInt(const StoreReader& store, const char* key, int* out) {
    wxString text;
    if (!store.Read(key, &text)) return false;
    text.Trim(true).Trim(false);
    long long value = 0;
    if (text.empty() || !text.ToLongLong(&value, 10)) return false;
    if (value < INT_MIN || value > INT_MAX) return false;
    *out = static_cast<int>(value);
    return true;
}

bool ReadBool(const StoreReader& store, const char* key, bool* out) {
    wxString text;
    if (!store.Read(key, &text)) return false;
    text.Trim(true).Trim(false);
    text.MakeLower();
    if (text == "1" || text == "true" || text == "yes" || text == "on") {
        *out = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "no" || text == "off") {
        *out = false;
        return true;
    }
    return false;
}

bool IsWebAddress(const wxString& url) {
    if (!url.StartsWith("http://") && !url.StartsWith("https://")) return false;
    for (wxUniChar c : url)
        if (c.GetValue() <= 0x20 || c.GetValue() == 0x7F) return false;
    return url.length() > 8 && url.length() < 2048;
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

void EnsureFolderOf(const wxString& file) {
    const wxFileName name(file);
    if (!name.DirExists()) wxFileName::Mkdir(name.GetPath(), 0700, wxPATH_MKDIR_FULL);
}

}  // namespace

wxString SettingsFilePath() {
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    return wxFileConfig::GetLocalFileName(kAppName, wxCONFIG_USE_LOCAL_FILE);
}

void LoadSettings(StoredSettings& s, const ServiceFlags& flags) {
    // A damaged file must not open the toolkit's own error boxes; what cannot be read keeps its default.
    wxLogNull quiet;
    const auto store = std::make_unique<StoreReader>();

    s.processType = kProcessMidi0;
    ReadInt(*store, kKeyProcessType, &s.processType);
    if (s.processType == kProcessMp3 && !flags.mp3Available) s.processType = kProcessAiff;
    if (s.processType == kProcessAiff && !flags.synthesizerReady) s.processType = kProcessMidi1;

    s.saveFolder = wxGetHomeDir();
    ReadText(*store, kKeySaveFolder, &s.saveFolder);
    // Results must not land relative to whatever folder the program was started in.
    if (!wxIsAbsolutePath(s.saveFolder) || !wxDirExists(s.saveFolder)) {
        wxMessageBox(kSaveFolderMissingMessage, "Korvanto", wxOK | wxCENTRE);
        s.saveFolder = wxGetHomeDir();
    }

    s.defaultOpenDir = wxGetHomeDir();
    ReadText(*store, kKeyDefaultOpenDirectory, &s.defaultOpenDir);

    ReadInt(*store, kKeyWindowXPos, &s.windowX);
    ReadInt(*store, kKeyWindowYPos, &s.windowY);
    ReadInt(*store, kKeyWindowWidth, &s.windowWidth);
    ReadInt(*store, kKeyWindowHeight, &s.windowHeight);

    ReadBool(*store, kKeySaveInSourceFolder, &s.saveInSourceFolder);
    ReadBool(*store, kKeyOverwriteFiles, &s.overwriteFiles);

    ReadText(*store, kKeySoundFont, &s.soundFont);
    wxString text;
    if (ReadText(*store, kKeyWebsiteUrl, &text) && IsWebAddress(text)) s.websiteUrl = text;
    if (ReadText(*store, kKeyDownloadPageUrl, &text) && IsWebAddress(text)) s.downloadPageUrl = text;
    if (ReadText(*store, kKeyLameDownloadUrl, &text) && IsWebAddress(text)) s.lameDownloadUrl = text;
    if (ReadText(*store, kKeyUpdateHost, &text) && IsHostName(text.Strip(wxString::both)))
        s.updateHost = text.Strip(wxString::both);
}

wxString ReadStoredSoundFont() {
    wxLogNull quiet;
    const StoreReader store;
    wxString path;
    ReadText(store, kKeySoundFont, &path);
    return path;
}

void SaveSettings(const StoredSettings& s) {
    wxLogNull quiet;  // an unwritable file is not reported
    const wxString path = SettingsFilePath();
    auto store = StoreFromFile(path);
    store->Write(kKeyProcessType, static_cast<long>(s.processType));
    store->Write(kKeySaveFolder, s.saveFolder);
    store->Write(kKeyDefaultOpenDirectory, s.defaultOpenDir);
    store->Write(kKeyWindowXPos, s.windowX);
    store->Write(kKeyWindowYPos, s.windowY);
    store->Write(kKeyWindowWidth, s.windowWidth);
    store->Write(kKeyWindowHeight, s.windowHeight);
    store->Write(kKeySaveInSourceFolder, s.saveInSourceFolder);
    store->Write(kKeyOverwriteFiles, s.overwriteFiles);
    store->Write(kKeySoundFont, s.soundFont);
    store->Write(kKeyWebsiteUrl, s.websiteUrl);
    store->Write(kKeyDownloadPageUrl, s.downloadPageUrl);
    store->Write(kKeyLameDownloadUrl, s.lameDownloadUrl);
    store->Write(kKeyUpdateHost, s.updateHost);
    // Written beside the old file and renamed over it, so a failed write keeps the old settings.
    EnsureFolderOf(path);
    wxTempFileOutputStream out(path);
    if (out.IsOk() && store->Save(out, wxConvUTF8)) out.Commit();
}
