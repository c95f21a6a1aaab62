// The main window, built for real and driven through its menus, tools and controls.
#include <sys/stat.h>

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/stockitem.h>

#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"

namespace frame_test {
namespace {

TEST_F(FrameTest, FirstStartShowsTheDefaultsWithoutAMessage) {
    DialogAnswers answers;  // nothing expected
    OpenFrame();
    EXPECT_EQ(m_frame->GetTitle(), "Korvanto");
    EXPECT_EQ(m_frame->GetMinSize(), wxSize(620, 400));
    EXPECT_EQ(m_frame->GetSize(), wxSize(620, 400));
    EXPECT_EQ(m_frame->GetPosition(), wxPoint(100, 100));
    EXPECT_EQ(m_frame->ProcessType(), 0);
    EXPECT_EQ(m_frame->FormatChoice()->GetValue(), "MIDI Format 0");
    EXPECT_EQ(m_frame->SaveFolderText()->GetLabel().utf8_string(), m_home.home().string());
    EXPECT_EQ(m_frame->DefaultOpenDir().utf8_string(), m_home.home().string());
    EXPECT_FALSE(m_frame->SaveInSourceBox()->GetValue());
    EXPECT_FALSE(m_frame->OverwriteBox()->GetValue());
    EXPECT_TRUE(m_frame->BrowseButton()->IsEnabled());
    EXPECT_TRUE(m_frame->GetIcon().IsOk());
    EXPECT_EQ(m_frame->GetIcon().GetWidth(), 32);
}

TEST_F(FrameTest, MenusHoldTheirItemsAndAccelerators) {
    OpenFrame();
    struct Item {
        int menu;
        int id;
        const char* text;
        int flags;
        int key;
    };
    const Item items[] = {
        {0, wxID_NEW, "New", wxACCEL_CTRL, 'N'},      {0, wxID_OPEN, "Open...", wxACCEL_CTRL, 'O'},
        {0, wxID_SAVE, "Save", wxACCEL_CTRL, 'S'},    {0, ID_CHOOSE_SOUNDFONT, "Choose SoundFont...", 0, 0},
        {0, wxID_EXIT, "Exit", wxACCEL_ALT, 'X'},     {1, wxID_CUT, "Cut", wxACCEL_CTRL, 'X'},
        {1, wxID_SELECTALL, "Select All", wxACCEL_CTRL, 'A'},
        {2, wxID_HELP, "Korvanto Help...", 0, 0},     {2, ID_VERSION_HISTORY, "Version History...", 0, 0},
        {2, ID_CHECK_UPDATES, "Check for Updates...", 0, 0}, {2, ID_WEBSITE, "Velmora Website...", 0, 0},
        {2, wxID_ABOUT, "About...", 0, 0},
    };
    wxMenuBar* bar = m_frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Edit");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");
    std::size_t position[3] = {0, 0, 0};
    for (const Item& item : items) {
        wxMenu* menu = bar->GetMenu(item.menu);
        ASSERT_LT(position[item.menu], menu->GetMenuItemCount());
        wxMenuItem* entry = menu->FindItemByPosition(position[item.menu]++);
        EXPECT_EQ(entry->GetId(), item.id) << item.text;
        EXPECT_EQ(entry->GetItemLabelText(), item.text);
        EXPECT_EQ(entry->GetKind(), wxITEM_NORMAL);
        // No help text of our own (the toolkit supplies its stock texts for stock items).
        if (!wxIsStockID(item.id)) {
            EXPECT_EQ(entry->GetHelp(), "");
        }
        std::unique_ptr<wxAcceleratorEntry> accel(entry->GetAccel());
        if (item.key == 0) {
            EXPECT_EQ(accel, nullptr) << item.text;
        } else {
            ASSERT_NE(accel, nullptr) << item.text;
            EXPECT_EQ(accel->GetFlags(), item.flags) << item.text;
            EXPECT_EQ(accel->GetKeyCode(), item.key) << item.text;
        }
    }
    for (int m = 0; m < 3; ++m) EXPECT_EQ(position[m], bar->GetMenu(m)->GetMenuItemCount());
}

TEST_F(FrameTest, ToolBarHasFiveToolsWithTheirImages) {
    OpenFrame();
    wxToolBar* bar = m_frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetId(), ID_TOOLBAR);
    const long style = bar->GetWindowStyleFlag();
    for (long flag : {long(wxTB_FLAT), long(wxTB_DOCKABLE), long(wxTB_TEXT), long(wxTB_HORIZONTAL)})
        EXPECT_TRUE(style & flag) << flag;
    struct Tool {
        int id;
        const char *label, *shortHelp, *longHelp;
    };
    const Tool tools[] = {{wxID_NEW, "New", "New", "New file list"},
                          {wxID_OPEN, "Add", "Add files", "Add files to the file list"},
                          {wxID_SAVE, "Convert", "Convert files", "Convert files"},
                          {wxID_CUT, "Cut", "Remove selected items", "Remove selected items"},
                          {wxID_SEPARATOR, "", "", ""},
                          {wxID_HELP, "Help", "Help", "Help"}};
    ASSERT_EQ(bar->GetToolsCount(), std::size(tools));
    EXPECT_EQ(bar->GetToolBitmapSize(), wxSize(32, 32));
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(int(i));
        if (tools[i].id == wxID_SEPARATOR) {
            EXPECT_TRUE(tool->IsSeparator());
            continue;
        }
        EXPECT_EQ(tool->GetId(), tools[i].id);
        EXPECT_EQ(tool->GetLabel(), tools[i].label);
        EXPECT_EQ(tool->GetShortHelp(), tools[i].shortHelp);
        EXPECT_EQ(tool->GetLongHelp(), tools[i].longHelp);
        EXPECT_EQ(tool->GetKind(), wxITEM_NORMAL);
        const wxBitmap image = tool->GetNormalBitmap();
        ASSERT_TRUE(image.IsOk()) << tools[i].label;
        EXPECT_EQ(image.GetSize(), wxSize(32, 32));
        // Drawn pictures, not the blank stand-in of a missing file.
        const wxImage pixels = image.ConvertToImage();
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) opaque += !pixels.HasAlpha() || pixels.GetAlpha(x, y) > 0;
        EXPECT_GT(opaque, 50) << tools[i].label;
    }
}

TEST_F(FrameTest, MissingToolImagesLeaveBlankToolsAndTheWindowOpens) {
    const fs::path empty = m_home.root() / "no-resources";
    fs::create_directories(empty);
    SetResourcesFolderOverride(empty.string());
    OpenFrame();
    SetResourcesFolderOverride(KV_BUILD_RESOURCES);
    wxToolBar* bar = m_frame->GetToolBar();
    EXPECT_EQ(bar->GetToolsCount(), 6u);
    const wxImage pixels = bar->FindById(wxID_NEW)->GetNormalBitmap().ConvertToImage();
    ASSERT_TRUE(pixels.HasAlpha());
    EXPECT_EQ(pixels.GetAlpha(16, 16), 0);
}

TEST_F(FrameTest, PanelControlsSitWhereTheyBelong) {
    OpenFrame();
    wxPanel* panel = m_frame->Panel();
    EXPECT_TRUE(panel->HasFlag(wxTAB_TRAVERSAL));
    struct Control {
        const char* label;
        int id;
        wxPoint at;
    };
    const Control controls[] = {{"&Output Format", wxID_STATIC, {440, 10}}, {"", ID_FORMAT_CHOICE, {450, 30}},
                                {"&Save Folder", wxID_STATIC, {20, 10}},    {"", wxID_ANY, {30, 30}},
                                {"Browse...", ID_BROWSE, {290, 29}},
                                {"Save files in source folder", ID_SAVE_IN_SOURCE, {30, 69}},
                                {"Overwrite existing files", ID_OVERWRITE, {240, 69}}};
    const wxWindowList& children = panel->GetChildren();
    ASSERT_EQ(children.size(), std::size(controls));
    std::size_t i = 0;
    for (wxWindow* child : children) {
        const Control& c = controls[i++];
        EXPECT_EQ(child->GetPosition(), c.at) << i;
        if (c.id != wxID_ANY) {
            EXPECT_EQ(child->GetId(), c.id) << i;
        }
        if (*c.label) {
            EXPECT_EQ(child->GetLabel(), c.label) << i;
        }
    }
    EXPECT_EQ(children[0]->GetSize(), wxSize(150, 85));
    EXPECT_EQ(children[2]->GetSize(), wxSize(400, 85));
    EXPECT_EQ(children[3]->GetSize(), wxSize(250, 32));
    EXPECT_EQ(m_frame->FormatChoice()->GetCount(), 4u);
    for (unsigned k = 0; k < 4; ++k) EXPECT_EQ(m_frame->FormatChoice()->GetString(k), kFormatNames[k]);
    EXPECT_TRUE(m_frame->FormatChoice()->HasFlag(wxCB_READONLY));
    EXPECT_TRUE(m_frame->SaveFolderText()->HasFlag(wxST_NO_AUTORESIZE));
}

TEST_F(FrameTest, FileListHasItsColumnsAndIdentifier) {
    OpenFrame();
    EXPECT_EQ(List()->GetId(), 1000);
    EXPECT_EQ(List()->GetParent(), m_frame.get());
    EXPECT_TRUE(List()->InReportView());
    ASSERT_EQ(List()->GetColumnCount(), 2);
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    List()->GetColumn(0, column);
    EXPECT_EQ(column.GetText(), "File");
    List()->GetColumn(1, column);
    EXPECT_EQ(column.GetText(), "Format");
    EXPECT_EQ(List()->GetColumnWidth(0), 500);
    EXPECT_EQ(List()->GetColumnWidth(1), 100);
    EXPECT_NE(List()->GetDropTarget(), nullptr);
}

TEST_F(FrameTest, LayoutFollowsEveryResize) {
    OpenFrame();
    for (const wxSize size : {wxSize(900, 700), wxSize(620, 400), wxSize(300, 200), wxSize(1200, 420)}) {
        m_frame->SetSize(size);
        Pump();
        const wxSize client = m_frame->GetClientSize();
        EXPECT_GE(m_frame->GetSize().x, 620);
        EXPECT_GE(m_frame->GetSize().y, 400);
        EXPECT_EQ(List()->GetRect(), wxRect(0, 0, client.x, client.y - 110)) << size.x << "x" << size.y;
        EXPECT_EQ(m_frame->Panel()->GetRect(), wxRect(0, client.y - 110, client.x, 100)) << size.x << "x" << size.y;
    }
}

TEST_F(FrameTest, NewAndCutEditTheList) {
    OpenFrame();
    ListSongs(5);
    ASSERT_EQ(List()->GetItemCount(), 5);
    const std::vector<std::string> before = Column(0);

    Menu(wxID_CUT);  // nothing selected: nothing changes
    EXPECT_EQ(Column(0), before);

    Select({1, 2, 4});  // 1 and 2 are neighbours
    Menu(wxID_CUT);
    EXPECT_EQ(Column(0), (std::vector<std::string>{before[0], before[3]}));

    Select({0});
    Tool(wxID_CUT);  // the tool does what the menu item does
    EXPECT_EQ(Column(0), (std::vector<std::string>{before[3]}));

    Tool(wxID_NEW);
    EXPECT_EQ(List()->GetItemCount(), 0);
    Menu(wxID_NEW);  // an empty list stays empty
    EXPECT_EQ(List()->GetItemCount(), 0);
}

TEST_F(FrameTest, DeleteKeyRemovesTheSelectedEntriesAndOtherKeysPassOn) {
    OpenFrame();
    const std::vector<std::string> names = ListSongs(4);
    auto key = [this](int code) {
        wxListEvent event(wxEVT_LIST_KEY_DOWN, List()->GetId());
        event.SetEventObject(List());
        event.m_code = code;
        return List()->GetEventHandler()->ProcessEvent(event);
    };
    EXPECT_TRUE(key(WXK_DELETE));  // none selected
    EXPECT_EQ(List()->GetItemCount(), 4);
    Select({0, 1, 3});
    EXPECT_TRUE(key(WXK_DELETE));
    EXPECT_EQ(Column(0), (std::vector<std::string>{names[2]}));
    EXPECT_FALSE(key(WXK_DOWN)) << "other keys get the control's own handling";
}

TEST_F(FrameTest, SelectAllSelectsEveryEntry) {
    OpenFrame();
    ListSongs(3);
    Menu(wxID_SELECTALL);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2}));
}

TEST_F(FrameTest, TypedNAndCAreConsumed) {
    OpenFrame();
    for (const int code : {int('N'), int('n'), int('C'), int('c'), int('m'), int('A'), int(WXK_SPACE)}) {
        wxKeyEvent event(wxEVT_CHAR);
        event.SetEventObject(List());
        event.m_keyCode = code;
        const bool consumed = List()->GetEventHandler()->ProcessEvent(event);
        const bool expected = code == 'N' || code == 'n' || code == 'C' || code == 'c';
        EXPECT_EQ(consumed, expected) << char(code);
    }
}

TEST_F(FrameTest, HeaderClicksSortByFormatFlippingEachTime) {
    OpenFrame();
    const fs::path dir = m_home.root() / "mixed";
    WriteBytes(dir / "a.mid", TwoChannelSong(1));
    WriteBytes(dir / "b.mid", TwoChannelSong(2));
    WriteBytes(dir / "c.mid", TwoChannelSong(0));
    WriteBytes(dir / "d.mid", TwoChannelSong(1));
    Drop({(dir / "a.mid").string(), (dir / "b.mid").string(), (dir / "c.mid").string(), (dir / "d.mid").string()});
    ASSERT_EQ(Column(1), (std::vector<std::string>{"1", "2", "0", "1"}));
    for (int click = 0, column = 1; click < 4; ++click, column = 1 - column) {
        const int before = FileListSortDirection();
        wxListEvent event(wxEVT_LIST_COL_CLICK, List()->GetId());
        event.SetEventObject(List());
        event.m_col = column;
        List()->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(FileListSortDirection(), -before);
        // Direction -1 sorts ascending (the first click of the process), 1 descending.
        const std::vector<std::string> expected = FileListSortDirection() == -1
                                                      ? std::vector<std::string>{"0", "1", "1", "2"}
                                                      : std::vector<std::string>{"2", "1", "1", "0"};
        EXPECT_EQ(Column(1), expected) << "click " << click;
        for (int i = 0; i < List()->GetItemCount(); ++i)
            EXPECT_EQ(List()->GetItemData(i), std::stol(Column(1)[i])) << "item data travel with their rows";
    }
}

TEST_F(FrameTest, ConvertWithAnEmptyListDoesNothing) {
    OpenFrame();
    DialogAnswers answers;  // nothing expected
    Menu(wxID_SAVE);
    Tool(wxID_SAVE);
    EXPECT_TRUE(answers.shown().empty());
}

TEST_F(FrameTest, ExitClosesAndSavesTheGeometry) {
    OpenFrame();
    m_frame->SetSize(150, 120, 800, 500);
    Pump();
    Menu(wxID_EXIT);
    Pump();
    EXPECT_FALSE(m_frame);
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("WindowXPos=150\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowYPos=120\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowWidth=800\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowHeight=500\n"), std::string::npos) << saved;
}

TEST_F(FrameTest, ClosingAnUnmovedWindowSavesItsGeometryToo) {
    OpenFrame();
    CloseFrame();
    const std::string saved = SavedSettings();
    for (const char* line : {"WindowXPos=100\n", "WindowYPos=100\n", "WindowWidth=620\n", "WindowHeight=400\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
}

TEST_F(FrameTest, StoredGeometryOffTheScreenIsUsedUnchanged) {
    WriteSettings("WindowXPos=5000\nWindowYPos=-3000\nWindowWidth=700\nWindowHeight=450\n");
    OpenFrame();
    EXPECT_EQ(m_frame->GetPosition(), wxPoint(5000, -3000));
    EXPECT_EQ(m_frame->GetSize(), wxSize(700, 450));
}

TEST_F(FrameTest, AbsurdStoredSizesAreHeldWithinWhatTheScreenCanTake) {
    WriteSettings("WindowXPos=2000000000\nWindowYPos=-2000000000\nWindowWidth=2000000000\nWindowHeight=-5\n");
    OpenFrame();
    EXPECT_LE(m_frame->GetSize().x, 16000);
    EXPECT_EQ(m_frame->GetSize().y, 400);
    EXPECT_LE(std::abs(m_frame->GetPosition().x), 30000);
}

}  // namespace
}  // namespace frame_test
