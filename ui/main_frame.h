#pragma once
// The only window: the file list above a panel of output options, menus and a tool bar.
#include <chrono>
#include <functional>

#include <wx/frame.h>
#include <wx/string.h>

#include <memory>

#include <wx/timer.h>

#include "audio/song_player.h"
#include "batch/batch_run.h"
#include "batch/output_format.h"
#include "settings/settings_store.h"

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxPanel;
class wxStaticText;

namespace kv {

class Converter;
class MyListCtrl;
class RunReport;

enum {
    ID_TOOLBAR = 500,
    ID_FORMAT_CHOICE = 1000,
    ID_BROWSE = 1001,
    ID_SAVE_IN_SOURCE = 1002,
    ID_OVERWRITE = 1003,
    ID_VERSION_HISTORY = 6000,
    ID_CHECK_UPDATES = 6001,
    ID_WEBSITE = 6002,
    ID_CHOOSE_SOUNDFONT = 6003,
    ID_ADD_FOLDER = 6004,
    ID_AUDIO_SETTINGS = 6005,
    ID_PLAY = 6006,
};

// Tool images are drawn at this size and at twice it (for displays of double scale).
inline constexpr int kToolImageSize = 32;

inline constexpr const char* kSaveFolderMissingMessage =
    "The previous selected save folder isn't available.\nPlease select new save folder.";
inline constexpr const char* kMp3NeedsLameQuestion =
    "To be able to save mp3 files you need to download the free Lame Library file.\n"
    "Do you want to be taken to a website where it can be downloaded?";
// The filter part matches any letter case: the file chooser compares names case-sensitively.
inline constexpr const char* kAddFilesWildcard =
    "MIDI files (*.mid;*.midi;*.kar;*.rmi)|*.[mM][iI][dD];*.[mM][iI][dD][iI];*.[kK][aA][rR];*.[rR][mM][iI]|"
    "All files (*)|*";

class MyFrame : public wxFrame {
public:
    // The window converts through converter, which outlives it.
    MyFrame(const kv::Converter& converter, wxWindow* parent, wxWindowID id, const wxString& title,
            const wxPoint& pos, const wxSize& size, long style);
    ~MyFrame() override;

    // The option values, as the batch runs and the settings see them.
    int ProcessType() const { return m_settings.Int(SettingId::ProcessType); }
    const wxString& SaveFolder() const { return m_settings.Text(SettingId::SaveFolder); }
    const wxString& DefaultOpenDir() const { return m_settings.Text(SettingId::DefaultOpenDirectory); }
    bool SaveInSourceFolder() const { return m_settings.Bool(SettingId::SaveInSourceFolder); }
    bool OverwriteFiles() const { return m_settings.Bool(SettingId::OverwriteFiles); }
    bool KeepFolderStructure() const { return m_settings.Bool(SettingId::KeepFolderStructure); }
    bool SkipConverted() const { return m_settings.Bool(SettingId::SkipExisting); }
    const wxString& SoundFont() const { return m_settings.Text(SettingId::SoundFont); }

    MyListCtrl* ListCtrl() const { return m_listCtrl; }
    wxPanel* Panel() const { return m_panel; }
    wxComboBox* FormatChoice() const { return m_formatChoice; }
    wxStaticText* SaveFolderText() const { return m_saveFolderText; }
    wxButton* BrowseButton() const { return m_browseButton; }
    wxCheckBox* SaveInSourceBox() const { return m_saveInSourceBox; }
    wxCheckBox* OverwriteBox() const { return m_overwriteBox; }
    // A run that took longer than this, ended while the window was not in front, ends with a
    // desktop notice.
    void SetNoticeAfter(std::chrono::milliseconds after) { m_noticeAfter = after; }
    // Tests: where the notice goes instead of the desktop (empty: the desktop).
    void SetNoticeSink(std::function<void(const wxString& title, const wxString& text)> sink) {
        m_noticeSink = std::move(sink);
    }
    wxCheckBox* KeepFoldersBox() const { return m_keepFoldersBox; }
    // Play and Stop (the tool, the menu item, Space in the list): the selected song through
    // the desktop's sound server with the chosen SoundFont and sound settings.
    void TogglePlay();
    bool Playing() const;
    // Tests: the audio driver the player uses (FluidSynth's file driver, say).
    void SetPlayerOptions(PlayerOptions options) { m_playerOptions = std::move(options); }
    wxCheckBox* SkipConvertedBox() const { return m_skipConvertedBox; }

    // Lists files (probed) and every MIDI file under folders; names what was not listed.
    void AddEntries(const wxArrayString& paths);
    void AddEntries(const std::vector<std::filesystem::path>& paths);

    // True while a conversion run holds the window.
    bool IsConverting() const { return m_converting; }
    // Files a run converts at once; kJobsPerProcessor (the default): one per processor.
    void SetFilesAtOnce(unsigned jobs) { m_jobs = jobs; }
    // Closes the window as "Exit" does once the engine has asked the application to quit,
    // unless a run is still under way (the run's end checks again).
    void CloseIfEngineQuit();

private:
    void LoadOptions();
    // Sets the value and saves the settings file.
    void Store(SettingId id, SettingValue value);
    void PlaceWindow();
    void BuildMenus();
    void BuildToolBar();
    void BuildPanel();

    void OnExit(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnVersionHistory(wxCommandEvent& event);
    void OnCheckUpdates(wxCommandEvent& event);
    void OnWebsite(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnChooseSoundFont(wxCommandEvent& event);
    void OnAudioSettings(wxCommandEvent& event);
    // Makes path the SoundFont of every later render and of the settings; says why not when
    // the file cannot be used (the choice stays as it was). True when it was taken.
    bool UseSoundFont(const wxString& path);
    // The stack chosen in the Audio Settings (empty: the default search), as UseSoundFont.
    bool UseSoundFonts(const std::vector<wxString>& chosen);
    void OnAddFolder(wxCommandEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnPlay(wxCommandEvent& event);
    void OnFormatChoice(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);

    void AddFiles();
    void Convert();
    void ShowSummary(const RunReport& report, kv::OutputFormat format, std::vector<std::filesystem::path> sources);
    // Tells the user why audio cannot be made; false when a SoundFont is usable.
    bool ExplainMissingSoundFont();
    // The SoundFont the settings name is not the one in use: it was gone or unusable at start.
    bool StoredSoundFontMissing() const;
    void NoteMissingSoundFont();
    void SelectFormat(int processType);
    // The box shows the setting, and ticking it changes the setting (then calls changed).
    void BindCheckBox(wxCheckBox* box, SettingId id, std::function<void()> changed = {});
    void ShowSaveFolder();
    void EnableSaveFolder();

    wxComboBox* m_formatChoice = nullptr;
    wxStaticText* m_saveFolderText = nullptr;
    wxButton* m_browseButton = nullptr;
    wxCheckBox* m_saveInSourceBox = nullptr;
    wxCheckBox* m_overwriteBox = nullptr;
    wxCheckBox* m_keepFoldersBox = nullptr;
    std::unique_ptr<SongPlayer> m_player;
    PlayerOptions m_playerOptions;
    wxTimer m_playTimer;
    void OnPlayTimer(wxTimerEvent& event);
    void ShowPlayState();
    std::chrono::milliseconds m_noticeAfter{10000};
    std::function<void(const wxString& title, const wxString& text)> m_noticeSink;
    wxCheckBox* m_skipConvertedBox = nullptr;
    MyListCtrl* m_listCtrl = nullptr;
    wxPanel* m_panel = nullptr;

    const kv::Converter& m_converter;
    // Every option the window keeps between runs; the controls are bound to it.
    Settings m_settings;

    bool m_converting = false;
    unsigned m_jobs = kJobsPerProcessor;
    // Said in the summary of the first audio run: the stored SoundFont was gone at start.
    wxString m_soundFontNote;

    wxDECLARE_EVENT_TABLE();
};

}  // namespace kv
