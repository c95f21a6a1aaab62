#pragma once
// The options and window geometry that survive from one run to the next, kept in the
// toolkit's per-user configuration file for "Korvanto" of "Velmora" (XDG layout: ~/.config).
#include <wx/string.h>

inline constexpr const char* kKeyProcessType = "General/ProcessType";
inline constexpr const char* kKeySaveFolder = "General/SaveFolder";
inline constexpr const char* kKeyDefaultOpenDirectory = "General/DefaultOpenDirectory";
inline constexpr const char* kKeyWindowXPos = "General/WindowXPos";
inline constexpr const char* kKeyWindowYPos = "General/WindowYPos";
inline constexpr const char* kKeyWindowWidth = "General/WindowWidth";
inline constexpr const char* kKeyWindowHeight = "General/WindowHeight";
inline constexpr const char* kKeySaveInSourceFolder = "General/SaveInSourecFolder";
inline constexpr const char* kKeyOverwriteFiles = "General/OverwriteFiles";
inline constexpr const char* kKeySoundFont = "General/SoundFont";
inline constexpr const char* kKeyWebsiteUrl = "General/WebsiteUrl";
inline constexpr const char* kKeyDownloadPageUrl = "General/DownloadPageUrl";
inline constexpr const char* kKeyLameDownloadUrl = "General/LameDownloadUrl";
inline constexpr const char* kKeyUpdateHost = "General/UpdateHost";

inline constexpr const char* kDefaultWebsiteUrl = "http://www.velmora.example/";
inline constexpr const char* kDefaultDownloadPageUrl = "http://www.velmora.example/download.htm";
inline constexpr const char* kDefaultLameDownloadUrl = "http://www.velmora.example/lame.htm";
inline constexpr const char* kDefaultUpdateHost = "www.velmora.example";

inline constexpr int kDefaultWindowX = 100;
inline constexpr int kDefaultWindowY = 100;
inline constexpr int kDefaultWindowWidth = 620;
inline constexpr int kDefaultWindowHeight = 400;

inline constexpr const char* kSaveFolderMissingMessage =
    "The previous selected save folder isn't available.\nPlease select new save folder.";

// Output formats, the index of the format choice.
inline constexpr int kProcessMidi0 = 0;
inline constexpr int kProcessMidi1 = 1;
inline constexpr int kProcessAiff = 2;
inline constexpr int kProcessMp3 = 3;

// A stored format outside 0..3 is kept as it is, but shown and converted as MIDI Format 1.
constexpr int EffectiveProcessType(int processType) {
    return processType >= kProcessMidi0 && processType <= kProcessMp3 ? processType : kProcessMidi1;
}

struct StoredSettings {
    int processType = kProcessMidi0;
    wxString saveFolder;
    wxString defaultOpenDir;
    int windowX = kDefaultWindowX;
    int windowY = kDefaultWindowY;
    int windowWidth = kDefaultWindowWidth;
    int windowHeight = kDefaultWindowHeight;
    bool saveInSourceFolder = false;
    bool overwriteFiles = false;
    wxString soundFont;  // empty: the synthesiser's own search
    wxString websiteUrl = kDefaultWebsiteUrl;
    wxString downloadPageUrl = kDefaultDownloadPageUrl;
    wxString lameDownloadUrl = kDefaultLameDownloadUrl;
    wxString updateHost = kDefaultUpdateHost;
};

// What the application found at start-up; it decides which stored formats can be used.
struct ServiceFlags {
    bool mp3Available = false;
    bool synthesizerReady = false;
};

// Reads the file into s. The geometry, the two check boxes and the new keys keep the values
// s holds when their key is missing or cannot be read. A stored save folder that is not an
// existing folder is replaced by the home folder after a message box.
void LoadSettings(StoredSettings& s, const ServiceFlags& flags);

// Writes every key. A file that cannot be written is not reported.
void SaveSettings(const StoredSettings& s);

// Only "General/SoundFont": the application chooses the synthesiser's SoundFont before the
// window (and with it the rest of the settings) is loaded. Empty when none is stored.
wxString ReadStoredSoundFont();

// The per-user settings file.
wxString SettingsFilePath();
