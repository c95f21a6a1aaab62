#pragma once
// The only window: the file list above a panel of output options, menus and a tool bar.
#include <wx/frame.h>
#include <wx/string.h>

#include "settings/settings_store.h"

namespace kv {
class Converter;
}
class MyListCtrl;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxPanel;
class wxStaticText;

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
};

inline constexpr const char* kMp3NeedsLameQuestion =
    "To be able to save mp3 files you need to download the free Lame Library file.\n"
    "Do you want to be taken to a website where it can be downloaded?";
// The filter part matches any letter case: the file chooser compares names case-sensitively.
inline constexpr const char* kAddFilesWildcard = "All files (*.mid;*.kar)|*.[mM][iI][dD];*.[kK][aA][rR]";
inline constexpr const char* kSoundFontWildcard = "SoundFont files (*.sf2;*.sf3)|*.sf2;*.sf3;*.SF2;*.SF3";
inline constexpr const char* kFormatNames[] = {"MIDI Format 0", "MIDI Format 1", "AIFF", "MP3"};

class MyFrame : public wxFrame {
public:
    // The window converts through converter, which outlives it.
    MyFrame(const kv::Converter& converter, wxWindow* parent, wxWindowID id, const wxString& title,
            const wxPoint& pos, const wxSize& size, long style);
    ~MyFrame() override;

    // The option values, as the batch runs and the settings see them.
    int ProcessType() const { return m_processType; }
    const wxString& SaveFolder() const { return m_saveFolder; }
    const wxString& DefaultOpenDir() const { return m_defaultOpenDir; }
    bool SaveInSourceFolder() const { return m_saveInSourceFolder; }
    bool OverwriteFiles() const { return m_overwriteFiles; }
    const wxString& SoundFont() const { return m_soundFont; }

    MyListCtrl* ListCtrl() const { return m_listCtrl; }
    wxPanel* Panel() const { return m_panel; }
    wxComboBox* FormatChoice() const { return m_formatChoice; }
    wxStaticText* SaveFolderText() const { return m_saveFolderText; }
    wxButton* BrowseButton() const { return m_browseButton; }
    wxCheckBox* SaveInSourceBox() const { return m_saveInSourceBox; }
    wxCheckBox* OverwriteBox() const { return m_overwriteBox; }

    // True while a conversion run holds the window.
    bool IsConverting() const { return m_converting; }
    // Closes the window as "Exit" does once the engine has asked the application to quit,
    // unless a run is still under way (the run's end checks again).
    void CloseIfEngineQuit();

private:
    void LoadOptions();
    void SaveOptions() const;
    void PlaceWindow();
    void BuildMenus();
    void BuildToolBar();
    void BuildPanel();

    void OnSize(wxSizeEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnVersionHistory(wxCommandEvent& event);
    void OnCheckUpdates(wxCommandEvent& event);
    void OnWebsite(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnChooseSoundFont(wxCommandEvent& event);
    void OnCommand(wxCommandEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnFormatChoice(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnSaveInSource(wxCommandEvent& event);
    void OnOverwrite(wxCommandEvent& event);

    void AddFiles();
    void Convert();
    // Tells the user why audio cannot be made; false when a SoundFont is usable.
    bool ExplainMissingSoundFont();
    void SelectFormat(int processType);

    wxComboBox* m_formatChoice = nullptr;
    wxStaticText* m_saveFolderText = nullptr;
    wxButton* m_browseButton = nullptr;
    wxCheckBox* m_saveInSourceBox = nullptr;
    wxCheckBox* m_overwriteBox = nullptr;
    MyListCtrl* m_listCtrl = nullptr;
    wxPanel* m_panel = nullptr;

    bool m_saveInSourceFolder = false;
    bool m_overwriteFiles = false;
    const kv::Converter& m_converter;
    int m_processType = 0;
    wxString m_saveFolder;
    wxString m_defaultOpenDir;
    int m_windowX = kDefaultWindowX;
    int m_windowY = kDefaultWindowY;
    int m_windowWidth = kDefaultWindowWidth;
    int m_windowHeight = kDefaultWindowHeight;

    wxString m_soundFont;
    wxString m_websiteUrl;
    wxString m_downloadPageUrl;
    wxString m_lameDownloadUrl;
    wxString m_updateHost;

    bool m_converting = false;

    wxDECLARE_EVENT_TABLE();
};
