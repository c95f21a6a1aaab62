#pragma once
// The batch: one entry per source file, with the format number from its header.
#include <string>
#include <vector>

#include <wx/dnd.h>
#include <wx/listctrl.h>

constexpr int ID_FILE_LIST = 1000;

class MyListCtrl : public wxListCtrl {
public:
    // Report mode with the columns "File" and "Format", a drop target, and the keyboard focus.
    MyListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // Removes every selected entry (Cut, Delete).
    void RemoveSelected();
    void SelectAll();
    // Column 0 of every entry, in list order.
    std::vector<std::wstring> SourcePaths() const;

private:
    void OnKeyDown(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnItemFocused(wxListEvent& event);
    void OnChar(wxKeyEvent& event);

    wxDECLARE_EVENT_TABLE();
};

// Takes dropped .mid and .kar files that pass the header probe; everything else is ignored.
class myDropFile : public wxFileDropTarget {
public:
    explicit myDropFile(MyListCtrl* list) : m_list(list) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

private:
    MyListCtrl* m_list;
};

// Appends an entry: the path in column 0, the format as decimal text in column 1 and as item data.
void AddFileEntry(MyListCtrl* list, const wxString& path, long format);

enum class ProbeOutcome { Added, NotMidi, Unresolvable };
// Resolves the path, probes its header and adds it when it is a Standard MIDI File.
ProbeOutcome AddProbedFile(MyListCtrl* list, const wxString& path);

// True when the text after the last dot of the name is "mid" or "kar" in any letter case.
bool HasMidiExtension(const wxString& path);

// Sort direction of the header clicks: 1 or -1, shared by the whole process.
int FileListSortDirection();
