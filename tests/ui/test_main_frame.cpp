// The main window, built for real and driven through its menus, tools and controls.
#include <sys/stat.h>

#include <set>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/statbox.h>
#include <wx/stockitem.h>

#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"

using namespace kv;

namespace frame_test {
namespace {

// The position and size expected here are the ones ClosingAnUnmovedWindowSavesItsGeometryToo looks
// for in the settings file, so a change of default has to be made in both tests.
TEST_F(FrameTest, FirstStartShowsTheDefaultsWithoutAMessage) {
    DialogAnswers answers;  // nothing expected
    OpenFrame();
    EXPECT_EQ(m_frame->GetTitle(), "Korvanto");
    EXPECT_EQ(m_frame->GetMinSize(), wxSize(620, 400));
    EXPECT_EQ(m_frame->GetSize(), wxSize(620, 400));
    EXPECT_EQ(m_frame->GetPosition(), wxPoint(100, 100));
    // Type 0 and the first entry of the format choice belong together:
    // PanelControlsSitInTheirGroups checks that an entry's index is its stored number.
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

// Walks one table over all three menus. Rows of the same menu have to stand in the order the menu
// shows them, since each row is compared with the next position in its menu. A new menu item needs
// a row at its own place, and a separator would fail the checks because it takes up a position as
// well.
TEST_F(FrameTest, MenusSayWhatTheyDoWithTheirKeys) {
    OpenFrame();
    struct Key {
        int flags;
        int code;
    };
    struct Item {
        int menu;
        int id;
        const char* text;
        std::vector<Key> keys;  // the shown one first, then the extra ones
    };
    const Item items[] = {
        {0, wxID_NEW, "New", {{wxACCEL_CTRL, 'N'}}},
        {0, wxID_OPEN, "Add Files...", {{wxACCEL_CTRL, 'O'}}},
        {0, ID_ADD_FOLDER, "Add Folder...", {}},
        {0, ID_PLAY, "Play Selected Song", {}},
        {0, wxID_SAVE, "Convert", {{wxACCEL_CTRL, 'S'}, {wxACCEL_CTRL, WXK_RETURN}}},
        {0, ID_AUDIO_SETTINGS, "Audio Settings...", {}},
        {0, ID_CHOOSE_SOUNDFONT, "Choose SoundFont...", {}},
        {0, wxID_EXIT, "Quit", {{wxACCEL_CTRL, 'Q'}, {wxACCEL_ALT, 'X'}}},
        {1, wxID_CUT, "Remove from List", {{wxACCEL_NORMAL, WXK_DELETE}, {wxACCEL_CTRL, 'X'}}},
        {1, wxID_SELECTALL, "Select All", {{wxACCEL_CTRL, 'A'}}},
        {2, wxID_HELP, "Korvanto Help...", {}},
        {2, ID_VERSION_HISTORY, "Version History...", {}},
        {2, ID_CHECK_UPDATES, "Check for Updates...", {}},
        {2, ID_WEBSITE, "Velmora Website...", {}},
        {2, wxID_ABOUT, "About...", {}},
    };
    wxMenuBar* bar = m_frame->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 3u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Edit");
    EXPECT_EQ(bar->GetMenuLabel(2), "&Help");
    std::size_t position[3] = {0, 0, 0};
    std::set<wxUniChar> mnemonics[3];
    for (const Item& item : items) {
        wxMenu* menu = bar->GetMenu(item.menu);
        // Has to stop the test here: past the last position there is no entry to look at, and the
        // lines below use the pointer at once.
        ASSERT_LT(position[item.menu], menu->GetMenuItemCount());
        wxMenuItem* entry = menu->FindItemByPosition(position[item.menu]++);
        EXPECT_EQ(entry->GetId(), item.id) << item.text;
        EXPECT_EQ(entry->GetItemLabelText(), item.text);
        EXPECT_EQ(entry->GetKind(), wxITEM_NORMAL);
        // No help text of our own (the toolkit supplies its stock texts for stock items).
        if (!wxIsStockID(item.id)) {
            EXPECT_EQ(entry->GetHelp(), "");
        }
        // The full label still holds the ampersand and, after a tab, the key text. A label like
        // "&New\tCtrl+N" is cut to "&New", so the search finds the ampersand at 0 and the mnemonic
        // is the letter after it.
        const wxString label = entry->GetItemLabel().BeforeFirst('\t');
        const int amp = label.Find('&');
        ASSERT_NE(amp, wxNOT_FOUND) << item.text << " has a mnemonic";
        // The insert reports false when the letter is already in this menu's set. Upper-casing
        // first makes "&s" and "&S" count as the same mnemonic, while the same letter in two
        // different menus is allowed.
        EXPECT_TRUE(mnemonics[item.menu].insert(wxToupper(label[amp + 1])).second)
            << item.text << ": its mnemonic is taken in the same menu";
        std::vector<Key> keys;
        // GetAccel hands over a new object that the caller has to delete, or null when the item
        // has no key. The extra keys come from a separate list, so Convert yields Ctrl+S first and
        // Ctrl+Return second, the order used in the table.
        std::unique_ptr<wxAcceleratorEntry> accel(entry->GetAccel());
        if (accel) keys.push_back({accel->GetFlags(), accel->GetKeyCode()});
        for (const wxAcceleratorEntry& extra : entry->GetExtraAccels()) keys.push_back({extra.GetFlags(), extra.GetKeyCode()});
        // The loop below indexes both lists with the same counter, so differing lengths have to
        // end the test first.
        ASSERT_EQ(keys.size(), item.keys.size()) << item.text;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(keys[k].flags, item.keys[k].flags) << item.text << " key " << k;
            EXPECT_EQ(keys[k].code, item.keys[k].code) << item.text << " key " << k;
        }
    }
    // The loop above only proves that the table's rows are present. Comparing the counters with
    // the menu sizes also catches an item added after the last row.
    for (int m = 0; m < 3; ++m) EXPECT_EQ(position[m], bar->GetMenu(m)->GetMenuItemCount());
}

// The bar counts the separator as a tool, so the table has seven rows for six tools.
// MissingToolImagesLeaveBlankToolsAndTheWindowOpens expects the same seven, so adding a tool means
// changing both tests.
TEST_F(FrameTest, ToolBarHasSixToolsWithTheirImages) {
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
                          {wxID_CUT, "Remove", "Remove selected items", "Remove selected items"},
                          {ID_PLAY, "Play", "Play the selected song", "Play the selected song (Space)"},
                          {wxID_SEPARATOR, "", "", ""},
                          {wxID_HELP, "Help", "Help", "Help"}};
    ASSERT_EQ(bar->GetToolsCount(), std::size(tools));
    EXPECT_EQ(bar->GetToolBitmapSize(), wxSize(32, 32));
    for (std::size_t i = 0; i < std::size(tools); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(int(i));
        // A separator has no label, help or picture to compare, so only its kind is checked.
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
        // Drawn pictures, not the blank stand-in of a missing file, at both sizes.
        for (const int px : {32, 64}) {
            const wxBitmap drawn = tool->GetNormalBitmapBundle().GetBitmap(wxSize(px, px));
            ASSERT_EQ(drawn.GetSize(), wxSize(px, px)) << tools[i].label;
            const wxImage pixels = drawn.ConvertToImage();
            // Counts the pixels that show at all. An image without an alpha channel counts as
            // fully opaque, which keeps GetAlpha from being called on it.
            int opaque = 0;
            for (int y = 0; y < px; ++y)
                for (int x = 0; x < px; ++x) opaque += !pixels.HasAlpha() || pixels.GetAlpha(x, y) > 0;
            // The threshold grows with the area, in whole numbers from left to right: at 32 it is
            // 50 of 1024 pixels, and at 64 it is 50 * 64 / 32 = 100, then 100 * 64 / 32 = 200 of
            // 4096.
            EXPECT_GT(opaque, 50 * px / 32 * px / 32) << tools[i].label << " at " << px;
            if (px == 64) {
                // Drawn for the size, not the small one scaled up: a scaled-up 32 pixel image has
                // every pixel twice over in both directions.
                int differing = 0;
                // Steps through the top left pixel of each 2 by 2 block, 1024 blocks in all, and
                // compares it with its neighbours in the block. A doubled image would give 0
                // differing blocks. The largest index read is 62 + 1 = 63, still inside the image.
                for (int y = 0; y < px; y += 2)
                    for (int x = 0; x < px; x += 2)
                        differing += pixels.GetRed(x, y) != pixels.GetRed(x + 1, y) ||
                                     pixels.GetAlpha(x, y) != pixels.GetAlpha(x + 1, y + 1);
                EXPECT_GT(differing, 20) << tools[i].label;
            }
        }
    }
}

TEST_F(FrameTest, MissingToolImagesLeaveBlankToolsAndTheWindowOpens) {
    const fs::path empty = m_home.root() / "no-resources";
    fs::create_directories(empty);
    // Has to come before OpenFrame, so that the window is built while the folder without pictures
    // is in force.
    SetResourcesFolderOverride(empty.string());
    OpenFrame();
    // Put back before the first check, because a failing ASSERT leaves the function at once and
    // the empty folder would then stay set for the tests that follow.
    SetResourcesFolderOverride(KV_BUILD_RESOURCES);
    wxToolBar* bar = m_frame->GetToolBar();
    EXPECT_EQ(bar->GetToolsCount(), 7u);
    const wxImage pixels = bar->FindById(wxID_NEW)->GetNormalBitmap().ConvertToImage();
    ASSERT_TRUE(pixels.HasAlpha());
    // The middle pixel of the 32 by 32 picture is fully transparent, so the tool is blank there
    // and not filled with a colour. The alpha channel has to exist before it can be read, hence
    // the ASSERT above.
    EXPECT_EQ(pixels.GetAlpha(16, 16), 0);
}

// Whether one window lies wholly inside another, on the screen.
bool Inside(wxWindow* inner, wxWindow* outer) {
    // Screen coordinates make the two rectangles comparable whatever the parents are, since
    // GetRect is relative to each window's own parent. Touching edges still count as inside.
    return outer->GetScreenRect().Contains(inner->GetScreenRect());
}

TEST_F(FrameTest, PanelControlsSitInTheirGroups) {
    OpenFrame();
    wxPanel* panel = m_frame->Panel();
    EXPECT_TRUE(panel->HasFlag(wxTAB_TRAVERSAL));
    std::vector<wxStaticBox*> boxes;
    for (wxWindow* child : panel->GetChildren())
        if (auto* box = dynamic_cast<wxStaticBox*>(child)) boxes.push_back(box);
    ASSERT_EQ(boxes.size(), 2u);
    // The boxes are told apart by label, so the order in which the panel created them doesn't
    // matter. If neither carries the folder label, boxes[1] is taken and the label check below
    // fails.
    wxStaticBox* folder = boxes[0]->GetLabel() == "&Save Folder" ? boxes[0] : boxes[1];
    wxStaticBox* format = folder == boxes[0] ? boxes[1] : boxes[0];
    EXPECT_EQ(folder->GetLabel(), "&Save Folder");
    EXPECT_EQ(format->GetLabel(), "&Output Format");
    for (wxWindow* control : std::initializer_list<wxWindow*>{m_frame->SaveFolderText(), m_frame->BrowseButton(),
                                                              m_frame->SaveInSourceBox(), m_frame->OverwriteBox()})
        EXPECT_TRUE(Inside(control, folder)) << control->GetLabel();
    EXPECT_TRUE(Inside(m_frame->FormatChoice(), format));
    // GetRight is the last column inside the box, so a strict "less than" means that the two
    // groups share no column.
    EXPECT_LT(folder->GetScreenRect().GetRight(), format->GetScreenRect().GetLeft()) << "folder left, format right";
    EXPECT_EQ(m_frame->BrowseButton()->GetLabel(), "Browse...");
    EXPECT_EQ(m_frame->SaveInSourceBox()->GetLabel(), "Save files in source folder");
    EXPECT_EQ(m_frame->OverwriteBox()->GetLabel(), "Overwrite existing files");
    EXPECT_EQ(m_frame->FormatChoice()->GetId(), ID_FORMAT_CHOICE);
    EXPECT_EQ(m_frame->BrowseButton()->GetId(), ID_BROWSE);
    ASSERT_EQ(m_frame->FormatChoice()->GetCount(), 8u);
    const char* const names[] = {"MIDI Format 0", "MIDI Format 1", "AIFF",       "MP3",
                                 "WAV",           "FLAC",          "Ogg Vorbis", "Opus"};
    for (unsigned k = 0; k < 8; ++k) {
        EXPECT_EQ(m_frame->FormatChoice()->GetString(k), names[k]);
        // Ties the order of the choice to the numbers kept in the settings: index 5, for example,
        // has to be both the sixth entry and the stored number of FLAC. Reordering the entries
        // alone would make an old settings file select another format.
        EXPECT_EQ(names[k], kv::DisplayName(kv::FormatFromStoredNumber(int(k)))) << "choice index = stored number";
    }
    EXPECT_TRUE(m_frame->FormatChoice()->HasFlag(wxCB_READONLY));
    // A long path is shortened in the middle and doesn't resize the control. That is why this text
    // is left out of the size check below, which wants room for the whole label.
    EXPECT_TRUE(m_frame->SaveFolderText()->HasFlag(wxST_NO_AUTORESIZE));
    EXPECT_TRUE(m_frame->SaveFolderText()->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    // Every control gets at least the room it asks for: no label is cut.
    for (wxWindow* control : std::initializer_list<wxWindow*>{m_frame->BrowseButton(), m_frame->SaveInSourceBox(),
                                                              m_frame->OverwriteBox(), m_frame->FormatChoice()}) {
        EXPECT_GE(control->GetSize().x, control->GetBestSize().x) << control->GetLabel();
        EXPECT_GE(control->GetSize().y, control->GetBestSize().y) << control->GetLabel();
    }
}

TEST_F(FrameTest, FileListHasItsColumnsAndIdentifier) {
    OpenFrame();
    EXPECT_EQ(List()->GetId(), 1000);
    EXPECT_EQ(List()->GetParent(), m_frame.get());
    EXPECT_TRUE(List()->InReportView());
    ASSERT_EQ(List()->GetColumnCount(), 2);
    wxListItem column;
    // The mask tells GetColumn which fields to fill in. Without it the text would not be fetched.
    column.SetMask(wxLIST_MASK_TEXT);
    List()->GetColumn(0, column);
    EXPECT_EQ(column.GetText(), "File");
    List()->GetColumn(1, column);
    EXPECT_EQ(column.GetText(), "Format");
    EXPECT_EQ(List()->GetColumnWidth(1), 100);
    // The Format column is fixed at 100, so the File column gets the rest: a client width of 600
    // would give it 500. LayoutFollowsEveryResize repeats this sum after each new size.
    EXPECT_EQ(List()->GetColumnWidth(0) + List()->GetColumnWidth(1), List()->GetClientSize().x)
        << "the File column takes the spare width";
    EXPECT_NE(List()->GetDropTarget(), nullptr);
}

TEST_F(FrameTest, LayoutFollowsEveryResize) {
    OpenFrame();
    // 300 by 200 lies below the minimum, so the window has to stay at 620 by 400 or more. The
    // checks therefore measure against the client size the window really got, not the size asked
    // for.
    for (const wxSize size : {wxSize(900, 700), wxSize(620, 400), wxSize(300, 200), wxSize(1200, 420)}) {
        m_frame->SetSize(size);
        // Lets the size events run, so that the rectangles read below are those of the new layout.
        Pump();
        const wxSize client = m_frame->GetClientSize();
        EXPECT_GE(m_frame->GetSize().x, 620);
        EXPECT_GE(m_frame->GetSize().y, 400);
        const wxRect list = List()->GetRect();
        const wxRect panel = m_frame->Panel()->GetRect();
        SCOPED_TRACE(std::to_string(size.x) + "x" + std::to_string(size.y));
        EXPECT_EQ(list.GetPosition(), wxPoint(0, 0));
        EXPECT_EQ(list.width, client.x);
        EXPECT_EQ(panel.x, 0);
        EXPECT_EQ(panel.width, client.x) << "the panel follows the window's width";
        // GetBottom is the last row inside the rectangle, hence the + 1 here and the - 1 below: a
        // list of height 300 at 0 ends at row 299 and the panel starts at 300.
        EXPECT_EQ(panel.y, list.GetBottom() + 1) << "the panel lies right below the list";
        EXPECT_EQ(panel.GetBottom(), client.y - 1) << "and reaches the bottom";
        EXPECT_EQ(panel.height, m_frame->Panel()->GetBestSize().y) << "as high as its controls need";
        EXPECT_EQ(List()->GetColumnWidth(0) + List()->GetColumnWidth(1), List()->GetClientSize().x);
    }
}

TEST_F(FrameTest, NewAndCutEditTheList) {
    OpenFrame();
    ListSongs(5);
    ASSERT_EQ(List()->GetItemCount(), 5);
    const std::vector<std::string> before = Column(0);

    Menu(wxID_CUT);  // nothing selected: nothing changes
    EXPECT_EQ(Column(0), before);

    // Removing a row moves the later ones up: once row 1 is gone, the old row 2 is row 1.
    // Neighbours plus a separate row show whether the removal copes with that, and rows 0 and 3 of
    // the five have to remain.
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
    // Sends the list's key event directly, without a real key press. The result tells whether a
    // handler kept the event: it is false when none took it or when the handler called Skip.
    auto key = [this](int code) {
        wxListEvent event(wxEVT_LIST_KEY_DOWN, List()->GetId());
        event.SetEventObject(List());
        event.m_code = code;
        return List()->GetEventHandler()->ProcessEvent(event);
    };
    // Delete is consumed even with nothing selected, and the list stays as it is.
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
    // Space plays the selected song (see the play test).
    for (const int code : {int('N'), int('n'), int('C'), int('c'), int('m'), int('A')}) {
        wxKeyEvent event(wxEVT_CHAR);
        event.SetEventObject(List());
        event.m_keyCode = code;
        const bool consumed = List()->GetEventHandler()->ProcessEvent(event);
        // N and C are held back from the control in either letter case, while 'm' and 'A' have to
        // pass on to it.
        const bool expected = code == 'N' || code == 'n' || code == 'C' || code == 'c';
        EXPECT_EQ(consumed, expected) << char(code);
    }
}

TEST_F(FrameTest, HeaderClicksSortByTheirColumnEachClickFlippingTheOrder) {
    OpenFrame();
    const fs::path dir = m_home.root() / "mixed";
    const std::string a = (dir / "a.mid").string(), b = (dir / "B.mid").string(), c = (dir / "c.mid").string(),
                      d = (dir / "d.mid").string();
    // The argument becomes the number shown in the Format column. Two songs share format 1 so that
    // the order of equal formats can be checked too.
    WriteBytes(a, TwoChannelSong(1));
    WriteBytes(b, TwoChannelSong(2));
    WriteBytes(c, TwoChannelSong(0));
    WriteBytes(d, TwoChannelSong(1));
    // Dropped out of order on purpose, so that the first click has something to sort. The capital
    // B matters as well: a plain byte comparison would put B.mid before a.mid.
    Drop({d, b, c, a});
    Select({1});  // B.mid
    ASSERT_EQ(Column(1), (std::vector<std::string>{"1", "2", "0", "1"}));
    struct Click {
        int column;
        std::vector<std::string> paths;
        bool ascending;
    };
    // The rows can't be reordered, since each click starts from the column and direction the one
    // before it left behind. Descending is the exact reverse of ascending, ties included: a and d,
    // both format 1, come out as d, a.
    const Click clicks[] = {
        {0, {a, b, c, d}, true},   // by path, letter case aside
        {0, {d, c, b, a}, false},  // the same column again: reversed
        {1, {c, a, d, b}, true},   // by format, equal formats in path order
        {1, {b, d, a, c}, false},
        {0, {a, b, c, d}, true},   // another column starts ascending
    };
    for (const Click& click : clicks) {
        // The event carries only the column. The direction comes from what the list remembers of
        // the last click.
        wxListEvent event(wxEVT_LIST_COL_CLICK, List()->GetId());
        event.SetEventObject(List());
        event.m_col = click.column;
        List()->GetEventHandler()->ProcessEvent(event);
        EXPECT_EQ(Column(0), click.paths) << "column " << click.column;
        EXPECT_EQ(List()->SortColumn(), click.column);
        EXPECT_EQ(List()->SortAscending(), click.ascending);
        EXPECT_EQ(List()->GetSortIndicator(), click.column) << "the header shows the arrow";
        EXPECT_EQ(List()->IsAscendingSortIndicator(), click.ascending);
        for (int i = 0; i < List()->GetItemCount(); ++i) {
            // The item data hold the same number as the Format column, so a sort that moved only
            // the texts would show up here.
            EXPECT_EQ(List()->GetItemData(i), std::stol(Column(1)[i])) << "item data travel with their rows";
            // B.mid was selected before the first click and nothing selects again, so after each
            // sort its row, and no other, has to be the selected one.
            EXPECT_EQ(List()->GetItemState(i, wxLIST_STATE_SELECTED) != 0, Column(0)[i] == b)
                << "the selection travels too";
        }
    }
}

TEST_F(FrameTest, ConvertWithAnEmptyListDoesNothing) {
    OpenFrame();
    DialogAnswers answers;  // nothing expected
    // The menu item and the tool are both tried, and neither may bring up a dialog, not even a
    // summary of zero files.
    Menu(wxID_SAVE);
    Tool(wxID_SAVE);
    EXPECT_TRUE(answers.shown().empty());
}

TEST_F(FrameTest, ExitClosesAndSavesTheGeometry) {
    OpenFrame();
    // All four values differ from the defaults, so a file that merely holds the starting geometry
    // can't pass.
    m_frame->SetSize(150, 120, 800, 500);
    Pump();
    Menu(wxID_EXIT);
    // Closing only schedules the window's destruction. The pending work has to run before m_frame
    // reads as null and the settings are looked at.
    Pump();
    EXPECT_FALSE(m_frame);
    const std::string saved = SavedSettings();
    // The line end belongs to the search text: without it, WindowXPos=1500 would match too.
    EXPECT_NE(saved.find("WindowXPos=150\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowYPos=120\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowWidth=800\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("WindowHeight=500\n"), std::string::npos) << saved;
}

TEST_F(FrameTest, ClosingAnUnmovedWindowSavesItsGeometryToo) {
    OpenFrame();
    // No move or resize comes first, so the geometry has to be written on closing even though no
    // such change was made by the user.
    CloseFrame();
    const std::string saved = SavedSettings();
    for (const char* line : {"WindowXPos=100\n", "WindowYPos=100\n", "WindowWidth=620\n", "WindowHeight=400\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
}

TEST_F(FrameTest, StoredGeometryOffTheScreenIsUsedUnchanged) {
    // The settings have to be written before OpenFrame, which restores the geometry from them. The
    // position is far outside an ordinary screen but within the 30000 limit checked in
    // AbsurdStoredSizesAreHeldWithinWhatTheScreenCanTake.
    WriteSettings("WindowXPos=5000\nWindowYPos=-3000\nWindowWidth=700\nWindowHeight=450\n");
    OpenFrame();
    EXPECT_EQ(m_frame->GetPosition(), wxPoint(5000, -3000));
    EXPECT_EQ(m_frame->GetSize(), wxSize(700, 450));
}

// A stored size larger than the screen would put the options out of reach: it is cut to the
// screen's room.
TEST_F(FrameTest, AStoredSizeLargerThanTheScreenIsFittedToIt) {
    WriteSettings("WindowXPos=0\nWindowYPos=0\nWindowWidth=3000\nWindowHeight=2500\n");
    OpenFrame();
    // The client area leaves out what the desktop reserves for panels. The u suffix picks the
    // constructor taking a display index, as a plain 0 could also be a null window pointer.
    const wxRect area = wxDisplay(0u).GetClientArea();
    EXPECT_LE(m_frame->GetSize().x, area.width);
    EXPECT_LE(m_frame->GetSize().y, area.height);
    // Fitting to the screen must not take the width below the window's minimum.
    EXPECT_GE(m_frame->GetSize().x, 620);
}

// Each choice is in the settings file as soon as it is made, not only after a clean quit.
TEST_F(FrameTest, SettingsAreSavedAsTheyChange) {
    OpenFrame();
    EXPECT_EQ(SavedSettings().find("OverwriteFiles=1"), std::string::npos);
    wxCheckBox* box = m_frame->OverwriteBox();
    box->SetValue(true);
    // SetValue changes the box without sending an event, so the click is built by hand. SetInt(1)
    // carries the checked state for a handler that asks the event and not the box.
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetInt(1);
    click.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(click);
    EXPECT_NE(SavedSettings().find("OverwriteFiles=1\n"), std::string::npos) << "while the window is open";
}

TEST_F(FrameTest, AbsurdStoredSizesAreHeldWithinWhatTheScreenCanTake) {
    // Each number fits a 32-bit int, but position plus width would be 4000000000, beyond its
    // maximum of 2147483647. The negative height has to end at the minimum of 400.
    WriteSettings("WindowXPos=2000000000\nWindowYPos=-2000000000\nWindowWidth=2000000000\nWindowHeight=-5\n");
    OpenFrame();
    EXPECT_LE(m_frame->GetSize().x, 16000);
    EXPECT_EQ(m_frame->GetSize().y, 400);
    EXPECT_LE(std::abs(m_frame->GetPosition().x), 30000);
}

}  // namespace
}  // namespace frame_test
