#include "ui/file_list.h"

#include <sys/stat.h>

#include <cstdint>

#include <wx/filename.h>

#include "engine/midi_byte_stream.h"
#include "platform/paths.h"

namespace {

int gSortDirection = 1;

// Item data are format numbers. With direction 1 larger numbers come first, with -1 smaller.
int wxCALLBACK CompareFormats(wxIntPtr a, wxIntPtr b, wxIntPtr direction) {
    if (a < b) return direction == 1 ? 1 : -1;
    if (a > b) return direction == 1 ? -1 : 1;
    return 0;
}

}  // namespace

wxBEGIN_EVENT_TABLE(MyListCtrl, wxListCtrl)
    EVT_LIST_KEY_DOWN(ID_FILE_LIST, MyListCtrl::OnKeyDown)
    EVT_LIST_COL_CLICK(ID_FILE_LIST, MyListCtrl::OnColumnClick)
    EVT_LIST_ITEM_FOCUSED(ID_FILE_LIST, MyListCtrl::OnItemFocused)
    EVT_CHAR(MyListCtrl::OnChar)
wxEND_EVENT_TABLE()

MyListCtrl::MyListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListCtrl(parent, id, pos, size, style) {
    SetDropTarget(new myDropFile(this));
    InsertColumn(0, "File");
    InsertColumn(1, "Format");
    SetColumnWidth(0, 500);
    SetColumnWidth(1, 100);
    SetFocus();
}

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
    for (int i = 0; i < count; ++i) paths.push_back(GetItemText(i, 0).ToStdWstring());
    return paths;
}

void MyListCtrl::OnKeyDown(wxListEvent& event) {
    if (event.GetKeyCode() == WXK_DELETE) {
        RemoveSelected();
        return;
    }
    event.Skip();
}

void MyListCtrl::OnColumnClick(wxListEvent&) {
    gSortDirection = gSortDirection == 1 ? -1 : 1;
    SortItems(CompareFormats, gSortDirection);
}

void MyListCtrl::OnItemFocused(wxListEvent& event) { event.Skip(); }

void MyListCtrl::OnChar(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
    case 'N':
    case 'n':
    case 'C':
    case 'c':
        return;  // consumed
    default:
        event.Skip();
    }
}

bool myDropFile::OnDropFiles(wxCoord, wxCoord, const wxArrayString& filenames) {
    for (const wxString& name : filenames) {
        if (!HasMidiExtension(name)) continue;
        AddProbedFile(m_list, name);
    }
    return true;
}

void AddFileEntry(MyListCtrl* list, const wxString& path, long format) {
    const long n = list->GetItemCount();
    const long item = list->InsertItem(n, path);
    list->SetItemData(item, format);
    list->SetItem(n, 1, wxString::Format("%d", static_cast<int>(format)));
}

ProbeOutcome AddProbedFile(MyListCtrl* list, const wxString& path) {
    FileRef ref;
    if (!PathToFileRef(path.ToStdWstring(), &ref)) return ProbeOutcome::Unresolvable;
    // Only plain files can hold a header; opening a named pipe would wait for a writer forever.
    struct stat st {};
    if (::stat(ref.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ProbeOutcome::NotMidi;
    std::int32_t format = 0;
    if (!probeMidiHeader(ref, &format)) return ProbeOutcome::NotMidi;
    AddFileEntry(list, path, format);
    return ProbeOutcome::Added;
}

bool HasMidiExtension(const wxString& path) {
    wxString ext;
    wxFileName::SplitPath(path, nullptr, nullptr, &ext, wxPATH_NATIVE);
    return ext.IsSameAs("mid", false) || ext.IsSameAs("kar", false);
}

int FileListSortDirection() { return gSortDirection; }
