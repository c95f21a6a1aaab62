/*
 * Builds the main window, keeps its options in step with the settings file, previews songs and
 * runs conversions. The constructor loads the settings and then builds the menus, tool bar, option
 * panel and list from them; a changed control writes its value back through Store. Convert turns
 * the settings and the listed files into BatchOptions, hands them to the shared converter,
 * collects each file's outcome in a RunReport and ends with a summary dialog. Two members steer
 * most of the flow: m_converting bars a second run and an early close, and m_player being set
 * means a song is on.
 */
#include "ui/main_frame.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <wx/artprov.h>
#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notifmsg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include "audio/midi_render.h"
#include "audio/soundfont.h"
#include "batch/converter.h"
#include "batch/file_work.h"
#include "batch/output_naming.h"
#include "batch/run_report.h"
#include "batch/song_engine.h"
#include "help/help_documents.h"
#include "help/help_window.h"
#include "help/update_check.h"
#include "platform/paths.h"
#include "ui/about_box.h"
#include "ui/app_flags.h"
#include "ui/audio_settings_dialog.h"
#include "ui/file_list.h"
#include "ui/korvanto_icon.xpm"
#include "ui/run_progress.h"
#include "ui/run_summary.h"

namespace kv {

namespace {

constexpr const char* kCaption = "Korvanto";
// Room around the option panel and between its controls, in pixels at the normal scale.
constexpr int kBorder = 8;
// Geometry from the settings file is used as stored, within what the window system can hold.
constexpr int kMaxCoordinate = 30000;
constexpr int kMaxExtent = 16000;

// Once the engine has asked to quit, a run stops at its next check instead of taking the next
// file: progress reads as stopped and "really cancel?" as yes.
class QuitAwareHost final : public ProgressHost {
public:
    // stop: the session's stop flag (a signal), which ends the run the same way.
    QuitAwareHost(const kv::Converter& converter, ProgressHost& inner, const std::atomic<bool>* stop)
        : m_converter(converter), m_inner(inner), m_stop(stop) {}

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        // The display keeps a reference to this host for its quit check, so the host must outlive
        // each display it opens.
        return std::make_unique<Display>(*this, m_inner.OpenProgress(request));
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        // While quitting, the inner host is not asked at all, so no question box holds up the end
        // of the run.
        return Quitting() || m_inner.AskYesNo(text, caption);
    }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        m_inner.ShowMessage(text, caption);
    }

private:
    class Display final : public ProgressDisplay {
    public:
        Display(const QuitAwareHost& host, std::unique_ptr<ProgressDisplay> inner)
            : m_host(host), m_inner(std::move(inner)) {}
        bool Update(int value, const std::string& message) override {
            // The inner display is updated first, so it still shows the new value in the very call
            // that tells the run to stop. False from either side stops the run.
            return m_inner->Update(value, message) && !m_host.Quitting();
        }
        void Resume() override { m_inner->Resume(); }
        void ShowFiles(const std::vector<FileInProgress>& files) override { m_inner->ShowFiles(files); }

    private:
        const QuitAwareHost& m_host;
        std::unique_ptr<ProgressDisplay> m_inner;
    };
    // Both sources are read anew on each call, so a quit that arrives in the middle of a run is
    // seen at the next Update or question.
    bool Quitting() const { return m_converter.QuitRequested() || StopAsked(m_stop); }

    // The host owns none of these three. The converter, the inner host and the flag have to live
    // as long as it does; in Convert, the inner host is declared before this one for that reason.
    const kv::Converter& m_converter;
    ProgressHost& m_inner;
    const std::atomic<bool>* m_stop;
};

// A tool image from the resources folder, drawn at 32 and 64 pixels so that a display of
// double scale gets a sharp one; a missing file leaves a blank tool.
wxBitmap LoadPng(const std::string& name) {
    // A missing resource and an unreadable PNG both come back as a null bitmap, which
    // LoadToolImage detects with IsOk.
    const std::optional<std::filesystem::path> path = ResourcePath(name);
    if (!path) return {};
    wxBitmap bitmap;
    if (!bitmap.LoadFile(wxString::FromUTF8(path->native()), wxBITMAP_TYPE_PNG)) return {};
    return bitmap;
}

// A fully transparent image. A new wxImage has no alpha channel, so InitAlpha has to create one
// before it can be filled; a 32 by 32 image then gets 1024 alpha bytes of zero.
wxBitmap BlankBitmap(const wxSize& size) {
    wxImage image(size.x, size.y);
    image.InitAlpha();
    std::fill_n(image.GetAlpha(), size.x * size.y, static_cast<unsigned char>(0));
    return wxBitmap(image);
}

// The stem "new" stands for new32.png and new64.png. The small image is the required one: without
// it the tool is blank even if the large one loads.
wxBitmapBundle LoadToolImage(const std::string& stem) {
    const wxBitmap normal = LoadPng(stem + "32.png");
    const wxBitmap large = LoadPng(stem + "64.png");
    if (!normal.IsOk()) return wxBitmapBundle(BlankBitmap(wxSize(kToolImageSize, kToolImageSize)));
    // With one size only, the toolkit scales that bitmap itself on a display of double scale,
    // which looks softer but keeps the tool usable.
    if (!large.IsOk()) return wxBitmapBundle(normal);
    return wxBitmapBundle::FromBitmaps(normal, large);
}

// A menu item with a second key that does the same.
void AppendWithExtraKey(wxMenu* menu, int id, const wxString& text, const char* extraKey) {
    auto* item = new wxMenuItem(menu, id, text, "");
    wxAcceleratorEntry extra;
    // A key text that cannot be parsed adds no second key; the item still works with the key in
    // its label.
    if (extra.FromString(extraKey)) item->AddExtraAccel(extra);
    // From here the menu owns the item.
    menu->Append(item);
}

std::string Utf8(const wxString& s) { return s.utf8_string(); }

// The sub-folders of the listed files under the save folder, made before the run: each file's
// results go where it lay inside the folder it was added with, as korvanto-batch -r does.
void KeepFolders(BatchOptions& options, const std::vector<std::filesystem::path>& sources,
                 const std::vector<std::filesystem::path>& kept) {
    // A save folder that is gone stays gone: the run reports it for each file.
    std::error_code missing;
    // create_directories makes every missing parent too, so without this check it would bring a
    // vanished save folder back. The error code overload reports a failed lookup as false instead
    // of throwing.
    if (!std::filesystem::is_directory(options.saveFolder, missing)) return;
    // The two lists run in parallel: kept[i] belongs to sources[i]. The shorter one sets the end.
    for (std::size_t i = 0; i < sources.size() && i < kept.size(); ++i) {
        if (kept[i].empty()) continue;
        const std::filesystem::path folder = SplitSourcePath(sources[i]).folder;
        // The map is keyed by source folder, so each folder is handled once and the first entry
        // wins. With x.mid and y.mid both in /songs/a and kept folder "a", x.mid records /songs/a
        // and makes "a" under the save folder; for y.mid emplace reports a duplicate and the loop
        // moves on.
        if (!options.subFolders.emplace(folder, kept[i]).second) continue;
        std::error_code error;  // a folder that cannot be made fails its files with the reason
        // The kept path must be relative: joining an absolute one with the slash operator would
        // discard the save folder.
        std::filesystem::create_directories(options.saveFolder / kept[i], error);
    }
}

// A path of the toolkit's as a file system path; one that cannot be one names nothing.
std::filesystem::path PathOf(const std::wstring& path) { return ToPlatformString(path).value_or(std::string()); }

}  // namespace

// Entries are tried from top to bottom and the first match takes the event, so the wxID_ANY entry
// must stay the last EVT_MENU; placed higher, it would swallow the commands below it. Tool bar
// clicks arrive as menu events, so a tool and a menu item with the same id share a handler.
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
    EVT_MENU(wxID_EXIT, MyFrame::OnExit)
    EVT_MENU(wxID_HELP, MyFrame::OnHelp)
    EVT_MENU(ID_VERSION_HISTORY, MyFrame::OnVersionHistory)
    EVT_MENU(ID_CHECK_UPDATES, MyFrame::OnCheckUpdates)
    EVT_MENU(ID_WEBSITE, MyFrame::OnWebsite)
    EVT_MENU(wxID_ABOUT, MyFrame::OnAbout)
    EVT_MENU(ID_CHOOSE_SOUNDFONT, MyFrame::OnChooseSoundFont)
    EVT_MENU(ID_AUDIO_SETTINGS, MyFrame::OnAudioSettings)
    EVT_MENU(ID_ADD_FOLDER, MyFrame::OnAddFolder)
    EVT_MENU(ID_PLAY, MyFrame::OnPlay)
    EVT_MENU(wxID_CUT, MyFrame::OnCommand)
    EVT_MENU(wxID_SELECTALL, MyFrame::OnSelectAll)
    EVT_MENU(wxID_ANY, MyFrame::OnCommand)
    EVT_COMBOBOX(ID_FORMAT_CHOICE, MyFrame::OnFormatChoice)
    EVT_BUTTON(ID_BROWSE, MyFrame::OnBrowse)
wxEND_EVENT_TABLE()

MyFrame::MyFrame(const kv::Converter& converter, wxWindow* parent, wxWindowID id, const wxString& title,
                 const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style), m_converter(converter) {
    SetMinSize(wxSize(kDefaultWindowWidth, kDefaultWindowHeight));
    // Has to come before the steps below: the SoundFont note, the window placement and the option
    // panel all read m_settings.
    LoadOptions();
    NoteMissingSoundFont();
    PlaceWindow();
    SetIcon(wxIcon(korvanto_icon_xpm));
    BuildMenus();
    BuildToolBar();
    BuildPanel();
    // Created after the panel although it is shown above it; the sizer decides the position, not
    // the order of creation.
    m_listCtrl = new MyListCtrl(this, ID_FILE_LIST, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxSUNKEN_BORDER);
    // The list takes every pixel the option panel leaves.
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_listCtrl, 1, wxEXPAND);
    column->Add(m_panel, 0, wxEXPAND);
    SetSizer(column);
    // A larger system font may need more room than the usual minimum.
    const wxSize fitting = column->ComputeFittingWindowSize(this);
    // The larger value is taken for each axis on its own, so a wide panel raises the minimum width
    // without touching the height.
    SetMinSize(wxSize(std::max(kDefaultWindowWidth, fitting.x), std::max(kDefaultWindowHeight, fitting.y)));
    Layout();
}

MyFrame::~MyFrame() {
    // The timer stops before the player goes, so no further tick is due while the window is being
    // taken down.
    m_playTimer.Stop();
    m_player.reset();
    // The geometry is recorded only here, not on every move, so a session that is killed keeps the
    // place stored by the last orderly close. PlaceWindow reads these four values back.
    const wxRect rect = GetRect();
    m_settings.Set(SettingId::WindowX, rect.x);
    m_settings.Set(SettingId::WindowY, rect.y);
    m_settings.Set(SettingId::WindowWidth, rect.width);
    m_settings.Set(SettingId::WindowHeight, rect.height);
    // One save for all four values; going through Store would write the file four times.
    SaveSettings(m_settings);
}

void MyFrame::Store(SettingId id, SettingValue value) {
    m_settings.Set(id, std::move(value));
    // Saved at once: a crash or a killed session keeps what the user chose.
    SaveSettings(m_settings);
}

void MyFrame::LoadOptions() {
    LoadedSettings loaded = LoadSettings(CurrentServiceFlags());
    m_settings = std::move(loaded.values);
    // Said while the window is still being built, before it is shown.
    if (loaded.WasRejected(SettingId::SaveFolder))
        wxMessageBox(kSaveFolderMissingMessage, kCaption, wxOK | wxCENTRE);
}

void MyFrame::PlaceWindow() {
    // Off-screen positions stay as stored; only values no window system can take are limited.
    const int x = std::clamp(m_settings.Int(SettingId::WindowX), -kMaxCoordinate, kMaxCoordinate);
    // A stored 50000 becomes 30000, while -200 stays, since a screen may lie above or to the left
    // of the main one.
    const int y = std::clamp(m_settings.Int(SettingId::WindowY), -kMaxCoordinate, kMaxCoordinate);
    // std::clamp requires its lower bound not to exceed the upper, so the default width and height
    // must stay at or below kMaxExtent.
    int w = std::clamp(m_settings.Int(SettingId::WindowWidth), kDefaultWindowWidth, kMaxExtent);
    int h = std::clamp(m_settings.Int(SettingId::WindowHeight), kDefaultWindowHeight, kMaxExtent);
    // No larger than the screen it opens on (the nearest one when it is off every screen), so
    // that the options below the list stay in reach.
    const int at = wxDisplay::GetFromPoint(wxPoint(x, y));
    // Display 0 stands in when no display is found; cast to unsigned, the -1 of wxNOT_FOUND would
    // be a huge index.
    const wxRect area = wxDisplay(at == wxNOT_FOUND ? 0u : unsigned(at)).GetClientArea();
    // An empty area says nothing about the screen, so the stored size is then left as it is.
    if (area.width > 0 && area.height > 0) {
        // A stored width of 3000 on an area 1920 wide becomes 1920. On an area narrower than the
        // default width the default wins, which keeps the size within the minimum set in the
        // constructor.
        w = std::min(w, std::max(area.width, kDefaultWindowWidth));
        h = std::min(h, std::max(area.height, kDefaultWindowHeight));
    }
    SetSize(x, y, w, h, wxSIZE_AUTO);
}

void MyFrame::BuildMenus() {
    // Mnemonics are unique within each menu.
    auto* file = new wxMenu;
    // The letter after the ampersand is the mnemonic, and the text after the tab is the shortcut
    // key.
    file->Append(wxID_NEW, "&New\tCtrl+N", "");
    file->Append(wxID_OPEN, "&Add Files...\tCtrl+O", "");
    file->Append(ID_ADD_FOLDER, "Add &Folder...", "");
    file->Append(ID_PLAY, "&Play Selected Song", "");
    // The stock ids are borrowed: wxID_SAVE starts a conversion and wxID_CUT, in the Edit menu,
    // takes rows out of the list. OnCommand gives them these meanings.
    AppendWithExtraKey(file, wxID_SAVE, "&Convert\tCtrl+S", "Ctrl+Return");
    file->Append(ID_AUDIO_SETTINGS, "Au&dio Settings...", "");
    // The SoundFont is one of the audio settings; this is its shortcut.
    file->Append(ID_CHOOSE_SOUNDFONT, "Choose &SoundFont...", "");
    AppendWithExtraKey(file, wxID_EXIT, "&Quit\tCtrl+Q", "Alt+X");

    auto* edit = new wxMenu;
    AppendWithExtraKey(edit, wxID_CUT, "&Remove from List\tDelete", "Ctrl+X");
    edit->Append(wxID_SELECTALL, "&Select All\tCtrl+A", "");

    auto* help = new wxMenu;
    help->Append(wxID_HELP, "&Korvanto Help...", "");
    help->Append(ID_VERSION_HISTORY, "&Version History...", "");
    help->Append(ID_CHECK_UPDATES, "&Check for Updates...", "");
    help->Append(ID_WEBSITE, "Velmora &Website...", "");
    help->Append(wxID_ABOUT, "&About...", "");

    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(edit, "&Edit");
    bar->Append(help, "&Help");
    // The frame takes over the bar, and the bar its menus, so nothing here is deleted by hand.
    SetMenuBar(bar);
}

void MyFrame::BuildToolBar() {
    wxToolBar* bar =
        CreateToolBar(wxTB_FLAT | wxTB_DOCKABLE | wxTB_TEXT | wxTB_HORIZONTAL, ID_TOOLBAR);
    bar->SetToolBitmapSize(wxSize(kToolImageSize, kToolImageSize));
    bar->AddTool(wxID_NEW, "New", LoadToolImage("new"), wxBitmapBundle(), wxITEM_NORMAL, "New", "New file list");
    bar->AddTool(wxID_OPEN, "Add", LoadToolImage("open"), wxBitmapBundle(), wxITEM_NORMAL, "Add files",
                 "Add files to the file list");
    bar->AddTool(wxID_SAVE, "Convert", LoadToolImage("save"), wxBitmapBundle(), wxITEM_NORMAL, "Convert files",
                 "Convert files");
    bar->AddTool(wxID_CUT, "Remove", LoadToolImage("delete"), wxBitmapBundle(), wxITEM_NORMAL,
                 "Remove selected items", "Remove selected items");
    // This tool takes its picture from the toolkit's art instead of the resources folder;
    // ShowPlayState swaps both picture and label while a song plays.
    bar->AddTool(ID_PLAY, "Play", wxArtProvider::GetBitmapBundle(wxART_GO_FORWARD, wxART_TOOLBAR,
                                                                 wxSize(kToolImageSize, kToolImageSize)),
                 wxBitmapBundle(), wxITEM_NORMAL, "Play the selected song", "Play the selected song (Space)");
    bar->AddSeparator();
    bar->AddTool(wxID_HELP, "Help", LoadToolImage("search"), wxBitmapBundle(), wxITEM_NORMAL, "Help", "Help");
    // Tools added above appear only after Realize, so it must stay the last step.
    bar->Realize();
}

void MyFrame::BuildPanel() {
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    // FromDIP scales the border to the display: 8 stays 8 at normal scale and becomes 16 at double
    // scale, and the half and double gaps below follow from it.
    const int gap = m_panel->FromDIP(kBorder);

    auto* folderBox = new wxStaticBoxSizer(wxVERTICAL, m_panel, "&Save Folder");
    // The controls of the group are children of the static box, not of the panel, as the toolkit
    // expects for controls placed inside a box.
    wxStaticBox* folder = folderBox->GetStaticBox();
    // A long folder is shortened in its middle; the tool tip holds it in full.
    m_saveFolderText = new wxStaticText(folder, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                        wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_browseButton = new wxButton(folder, ID_BROWSE, "Browse...");
    m_saveInSourceBox = new wxCheckBox(folder, ID_SAVE_IN_SOURCE, "Save files in source folder");
    m_overwriteBox = new wxCheckBox(folder, ID_OVERWRITE, "Overwrite existing files");
    m_keepFoldersBox = new wxCheckBox(folder, wxID_ANY, "&Keep folder structure");
    m_keepFoldersBox->SetToolTip("Files added with a folder keep their sub-folders under the save folder");
    m_skipConvertedBox = new wxCheckBox(folder, wxID_ANY, "S&kip files already converted");
    m_skipConvertedBox->SetToolTip("Leave a file alone when its result is there already, to finish a stopped run");
    auto* folderRow = new wxBoxSizer(wxHORIZONTAL);
    folderRow->Add(m_saveFolderText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    folderRow->Add(m_browseButton, 0, wxALIGN_CENTER_VERTICAL);
    // Two columns filled row by row: the first row holds "source folder" and "overwrite", the
    // second "keep folder structure" and "skip converted".
    auto* boxes = new wxFlexGridSizer(2, gap / 2, 2 * gap);
    boxes->Add(m_saveInSourceBox);
    boxes->Add(m_overwriteBox);
    boxes->Add(m_keepFoldersBox);
    boxes->Add(m_skipConvertedBox);
    folderBox->Add(folderRow, 0, wxEXPAND | wxALL, gap / 2);
    folderBox->Add(boxes, 0, wxEXPAND | wxALL, gap / 2);

    auto* formatBox = new wxStaticBoxSizer(wxVERTICAL, m_panel, "&Output Format");
    wxArrayString formats;
    // The rows of the choice follow the order of the table, and OnFormatChoice relies on this when
    // it uses the selected row as a table index. The name is passed with its length, so it need
    // not end in a null character.
    for (const kv::OutputFormatFacts& facts : kv::kOutputFormatTable)
        formats.Add(wxString::FromUTF8(facts.displayName.data(), facts.displayName.size()));
    m_formatChoice = new wxComboBox(formatBox->GetStaticBox(), ID_FORMAT_CHOICE, wxString(), wxDefaultPosition,
                                    wxDefaultSize, formats, wxCB_READONLY);
    formatBox->Add(m_formatChoice, 0, wxEXPAND | wxALL, gap / 2);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(folderBox, 1, wxEXPAND | wxRIGHT, gap);
    row->Add(formatBox, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(row, 1, wxEXPAND | wxALL, gap);
    m_panel->SetSizer(outer);

    // The settings are shown only now that all the controls exist. Setting the selection from code
    // sends no event, so OnFormatChoice does not run and nothing is saved again.
    SelectFormat(ProcessType());
    ShowSaveFolder();
    // Only this box affects other controls, so only it gets a callback.
    BindCheckBox(m_saveInSourceBox, SettingId::SaveInSourceFolder, [this] { EnableSaveFolder(); });
    BindCheckBox(m_overwriteBox, SettingId::OverwriteFiles);
    BindCheckBox(m_keepFoldersBox, SettingId::KeepFolderStructure);
    BindCheckBox(m_skipConvertedBox, SettingId::SkipExisting);
    // Needed once by hand, because setting a box's value from code does not run its callback.
    EnableSaveFolder();
}

void MyFrame::BindCheckBox(wxCheckBox* box, SettingId id, std::function<void()> changed) {
    box->SetValue(m_settings.Bool(id));
    // The handler keeps its own copy of the id and the callback, as it runs long after this method
    // has returned. It uses the window through this, which holds because the box is a descendant
    // of the window.
    box->Bind(wxEVT_CHECKBOX, [this, id, changed = std::move(changed)](wxCommandEvent& event) {
        // Stored before the callback runs: EnableSaveFolder reads the setting, not the box, and
        // would otherwise act on the old value.
        Store(id, event.IsChecked());
        if (changed) changed();
    });
}

void MyFrame::ShowSaveFolder() {
    m_saveFolderText->SetLabel(SaveFolder());
    m_saveFolderText->SetToolTip(SaveFolder());
}

// Results saved beside their sources need no save folder, and Convert ignores the kept folder
// structure in that case, so all three controls go grey together.
void MyFrame::EnableSaveFolder() {
    m_browseButton->Enable(!SaveInSourceFolder());
    m_saveFolderText->Enable(!SaveInSourceFolder());
    m_keepFoldersBox->Enable(!SaveInSourceFolder());
}

void MyFrame::SelectFormat(int processType) {
    // The stored number is not a row number, so it is turned into a format first and then into
    // that format's row.
    m_formatChoice->SetSelection(int(kv::ChoiceIndex(kv::FormatFromStoredNumber(processType))));
}

void MyFrame::CloseIfEngineQuit() {
    // Convert clears m_converting before it calls this at its end, so a quit requested during a
    // run takes effect there. Passing true means the close cannot be vetoed.
    if (m_converter.QuitRequested() && !m_converting) Close(true);
}

void MyFrame::OnExit(wxCommandEvent&) { Close(true); }

void MyFrame::OnHelp(wxCommandEvent&) { ShowResourceDocument(this, L"KVOHelp.htm", "Korvanto Help"); }

void MyFrame::OnVersionHistory(wxCommandEvent&) { ShowResourceDocument(this, L"History.txt", "Korvanto Version History"); }

void MyFrame::OnCheckUpdates(wxCommandEvent&) {
    UpdateCheckConfig config;
    config.host = Utf8(m_settings.Text(SettingId::UpdateHost));
    config.downloadPage = Utf8(m_settings.Text(SettingId::DownloadPageUrl));
    CheckForUpdates(config);
}

void MyFrame::OnWebsite(wxCommandEvent&) { OpenUrl(Utf8(m_settings.Text(SettingId::WebsiteUrl))); }

void MyFrame::OnAbout(wxCommandEvent&) { ShowAboutBox(this, m_converter.lame().Search()); }

void MyFrame::OnChooseSoundFont(wxCommandEvent&) {
    // The dialog starts from the SoundFont in use, which differs from the stored one when that was
    // missing at start.
    const wxString chosen = AskForSoundFont(this, wxString::FromUTF8(m_converter.render().SoundFontPath()));
    // An empty answer leaves the SoundFont as it is.
    if (!chosen.empty()) UseSoundFont(chosen);
}

bool MyFrame::UseSoundFont(const wxString& chosen) {
    // The render service tries the file first. An empty result means it was taken; otherwise it
    // holds the reason shown to the user, and the settings are not touched.
    const std::optional<std::string> refused = m_converter.render().UseSoundFont(Utf8(chosen));
    if (refused) {
        wxMessageBox(wxString::Format("Korvanto cannot use this file as a SoundFont:\n%s\n\n%s", chosen,
                                      wxString::FromUTF8(*refused)),
                     kCaption, wxOK | wxICON_WARNING | wxCENTRE);
        return false;
    }
    // The single file replaces a whole stored stack.
    SetSoundFontList(m_settings, {chosen});
    // Saved at once, as every setting is.
    SaveSettings(m_settings);
    return true;
}

// None, one and several files are separate cases: an empty list clears the stored choice, one file
// takes the path of the File menu command, and two or more are set as a stack that is accepted or
// refused as a whole.
bool MyFrame::UseSoundFonts(const std::vector<wxString>& chosen) {
    if (chosen.size() == 1) return UseSoundFont(chosen.front());
    if (chosen.empty()) {
        // Back to the default search, whatever it finds.
        m_converter.render().SetSoundFonts({});
        SetSoundFontList(m_settings, {});
        SaveSettings(m_settings);
        return true;
    }
    std::vector<std::string> paths;
    for (const wxString& font : chosen) paths.push_back(Utf8(font));
    std::string failed;
    // On failure, failed names the file to blame, since the status alone does not tell which one
    // of the stack it was.
    const Status status = m_converter.render().SetSoundFonts(paths, &failed);
    if (status != kNoErr) {
        wxMessageBox(wxString::Format("Korvanto cannot use this file as a SoundFont:\n%s\n\n%s", wxString::FromUTF8(failed),
                                      wxString::FromUTF8(RenderStatusText(status))),
                     kCaption, wxOK | wxICON_WARNING | wxCENTRE);
        return false;
    }
    SetSoundFontList(m_settings, chosen);
    SaveSettings(m_settings);
    return true;
}

void MyFrame::OnAudioSettings(wxCommandEvent&) {
    std::vector<wxString> stack;
    // The dialog is given the stack the render service holds, not the stored one.
    for (const std::string& font : m_converter.render().SoundFontPaths()) stack.push_back(wxString::FromUTF8(font));
    AudioSettingsDialog dialog(this, AudioSettingsOf(m_settings),
                               wxString::FromUTF8(m_converter.render().SoundFontPath()), stack);
    if (dialog.ShowModal() != wxID_OK) return;
    // Saved before the SoundFonts are tried, so a refused file does not cost the user the other
    // changes made in the dialog.
    StoreAudioSettings(m_settings, dialog.Audio());
    SaveSettings(m_settings);
    // Skipped when the fonts were not touched. Otherwise changing a sound setting while a
    // substitute is in use would overwrite the stored choice with that substitute.
    if (dialog.SoundFontsChanged()) UseSoundFonts(dialog.ChosenSoundFonts());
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
    // Any menu command without an entry of its own also ends up here and is dropped.
    default:
        break;
    }
}

void MyFrame::OnSelectAll(wxCommandEvent&) { m_listCtrl->SelectAll(); }

static_assert(ID_PLAY == kPlayCommand, "Space in the list sends the Play command");

void MyFrame::OnPlay(wxCommandEvent&) { TogglePlay(); }

bool MyFrame::Playing() const { return m_player && m_player->Playing(); }

void MyFrame::TogglePlay() {
    // A player that exists counts as playing, even in the moment between the end of the song and
    // the next timer tick; the command then only clears it and does not start another song.
    if (m_player) {
        m_player->Stop();
        m_player.reset();
        ShowPlayState();
        return;
    }
    // The search starts before the first row, so of several selected rows the topmost is played.
    // With none selected, the focused row is used.
    long item = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (item == -1) item = m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (item == -1) {
        wxMessageBox("Select a song in the list to play it.", kCaption, wxOK | wxICON_INFORMATION | wxCENTRE, this);
        return;
    }
    if (ExplainMissingSoundFont()) return;
    // The row number is used as an index below, so this vector must hold one path per row in the
    // order of the list.
    const std::vector<std::filesystem::path> files = m_listCtrl->SourceFiles();
    std::string why;
    m_player = m_converter.Play(files[std::size_t(item)], AudioSettingsOf(m_settings), m_playerOptions, &why);
    if (!m_player) {
        // The text about a missing sound device is shown on its own; other reasons follow a short
        // introduction.
        wxMessageBox(wxString::FromUTF8(why == kNoSoundDevice ? why : "The song cannot be played: " + why), kCaption,
                     wxOK | wxICON_INFORMATION | wxCENTRE, this);
        return;
    }
    // Done on the first play only. Binding again for every song would call OnPlayTimer several
    // times per tick.
    if (!m_playTimer.GetOwner()) {
        m_playTimer.SetOwner(this, ID_PLAY);
        Bind(wxEVT_TIMER, &MyFrame::OnPlayTimer, this, ID_PLAY);
    }
    // The player is polled five times a second, so the button turns back to "Play" up to about 200
    // ms after the song ends.
    m_playTimer.Start(200);
    ShowPlayState();
}

void MyFrame::OnPlayTimer(wxTimerEvent&) {
    if (m_player && !m_player->Playing()) {
        m_player.reset();  // the song reached its end
        ShowPlayState();
    }
    // TogglePlay does not stop the timer when it ends a song; the next tick finds no player and
    // stops it here. If a new song has started by then, the timer goes on for it.
    if (!m_player) m_playTimer.Stop();
}

// Derives label, tip and picture from m_player alone, so it has to be called after each change of
// that pointer.
void MyFrame::ShowPlayState() {
    if (wxToolBar* bar = GetToolBar()) {
        if (wxToolBarToolBase* tool = bar->FindById(ID_PLAY)) {
            tool->SetLabel(m_player ? "Stop" : "Play");
            bar->SetToolShortHelp(ID_PLAY, m_player ? "Stop playing" : "Play the selected song");
            bar->SetToolNormalBitmap(ID_PLAY, wxArtProvider::GetBitmapBundle(m_player ? wxART_CROSS_MARK : wxART_GO_FORWARD,
                                                                          wxART_TOOLBAR,
                                                                          wxSize(kToolImageSize, kToolImageSize)));
            // Lays the bar out again, as the new label may have another width.
            bar->Realize();
        }
    }
    // Both labels use P as the mnemonic. An S for "Stop" would clash with "Choose SoundFont..." in
    // the same menu.
    if (wxMenuBar* menus = GetMenuBar())
        if (wxMenuItem* item = menus->FindItem(ID_PLAY)) item->SetItemLabel(m_player ? "Sto&p Playing" : "&Play Selected Song");
}

void MyFrame::AddFiles() {
    wxFileDialog dialog(this, "Add files", wxString(), wxString(), kAddFilesWildcard, wxFD_OPEN | wxFD_MULTIPLE);
    dialog.Centre(wxBOTH);
    dialog.SetDirectory(DefaultOpenDir());
    if (dialog.ShowModal() != wxID_OK) return;
    // Remembered before the files are looked at, so the folder is kept even if some or all of them
    // are refused.
    Store(SettingId::DefaultOpenDirectory, dialog.GetDirectory());
    wxArrayString paths;
    dialog.GetPaths(paths);
    // A path that names nothing ends the adding; the files before it stay listed.
    ShowRefusedEntries(this, kv::AddEntries(m_listCtrl, paths, AddMode::StopAtMissing, false));
}

void MyFrame::OnAddFolder(wxCommandEvent&) {
    wxDirDialog dialog(this, "Add Folder", DefaultOpenDir(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return;
    Store(SettingId::DefaultOpenDirectory, dialog.GetPath());
    wxArrayString folder;
    folder.Add(dialog.GetPath());
    AddEntries(folder);
}

// Unlike AddFiles, both overloads use GoOn: an entry that names nothing is reported and the ones
// after it are still added.
void MyFrame::AddEntries(const wxArrayString& paths) {
    ShowRefusedEntries(this, kv::AddEntries(m_listCtrl, paths, AddMode::GoOn, false));
}

void MyFrame::AddEntries(const std::vector<std::filesystem::path>& paths) {
    ShowRefusedEntries(this, kv::AddEntries(m_listCtrl, paths, AddMode::GoOn, false));
}

void MyFrame::Convert() {
    // A run already under way or an empty list makes the command do nothing, without a message.
    if (m_converting || m_listCtrl->GetItemCount() == 0) return;
    if (m_converter.QuitRequested()) {
        Close(true);
        return;
    }
    const kv::OutputFormat format = RunFormatOf(ProcessType());
    BatchOptions options;
    options.saveFolder = PathOf(SaveFolder().ToStdWstring());
    options.saveInSourceFolder = SaveInSourceFolder();
    options.overwriteFiles = OverwriteFiles();
    options.skipExisting = SkipConverted();
    // The list was probed when it was filled, but a file may have changed since; the probe
    // also names a format 2 file as such.
    options.probeSources = true;
    options.audio = AudioSettingsOf(m_settings);
    // Several files at once; results, names and the summary are those of one file after the
    // other.
    options.jobs = m_jobs;
    options.stopFlag = CurrentStopFlag();
    // Checked before KeepFolders, so a run that cannot make audio leaves no new folders behind.
    if (kv::IsAudio(format) && ExplainMissingSoundFont()) return;

    // The same list in two forms: wide strings for the progress window and file system paths for
    // the run. An index reported by the run has to mean the same file in both.
    const std::vector<std::wstring> listed = m_listCtrl->SourcePaths();
    const std::vector<std::filesystem::path> sources = m_listCtrl->SourceFiles();
    // Kept folders lie under the save folder, so they have no meaning when results go beside their
    // sources.
    if (!options.saveInSourceFolder && KeepFolderStructure()) KeepFolders(options, sources, m_listCtrl->KeptFolders());
    RunReport report(sources.size());
    BatchSummary summary;
    const auto started = std::chrono::steady_clock::now();
    wxString stopped;
    // Held until the objects of the block below are gone, so neither a second Convert nor
    // CloseIfEngineQuit acts on the window while they are in use.
    m_converting = true;
    {
        // The block ends the progress window and the message collector before any box or summary
        // opens. The order matters as well: host refers to progress and so must be destroyed
        // first.
        RunProgressHost progress(this, format, listed);
        QuitAwareHost host(m_converter, progress, options.stopFlag);
        // Engine messages go into the summary with their file instead of stopping the run.
        EngineMessageCollector messages(m_converter.engine().engine());
        // The callback holds a reference to progress, while options lives on after the block, so
        // it must not be called once the run has returned.
        options.onFileStart = [&progress](std::size_t index) { progress.FileStarted(index); };
        auto onFile = [&](const FileOutcome& outcome) {
            // The collector is emptied for each outcome, so the messages gathered so far are
            // reported with this file and not again with a later one.
            report.Add(outcome, messages.Take());
            progress.FileFinished();
        };
        try {
            summary = m_converter.Run(format, sources, options, host, onFile);
        } catch (const std::exception& e) {
            stopped = wxString::FromUTF8(e.what());
            // Run has returned nothing at this point, so the end is set by hand. Outcomes reported
            // before the exception are already in the report.
            summary.end = RunEnd::EngineFailed;
        }
        // Has to stay inside the block, because progress is still needed to tell whether the user
        // cancelled.
        report.Finish(summary, progress.Cancelled());
    }
    // Cleared before the exits below; CloseIfEngineQuit would refuse to close while it is set.
    m_converting = false;
    // The session ends (a signal): what the run left is gone; the window closes as Quit does.
    if (StopAsked(options.stopFlag)) {
        // Returns without a summary, since a modal dialog would wait for an answer while the
        // session is ending.
        Close(true);
        return;
    }
    // Read before any dialog opens, as a dialog would itself take the activation from this window.
    const bool inFront = IsActive() && !IsIconized();
    // With the default limit of ten seconds, a run of 12 seconds that ends in the background gives
    // a notice and one of 8 does not. A declined run or one stopped by an exception gives none
    // either. The steady clock keeps the measure right if the system time is changed meanwhile.
    if (std::chrono::steady_clock::now() - started > m_noticeAfter && !inFront && stopped.empty() &&
        summary.end != RunEnd::Declined) {
        // The user went elsewhere during a long run: say that it is over, and how it went.
        const wxString title = report.cancelled() ? "Korvanto: the run was cancelled" : "Korvanto: the run is over";
        const wxString text = wxString::FromUTF8(report.CountsLine());
        if (m_noticeSink) {
            m_noticeSink(title, text);
        } else {
            wxNotificationMessage notice(title, text, this);
            notice.Show(wxNotificationMessage::Timeout_Auto);
        }
    }
    // A run ends in one of three ways here: an exception gets an error box and no summary, a
    // declined run says nothing, and anything else, a cancelled run included, gets the summary.
    if (!stopped.empty()) {
        wxMessageBox(wxString::Format("The conversion stopped: %s", stopped), kCaption, wxOK | wxICON_ERROR | wxCENTRE);
    } else if (summary.end != RunEnd::Declined) {
        ShowSummary(report, format, sources);
    }
    // A quit requested during the run was held back by m_converting; it is honoured now, after the
    // user has closed the summary.
    CloseIfEngineQuit();
}

void MyFrame::ShowSummary(const RunReport& report, kv::OutputFormat format, std::vector<std::filesystem::path> sources) {
    RunSummaryInfo info;
    info.kind = format;
    info.sources = std::move(sources);
    // Left empty when the results lie beside their sources, as there is no single folder to name.
    if (!SaveInSourceFolder()) info.saveFolder = SaveFolder();
    // A run without audio leaves the note in place, so it waits for the first run to which it
    // matters.
    if (kv::IsAudio(format) && !m_soundFontNote.empty()) {
        info.notes.push_back(m_soundFontNote);
        m_soundFontNote.clear();  // said once
    }
    RunSummaryDialog summary(this, report, info);
    summary.ShowModal();
}

bool MyFrame::StoredSoundFontMissing() const {
    const wxString& stored = SoundFont();
    // No stored SoundFont means the default search is wanted, so nothing is missing. With /a/x.sf2
    // stored and /b/y.sf2 in use the answer is true. The paths are compared as text.
    return !stored.empty() && stored.utf8_string() != m_converter.render().SoundFontPath();
}

void MyFrame::NoteMissingSoundFont() {
    // Without any SoundFont there is no audio at all; ExplainMissingSoundFont says so.
    if (!StoredSoundFontMissing() || !m_converter.SynthesizerReady()) return;
    m_soundFontNote = wxString::Format(
        "The SoundFont \"%s\" is missing or unusable, so \"%s\" was used instead. "
        "Choose SoundFont... in the File menu to pick another one.",
        SoundFont(), wxString::FromUTF8(m_converter.render().SoundFontPath()));
}

bool MyFrame::ExplainMissingSoundFont() {
    // False lets the caller go on. True means the user has been told and the caller must drop what
    // it was about to do.
    if (m_converter.SynthesizerReady()) return false;
    std::string text;
    if (StoredSoundFontMissing()) {
        const std::string stored = SoundFont().utf8_string();
        // The user's own choice failed, and the disk tells why: a file that is there could not be
        // loaded, one that is not there is reported as missing.
        text = SoundFontIssueText(wxFileExists(SoundFont()) ? SoundFontIssue::NotLoadable : SoundFontIssue::ChosenMissing,
                                  stored);
    } else {
        const RenderService& render = m_converter.render();
        text = SoundFontIssueText(render.Issue(), render.SoundFontPath());
        // Only this issue has a further reason of its own, which is added to the general text.
        if (render.Issue() == SoundFontIssue::NotStarted) text += " " + render.StartFailure();
    }
    wxMessageBox(wxString::FromUTF8(text), kCaption, wxOK | wxICON_INFORMATION | wxCENTRE);
    return true;
}

void MyFrame::OnFormatChoice(wxCommandEvent&) {
    // Read before the new choice is stored, because both refusals below go back to it.
    const int previous = ProcessType();
    const int selection = m_formatChoice->GetSelection();
    // Row 2 gives the stored number of the third table entry. A selection outside the table, such
    // as -1 for none, is passed on as it is, so the index is never out of range.
    const int chosen = selection >= 0 && std::size_t(selection) < kv::kOutputFormatTable.size()
                           ? kv::kOutputFormatTable[std::size_t(selection)].storedNumber
                           : selection;
    Store(SettingId::ProcessType, chosen);
    if (kv::NeedsLame(kv::FormatFromStoredNumber(chosen)) && !CurrentServiceFlags().mp3Available) {
        // The answer only decides whether the download page opens. The format goes back in either
        // case, since the library is still not there.
        if (wxMessageBox(kMp3NeedsLameQuestion, kCaption, wxYES_NO | wxICON_QUESTION) == wxYES)
            OpenUrl(Utf8(m_settings.Text(SettingId::LameDownloadUrl)));
        Store(SettingId::ProcessType, previous);
        SelectFormat(previous);
        return;
    }
    // Without a usable SoundFont an audio format is undone in the settings and in the box, so the
    // two keep showing the same format.
    if (kv::IsAudio(kv::FormatFromStoredNumber(chosen)) && ExplainMissingSoundFont()) {
        Store(SettingId::ProcessType, previous);
        SelectFormat(previous);
    }
}

void MyFrame::OnBrowse(wxCommandEvent&) {
    wxDirDialog dialog(this, wxString(), SaveFolder(), wxDD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return;
    // Stored first, because ShowSaveFolder takes its text from the settings.
    Store(SettingId::SaveFolder, dialog.GetPath());
    ShowSaveFolder();
}

}  // namespace kv
