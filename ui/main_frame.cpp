#include "ui/main_frame.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include "audio/midi_render.h"
#include "batch/converter.h"
#include "help/help_documents.h"
#include "help/update_check.h"
#include "platform/paths.h"
#include "ui/about_box.h"
#include "ui/app_flags.h"
#include "ui/file_list.h"
#include "ui/korvanto_icon.xpm"
#include "ui/wx_progress_host.h"

namespace {

constexpr const char* kCaption = "Korvanto";
constexpr int kPanelHeight = 100;
constexpr int kPanelOffset = 110;  // panel height plus the empty strip below it
constexpr int kMidiPauseMs = 200;
constexpr int kAudioPauseMs = 100;
// Geometry from the settings file is used as stored, within what the window system can hold.
constexpr int kMaxCoordinate = 30000;
constexpr int kMaxExtent = 16000;

// Once the engine has asked to quit, a run stops at its next check instead of taking the next
// file: progress reads as stopped and "really cancel?" as yes.
class QuitAwareHost final : public ProgressHost {
public:
    QuitAwareHost(const kv::Converter& converter, std::unique_ptr<ProgressHost> inner)
        : m_converter(converter), m_inner(std::move(inner)) {}

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        return std::make_unique<Display>(m_converter, m_inner->OpenProgress(request));
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        return m_converter.QuitRequested() || m_inner->AskYesNo(text, caption);
    }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        m_inner->ShowMessage(text, caption);
    }

private:
    class Display final : public ProgressDisplay {
    public:
        Display(const kv::Converter& converter, std::unique_ptr<ProgressDisplay> inner)
            : m_converter(converter), m_inner(std::move(inner)) {}
        bool Update(int value, const std::string& message) override {
            return m_inner->Update(value, message) && !m_converter.QuitRequested();
        }
        void Resume() override { m_inner->Resume(); }

    private:
        const kv::Converter& m_converter;
        std::unique_ptr<ProgressDisplay> m_inner;
    };
    const kv::Converter& m_converter;
    std::unique_ptr<ProgressHost> m_inner;
};

// Tool images come from the resources folder; a missing one leaves a blank tool.
wxBitmap LoadToolImage(const char* name) {
    FileRef ref;
    if (ResourceFileRef(name, &ref) != kNoErr) return {};
    const auto path = FileRefToPlatformPath(ref);
    if (!path) return {};
    wxBitmap bitmap;
    if (!bitmap.LoadFile(wxString::FromUTF8(*path), wxBITMAP_TYPE_PNG)) return {};
    return bitmap;
}

wxBitmap BlankBitmap(const wxSize& size) {
    wxImage image(size.x, size.y);
    image.InitAlpha();
    std::fill_n(image.GetAlpha(), size.x * size.y, static_cast<unsigned char>(0));
    return wxBitmap(image);
}

std::string Utf8(const wxString& s) { return s.utf8_string(); }

// A path of the toolkit's as a file system path; one that cannot be one names nothing.
std::filesystem::path PathOf(const std::wstring& path) { return ToPlatformString(path).value_or(std::string()); }

}  // namespace

wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_SIZE(MyFrame::OnSize)
    EVT_MENU(wxID_EXIT, MyFrame::OnExit)
    EVT_MENU(wxID_HELP, MyFrame::OnHelp)
    EVT_MENU(ID_VERSION_HISTORY, MyFrame::OnVersionHistory)
    EVT_MENU(ID_CHECK_UPDATES, MyFrame::OnCheckUpdates)
    EVT_MENU(ID_WEBSITE, MyFrame::OnWebsite)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_MENU(ID_CHOOSE_SOUNDFONT, MyFrame::OnChooseSoundFont)
    EVT_MENU(wxID_CUT, MyFrame::OnCommand)
    EVT_MENU(wxID_SELECTALL, MyFrame::OnSelectAll)
    EVT_MENU(wxID_ANY, MyFrame::OnCommand)
    EVT_COMBOBOX(ID_FORMAT_CHOICE, MyFrame::OnFormatChoice)
    EVT_BUTTON(ID_BROWSE, MyFrame::OnBrowse)
    EVT_CHECKBOX(ID_SAVE_IN_SOURCE, MyFrame::OnSaveInSource)
    EVT_CHECKBOX(ID_OVERWRITE, MyFrame::OnOverwrite)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const kv::Converter& converter, wxWindow* parent, wxWindowID id, const wxString& title,
                 const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style), m_converter(converter) {
    m_saveInSourceFolder = false;
    m_overwriteFiles = false;
    m_windowX = kDefaultWindowX;
    m_windowY = kDefaultWindowY;
    m_windowWidth = kDefaultWindowWidth;
    m_windowHeight = kDefaultWindowHeight;
    SetMinSize(wxSize(kDefaultWindowWidth, kDefaultWindowHeight));
    LoadOptions();
    PlaceWindow();
    SetIcon(wxIcon(korvanto_icon_xpm));
    BuildMenus();
    BuildToolBar();
    BuildPanel();
    m_listCtrl = new MyListCtrl(this, ID_FILE_LIST, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxSUNKEN_BORDER);
    // Lay the children out now; the first size event may have come before they existed.
    wxSizeEvent layout(GetSize(), GetId());
    OnSize(layout);
}

MyFrame::~MyFrame() {
    const wxSize size = GetSize();
    const wxPoint position = GetPosition();
    m_windowWidth = size.x;
    m_windowHeight = size.y;
    m_windowX = position.x;
    m_windowY = position.y;
    SaveOptions();
}

void MyFrame::LoadOptions() {
    StoredSettings s;
    s.windowX = m_windowX;
    s.windowY = m_windowY;
    s.windowWidth = m_windowWidth;
    s.windowHeight = m_windowHeight;
    s.saveInSourceFolder = m_saveInSourceFolder;
    s.overwriteFiles = m_overwriteFiles;
    LoadSettings(s, CurrentServiceFlags());
    m_processType = s.processType;
    m_saveFolder = s.saveFolder;
    m_defaultOpenDir = s.defaultOpenDir;
    m_windowX = s.windowX;
    m_windowY = s.windowY;
    m_windowWidth = s.windowWidth;
    m_windowHeight = s.windowHeight;
    m_saveInSourceFolder = s.saveInSourceFolder;
    m_overwriteFiles = s.overwriteFiles;
    m_soundFont = s.soundFont;
    m_websiteUrl = s.websiteUrl;
    m_downloadPageUrl = s.downloadPageUrl;
    m_lameDownloadUrl = s.lameDownloadUrl;
    m_updateHost = s.updateHost;
}

void MyFrame::SaveOptions() const {
    StoredSettings s;
    s.processType = m_processType;
    s.saveFolder = m_saveFolder;
    s.defaultOpenDir = m_defaultOpenDir;
    s.windowX = m_windowX;
    s.windowY = m_windowY;
    s.windowWidth = m_windowWidth;
    s.windowHeight = m_windowHeight;
    s.saveInSourceFolder = m_saveInSourceFolder;
    s.overwriteFiles = m_overwriteFiles;
    s.soundFont = m_soundFont;
    s.websiteUrl = m_websiteUrl;
    s.downloadPageUrl = m_downloadPageUrl;
    s.lameDownloadUrl = m_lameDownloadUrl;
    s.updateHost = m_updateHost;
    SaveSettings(s);
}

void MyFrame::PlaceWindow() {
    // Off-screen positions stay as stored; only values no window system can take are limited.
    const int x = std::clamp(m_windowX, -kMaxCoordinate, kMaxCoordinate);
    const int y = std::clamp(m_windowY, -kMaxCoordinate, kMaxCoordinate);
    const int w = std::clamp(m_windowWidth, kDefaultWindowWidth, kMaxExtent);
    const int h = std::clamp(m_windowHeight, kDefaultWindowHeight, kMaxExtent);
    SetSize(x, y, w, h, wxSIZE_AUTO);
}

void MyFrame::BuildMenus() {
    auto* file = new wxMenu;
    file->Append(wxID_NEW, "&New\tCtrl-N", "");
    file->Append(wxID_OPEN, "&Open...\tCtrl-O", "");
    file->Append(wxID_SAVE, "&Save\tCtrl-S", "");
    file->Append(ID_CHOOSE_SOUNDFONT, "Choose &SoundFont...", "");
    file->Append(wxID_EXIT, "E&xit\tAlt-X", "");

    auto* edit = new wxMenu;
    edit->Append(wxID_CUT, "&Cut\tCtrl-X", "");
    edit->Append(wxID_SELECTALL, "&Select All\tCtrl-A", "");

    auto* help = new wxMenu;
    help->Append(wxID_HELP, "&Korvanto Help...", "");
    help->Append(ID_VERSION_HISTORY, "&Version History...", "");
    help->Append(ID_CHECK_UPDATES, "&Check for Updates...", "");
    help->Append(ID_WEBSITE, "&Velmora Website...", "");
    help->Append(wxID_ABOUT, "&About...", "");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

void MyFrame::BuildToolBar() {
    wxToolBar* bar =
        CreateToolBar(wxTB_FLAT | wxTB_DOCKABLE | wxTB_TEXT | wxTB_HORIZONTAL, ID_TOOLBAR);
    const wxBitmap images[] = {LoadToolImage("new32.png"), LoadToolImage("open32.png"),
                               LoadToolImage("save32.png"), LoadToolImage("delete32.png"),
                               LoadToolImage("search32.png")};
    const wxSize toolSize = images[0].IsOk() ? images[0].GetSize() : wxSize(32, 32);
    bar->SetToolBitmapSize(toolSize);
    auto image = [&](int i) { return images[i].IsOk() ? images[i] : BlankBitmap(toolSize); };
    bar->AddTool(wxID_NEW, "New", image(0), wxNullBitmap, wxITEM_NORMAL, "New", "New file list");
    bar->AddTool(wxID_OPEN, "Add", image(1), wxNullBitmap, wxITEM_NORMAL, "Add files",
                 "Add files to the file list");
    bar->AddTool(wxID_SAVE, "Convert", image(2), wxNullBitmap, wxITEM_NORMAL, "Convert files", "Convert files");
    bar->AddTool(wxID_CUT, "Cut", image(3), wxNullBitmap, wxITEM_NORMAL, "Remove selected items",
                 "Remove selected items");
    bar->AddSeparator();
    bar->AddTool(wxID_HELP, "Help", image(4), wxNullBitmap, wxITEM_NORMAL, "Help", "Help");
    bar->Realize();
}

void MyFrame::BuildPanel() {
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    new wxStaticBox(m_panel, wxID_STATIC, "&Output Format", wxPoint(440, 10), wxSize(150, 85));
    wxArrayString formats;
    for (const char* name : kFormatNames) formats.Add(name);
    m_formatChoice = new wxComboBox(m_panel, ID_FORMAT_CHOICE, wxString(), wxPoint(450, 30), wxSize(130, 50),
                                    formats, wxCB_READONLY);
    // The box is narrow for GTK's entry and button; the smaller font keeps the names readable.
    m_formatChoice->SetWindowVariant(wxWINDOW_VARIANT_SMALL);
    new wxStaticBox(m_panel, wxID_STATIC, "&Save Folder", wxPoint(20, 10), wxSize(400, 85));
    m_saveFolderText = new wxStaticText(m_panel, wxID_ANY, m_saveFolder, wxPoint(30, 30), wxSize(250, 32),
                                        wxST_NO_AUTORESIZE);
    m_browseButton = new wxButton(m_panel, ID_BROWSE, "Browse...", wxPoint(290, 29));
    m_saveInSourceBox =
        new wxCheckBox(m_panel, ID_SAVE_IN_SOURCE, "Save files in source folder", wxPoint(30, 69));
    m_overwriteBox = new wxCheckBox(m_panel, ID_OVERWRITE, "Overwrite existing files", wxPoint(240, 69));

    SelectFormat(m_processType);
    m_saveFolderText->SetToolTip(m_saveFolder);
    m_saveInSourceBox->SetValue(m_saveInSourceFolder);
    m_overwriteBox->SetValue(m_overwriteFiles);
    m_browseButton->Enable(!m_saveInSourceFolder);
    m_saveFolderText->Enable(!m_saveInSourceFolder);
}

void MyFrame::SelectFormat(int processType) {
    m_formatChoice->SetSelection(EffectiveProcessType(processType));
}

void MyFrame::CloseIfEngineQuit() {
    if (m_converter.QuitRequested() && !m_converting) Close(true);
}

void MyFrame::OnSize(wxSizeEvent&) {
    const wxSize client = GetClientSize();
    const int listHeight = std::max(0, client.y - kPanelOffset);
    if (m_listCtrl != nullptr) m_listCtrl->SetSize(0, 0, client.x, listHeight, wxSIZE_AUTO);
    if (m_panel != nullptr) m_panel->SetSize(0, client.y - kPanelOffset, client.x, kPanelHeight, wxSIZE_AUTO);
}

void MyFrame::OnExit(wxCommandEvent&) { Close(true); }

void MyFrame::OnHelp(wxCommandEvent&) { OpenResourceDocument(L"KVOHelp.htm"); }

void MyFrame::OnVersionHistory(wxCommandEvent&) { OpenResourceDocument(L"History.txt"); }

void MyFrame::OnCheckUpdates(wxCommandEvent&) {
    UpdateCheckConfig config;
    config.host = Utf8(m_updateHost);
    config.downloadPage = Utf8(m_downloadPageUrl);
    CheckForUpdates(config);
}

void MyFrame::OnWebsite(wxCommandEvent&) { OpenUrl(Utf8(m_websiteUrl)); }

void MyFrame::OnAbout(wxCommandEvent&) { ShowAboutBox(this); }

void MyFrame::OnChooseSoundFont(wxCommandEvent&) {
    const std::string current = CurrentSoundFontPath();
    wxString folder, name;
    if (!current.empty()) {
        const wxFileName file(wxString::FromUTF8(current));
        folder = file.GetPath();
        name = file.GetFullName();
    }
    wxFileDialog dialog(this, "Choose SoundFont", folder, name, kSoundFontWildcard,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.Centre(wxBOTH);
    if (dialog.ShowModal() != wxID_OK) return;
    const wxString chosen = dialog.GetPath();
    const Status status = SetSoundFont(Utf8(chosen));
    UpdateSynthesizerReadyFlag(SynthesizerReady());
    if (status != kNoErr) {
        wxMessageBox(wxString::Format("Korvanto cannot use this file as a SoundFont:\n%s\n\n%s", chosen,
                                      wxString::FromUTF8(RenderStatusText(status))),
                     kCaption, wxOK | wxICON_WARNING | wxCENTRE);
        return;
    }
    m_soundFont = chosen;
}

void MyFrame::OnCommand(wxCommandEvent& event) {
    switch (event.GetId()) {
    case wxID_NEW:
        m_listCtrl->DeleteAllItems();
        break;
    case wxID_CUT:
        m_listCtrl->RemoveSelected();
        break;
    case wxID_SAVE:
        Convert();
        break;
    case wxID_OPEN:
        AddFiles();
        break;
    default:
        break;
    }
}

void MyFrame::OnSelectAll(wxCommandEvent&) { m_listCtrl->SelectAll(); }

void MyFrame::AddFiles() {
    wxFileDialog dialog(this, "Add files", wxString(), wxString(), kAddFilesWildcard, wxFD_OPEN | wxFD_MULTIPLE);
    dialog.Centre(wxBOTH);
    dialog.SetDirectory(m_defaultOpenDir);
    if (dialog.ShowModal() != wxID_OK) return;
    m_defaultOpenDir = dialog.GetDirectory();
    wxArrayString paths;
    dialog.GetPaths(paths);
    for (const wxString& path : paths) {
        // A path that names nothing ends the adding; the files before it stay listed.
        if (AddProbedFile(m_listCtrl, path) == ProbeOutcome::Unresolvable) break;
    }
}

void MyFrame::Convert() {
    if (m_listCtrl->GetItemCount() == 0) return;
    if (m_converter.QuitRequested()) {
        Close(true);
        return;
    }
    const kv::OutputFormat format = kv::FormatFromStoredNumber(m_processType);
    BatchOptions options;
    options.saveFolder = PathOf(m_saveFolder.ToStdWstring());
    options.saveInSourceFolder = m_saveInSourceFolder;
    options.overwriteFiles = m_overwriteFiles;
    options.probeSources = false;
    if (kv::IsAudio(format) && ExplainMissingSoundFont()) return;
    options.pauseMs = kv::IsAudio(format) ? kAudioPauseMs : kMidiPauseMs;

    std::vector<std::filesystem::path> sources;
    for (const std::wstring& source : m_listCtrl->SourcePaths()) sources.push_back(PathOf(source));
    QuitAwareHost host(m_converter, MakeWxProgressHost(this));
    m_converting = true;
    try {
        m_converter.Run(format, sources, options, host);
    } catch (const std::exception& e) {
        wxMessageBox(wxString::Format("The conversion stopped: %s", wxString::FromUTF8(e.what())), kCaption,
                     wxOK | wxICON_ERROR | wxCENTRE);
    }
    m_converting = false;
    CloseIfEngineQuit();
}

bool MyFrame::ExplainMissingSoundFont() {
    if (SynthesizerReady()) return false;
    const std::string text = SoundFontIssueText(CurrentSoundFontIssue(), CurrentSoundFontPath());
    wxMessageBox(wxString::FromUTF8(text), kCaption, wxOK | wxICON_INFORMATION | wxCENTRE);
    return true;
}

void MyFrame::OnFormatChoice(wxCommandEvent&) {
    const int previous = m_processType;
    m_processType = m_formatChoice->GetSelection();
    if (m_processType == kProcessMp3 && !CurrentServiceFlags().mp3Available) {
        if (wxMessageBox(kMp3NeedsLameQuestion, kCaption, wxYES_NO | wxICON_QUESTION) == wxYES)
            OpenUrl(Utf8(m_lameDownloadUrl));
        m_processType = previous;
        SelectFormat(previous);
        return;
    }
    if ((m_processType == kProcessAiff || m_processType == kProcessMp3) && ExplainMissingSoundFont()) {
        m_processType = previous;
        SelectFormat(previous);
    }
}

void MyFrame::OnBrowse(wxCommandEvent&) {
    wxDirDialog dialog(this, wxString(), m_saveFolder, wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return;
    m_saveFolder = dialog.GetPath();
    m_saveFolderText->SetLabel(m_saveFolder);
    m_saveFolderText->SetToolTip(m_saveFolder);
}

void MyFrame::OnSaveInSource(wxCommandEvent& event) {
    m_saveInSourceFolder = event.IsChecked();
    m_browseButton->Enable(!m_saveInSourceFolder);
    m_saveFolderText->Enable(!m_saveInSourceFolder);
}

void MyFrame::OnOverwrite(wxCommandEvent& event) { m_overwriteFiles = event.IsChecked(); }
