/*
 * Fills, sorts and empties the on-screen list of source files and hands their paths on. Paths come
 * in through AddEntries, which walks folders, has files probed by AddProbedFile, and ends with
 * either a new row or a refusal that ShowRefusedEntries can put in a note. The control holds the
 * shown text and the format number; m_files runs beside it with the real path and the kept folder,
 * tied to a row by index alone. So the delete handlers shrink m_files as rows go, sorting rewrites
 * both, and CatchUp rebuilds m_files from the shown text when the sizes differ.
 */
#include "ui/file_list.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "batch/batch_run.h"
#include "batch/run_steps.h"
#include "batch/source_tree.h"
#include "batch/run_report.h"
#include "batch/song_engine.h"
#include "ui/path_text.h"

namespace kv {

namespace {

constexpr int kFileColumn = 0;
constexpr int kFormatColumn = 1;
// A note longer than this names the first ones and counts the rest.
constexpr std::size_t kMostNamedInNote = 20;

// Everything that has to travel with a row when it is sorted, including the selection, because
// SortByColumn writes the rows back in place.
struct Row {
    wxString path;
    std::filesystem::path file;
    std::filesystem::path keptFolder;
    long format;
    bool selected;
};

// An unsupported format still counts as Added, so such a file gets a row. The default case splits
// what is left by the failure's cause.
ProbeOutcome OutcomeOf(const kv::SourceProbe& probe) {
    switch (probe.result) {
    case FileResult::Converted:
    case FileResult::UnsupportedFormat: return ProbeOutcome::Added;  // the run names the format
    case FileResult::SourceNotFound: return ProbeOutcome::Unresolvable;
    case FileResult::SourceUnreadable: return ProbeOutcome::Unreadable;
    default: return probe.failure.cause == FailureCause::NotAFile ? ProbeOutcome::NotAFile : ProbeOutcome::NotMidi;
    }
}

// Why a folder of an added tree could not be read, in the words of the run's summary.
wxString UnreadableFolderReason(int error) {
    FileOutcome refused;
    refused.result = FileResult::SourceUnreadable;
    refused.failure = Failure::FromErrno(error);
    return wxString::FromUTF8(ReasonText(refused));
}

}  // namespace

// The three list entries match by id, so the control has to be created with ID_FILE_LIST or Delete
// and column clicks never reach these handlers.
wxBEGIN_EVENT_TABLE(MyListCtrl, wxListCtrl)
    EVT_LIST_KEY_DOWN(ID_FILE_LIST, MyListCtrl::OnKeyDown)
    EVT_LIST_COL_CLICK(ID_FILE_LIST, MyListCtrl::OnColumnClick)
    EVT_LIST_ITEM_FOCUSED(ID_FILE_LIST, MyListCtrl::OnItemFocused)
    EVT_CHAR(MyListCtrl::OnChar)
    EVT_SIZE(MyListCtrl::OnSize)
wxEND_EVENT_TABLE()

MyListCtrl::MyListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style) {
    // The window takes ownership of the drop target, which holds only a bare pointer back to this
    // list.
    SetDropTarget(new myDropFile(this));
    Bind(wxEVT_LIST_DELETE_ITEM, &MyListCtrl::OnItemDeleted, this);
    Bind(wxEVT_LIST_DELETE_ALL_ITEMS, &MyListCtrl::OnAllDeleted, this);
    InsertColumn(kFileColumn, "File");
    InsertColumn(kFormatColumn, "Format");
    // The Format width has to be set before FitFileColumn, which subtracts it from the client
    // width.
    SetColumnWidth(kFormatColumn, FromDIP(kFormatColumnWidth));
    FitFileColumn();
    SetFocus();
}

MyListCtrl::~MyListCtrl() {
    // The base class deletes the rows after this object's members are gone.
    Unbind(wxEVT_LIST_DELETE_ITEM, &MyListCtrl::OnItemDeleted, this);
    Unbind(wxEVT_LIST_DELETE_ALL_ITEMS, &MyListCtrl::OnAllDeleted, this);
}

// With rows 3 and 4 selected, deleting 3 moves the old 4 up to 3, and the search that starts after
// 2 finds it. Deleting row 0 gives a start of -1, which searches from the top.
void MyListCtrl::RemoveSelected() {
    long item = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    while (item != -1) {
        DeleteItem(item);
        // The entry after the deleted one has moved into its place: look at it next.
        item = GetNextItem(item - 1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }
}

void MyListCtrl::SelectAll() {
    const int count = GetItemCount();
    for (int i = 0; i < count; ++i) SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

std::vector<std::wstring> MyListCtrl::SourcePaths() const {
    std::vector<std::wstring> paths;
    const int count = GetItemCount();
    paths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) paths.push_back(GetItemText(i, kFileColumn).ToStdWstring());
    return paths;
}

// Only the sizes are compared, so code that changes rows in place has to update m_files itself, as
// SortByColumn does. A rebuild takes the paths from the shown text and leaves the kept folder of
// every row empty.
void MyListCtrl::CatchUp() {
    if (m_files.size() == std::size_t(GetItemCount())) return;
    m_files.clear();
    for (const std::wstring& shown : SourcePaths()) m_files.push_back({PathFromToolkit(shown), {}});
}

std::vector<std::filesystem::path> MyListCtrl::SourceFiles() const {
    std::vector<std::filesystem::path> files;
    // This method is const and cannot call CatchUp, so on a mismatch it derives the paths from the
    // shown text without storing them.
    if (m_files.size() != std::size_t(GetItemCount())) {
        for (const std::wstring& shown : SourcePaths()) files.push_back(PathFromToolkit(shown));
        return files;
    }
    for (const Listed& listed : m_files) files.push_back(listed.file);
    return files;
}

// The result has one element per row even when m_files is out of step; all of them are then empty.
std::vector<std::filesystem::path> MyListCtrl::KeptFolders() const {
    std::vector<std::filesystem::path> folders(static_cast<std::size_t>(GetItemCount()));
    if (m_files.size() == folders.size())
        for (std::size_t i = 0; i < folders.size(); ++i) folders[i] = m_files[i].keptFolder;
    return folders;
}

void MyListCtrl::AppendFile(const std::filesystem::path& file, long format, const std::filesystem::path& keptFolder) {
    // Has to come before InsertItem: the new row would make the sizes differ, and the rebuild
    // would lose the kept folders of the rows already listed.
    CatchUp();
    const long n = GetItemCount();
    const long item = InsertItem(n, PathText(file));
    m_files.push_back({file, keptFolder});
    // The number kept as item data is what sorting compares; the column text is only for show.
    SetItemData(item, format);
    SetItem(n, kFormatColumn, wxString::Format("%d", static_cast<int>(format)));
}

void MyListCtrl::OnItemDeleted(wxListEvent& event) {
    event.Skip();
    const auto index = std::size_t(event.GetIndex());
    // A row that m_files does not reach yet has nothing to erase.
    if (index < m_files.size()) m_files.erase(m_files.begin() + std::ptrdiff_t(index));
}

void MyListCtrl::OnAllDeleted(wxListEvent& event) {
    event.Skip();
    m_files.clear();
}

// With formats 1, 0, 1 for a, b, c, the first click on Format gives b, a, c and the second gives
// c, a, b: swapping the arguments reverses the path order inside equal formats too.
void MyListCtrl::SortByColumn(int column) {
    m_sortAscending = column == m_sortColumn ? !m_sortAscending : true;
    m_sortColumn = column;
    std::vector<Row> rows;
    const int count = GetItemCount();
    rows.reserve(std::size_t(count));
    // The loop below indexes m_files by row, so it needs one entry for each row first.
    CatchUp();
    for (int i = 0; i < count; ++i)
        rows.push_back({GetItemText(i, kFileColumn), m_files[std::size_t(i)].file, m_files[std::size_t(i)].keptFolder,
                        long(GetItemData(i)),
                        (GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) != 0});
    // Paths as a file manager orders them; equal formats keep path order.
    auto byPath = [](const Row& a, const Row& b) {
        // Names that differ only in case fall through to the exact comparison, which gives them a
        // fixed order.
        const int folded = a.path.CmpNoCase(b.path);
        return folded != 0 ? folded < 0 : a.path.Cmp(b.path) < 0;
    };
    auto before = [&](const Row& a, const Row& b) {
        if (column == kFormatColumn && a.format != b.format) return a.format < b.format;
        return byPath(a, b);
    };
    if (m_sortAscending) std::stable_sort(rows.begin(), rows.end(), before);
    else std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return before(b, a); });
    m_files.clear();
    for (int i = 0; i < count; ++i) {
        const Row& row = rows[std::size_t(i)];
        m_files.push_back({row.file, row.keptFolder});
        SetItemText(i, row.path);
        SetItem(i, kFormatColumn, wxString::Format("%d", int(row.format)));
        SetItemData(i, row.format);
        // The mask covers the selection alone, so it follows the file while the keyboard focus
        // stays at its row number.
        SetItemState(i, row.selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    }
    ShowSortIndicator(column, m_sortAscending);
}

void MyListCtrl::OnKeyDown(wxListEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE) {
        RemoveSelected();
        return;
    }
    event.Skip();
}

void MyListCtrl::OnColumnClick(wxListEvent& event) {
    // SortByColumn would sort by path for any column but Format, so other numbers are stopped
    // here.
    if (event.GetColumn() == kFileColumn || event.GetColumn() == kFormatColumn) SortByColumn(event.GetColumn());
}

void MyListCtrl::OnItemFocused(wxListEvent& event) { event.Skip(); }

void MyListCtrl::OnChar(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
    case WXK_SPACE: {
        // Play or stop the selected song, as the Play tool does.
        wxCommandEvent play(wxEVT_MENU, kPlayCommand);
        play.SetEventObject(this);
        // The event goes straight to the top-level window and is handled before this call returns.
        if (wxWindow* top = wxGetTopLevelParent(this)) top->GetEventHandler()->ProcessEvent(play);
        return;
    }
    case 'N':
    case 'n':
    case 'C':
    case 'c':
        return;  // consumed
    default:
        event.Skip();
    }
}

void MyListCtrl::OnSize(wxSizeEvent& event) {
    // Skipping lets the control do its own layout for the new size as well.
    event.Skip();
    FitFileColumn();
}

void MyListCtrl::FitFileColumn() {
    const int spare = GetClientSize().x - GetColumnWidth(kFormatColumn);
    // At 100% scaling with a Format column of 100, a client width of 500 gives File 400; a width
    // of 150 leaves 50, which is raised to 100.
    SetColumnWidth(kFileColumn, std::max(FromDIP(kFormatColumnWidth), spare));
}

bool myDropFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) {
    const std::vector<RefusedEntry> refused = AddEntries(m_list, filenames, AddMode::GoOn, true);
    ShowRefusedEntries(wxGetTopLevelParent(m_list), refused);
    return true;
}

// Lists the file without probing it, so the caller vouches for the format; the kept folder stays
// empty.
void AddFileEntry(MyListCtrl* list, const std::filesystem::path& path, long format) { list->AppendFile(path, format); }

// *reason is written only on refusal and keeps its old value when the file is added.
ProbeOutcome AddProbedFile(MyListCtrl* list, const std::filesystem::path& path, wxString* reason,
                           const std::filesystem::path& keptFolder) {
    const kv::SourceProbe probe = kv::ProbeSource(path);
    const ProbeOutcome outcome = OutcomeOf(probe);
    if (outcome == ProbeOutcome::Added) {
        list->AppendFile(path, probe.format, keptFolder);
    } else if (reason) {
        FileOutcome refused;
        refused.result = probe.result;
        refused.failure = probe.failure;
        *reason = wxString::FromUTF8(ReasonText(refused));
    }
    return outcome;
}

std::vector<RefusedEntry> AddEntries(MyListCtrl* list, const std::vector<std::filesystem::path>& paths, AddMode mode,
                                     bool onlyMidiNames) {
    std::vector<RefusedEntry> refused;
    auto offer = [&](const std::filesystem::path& path, const std::filesystem::path& keptFolder = {}) {
        wxString reason;
        const ProbeOutcome outcome = AddProbedFile(list, path, &reason, keptFolder);
        if (outcome != ProbeOutcome::Added) refused.push_back({PathText(path), reason});
        return outcome;
    };
    // Painting is held until the matching Thaw; the continue and break statements below stay
    // inside the loop, so they still lead to it.
    list->Freeze();
    for (const std::filesystem::path& path : paths) {
        std::error_code error;
        // With an error code the test returns false for a missing path instead of throwing, and
        // the path goes on to the probe as a file would.
        if (std::filesystem::is_directory(path, error)) {
            // Where each file lies inside the folder: its result keeps that place. A folder of
            // the tree that cannot be read is named with the reason, as the command line names it.
            for (const SourceTreeEntry& entry : WalkSourceTree(path)) {
                if (entry.error != 0) {
                    refused.push_back({PathText(entry.path), UnreadableFolderReason(entry.error)});
                    continue;
                }
                // Worked out from the path text alone: for the folder /music, /music/a/b.mid gives
                // "a", while /music/x.mid gives "." and is cleared to mean no sub-folder.
                std::filesystem::path inside = entry.path.parent_path().lexically_relative(path);
                if (inside == ".") inside.clear();
                // The outcome is ignored here, so a file that vanishes during the walk is refused
                // without ending the run, even with StopAtMissing.
                offer(entry.path, inside);
            }
            continue;
        }
        // Applies to paths given directly; those passed over are not reported as refused.
        if (onlyMidiNames && !HasMidiFileName(path)) continue;
        if (offer(path) == ProbeOutcome::Unresolvable && mode == AddMode::StopAtMissing) {
            // offer has just pushed the refusal for this path, so back() is that entry. For a,
            // missing b and c, a is listed, b is refused with this note, and c appears in neither.
            refused.back().reason += " (the files chosen after it were not added)";
            break;
        }
    }
    list->Thaw();
    return refused;
}

std::vector<RefusedEntry> AddEntries(MyListCtrl* list, const wxArrayString& paths, AddMode mode, bool onlyMidiNames) {
    std::vector<std::filesystem::path> files;
    files.reserve(paths.size());
    for (const wxString& path : paths) files.push_back(PathFromToolkit(path));
    return AddEntries(list, files, mode, onlyMidiNames);
}

void ShowRefusedEntries(wxWindow* parent, const std::vector<RefusedEntry>& refused) {
    if (refused.empty()) return;
    wxString text = kRefusedNoteIntro;
    text += "\n";
    for (std::size_t i = 0; i < refused.size() && i < kMostNamedInNote; ++i)
        text += "\n" + refused[i].path + ": " + refused[i].reason;
    // With 25 refusals 20 are named and the note ends with "... and 5 more"; with exactly 20 there
    // is no such line.
    if (refused.size() > kMostNamedInNote)
        text += wxString::Format("\n... and %zu more", refused.size() - kMostNamedInNote);
    wxMessageDialog(parent, text, "Korvanto", wxOK | wxICON_INFORMATION | wxCENTRE).ShowModal();
}

bool HasMidiExtension(const wxString& path) { return HasMidiFileName(PathFromToolkit(path)); }

}  // namespace kv
