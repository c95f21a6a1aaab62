#pragma once
// The batch: one entry per source file, with the format number from its header.
#include <filesystem>
#include <string>
#include <vector>

#include <wx/dnd.h>
#include <wx/listctrl.h>

namespace kv {

constexpr int ID_FILE_LIST = 1000;
// The window's command that Space in the list sends: play or stop the selected song.
constexpr int kPlayCommand = 6006;

class MyListCtrl : public wxListCtrl {
public:
    // Report mode with the columns "File" and "Format", a drop target, and the keyboard focus.
    MyListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
    ~MyListCtrl() override;

    // Removes every selected entry (Remove from List, Delete).
    void RemoveSelected();
    void SelectAll();
    // Column 0 of every entry, in list order: each file's name as shown.
    std::vector<std::wstring> SourcePaths() const;
    // The files themselves, in list order, as the bytes that name them on disk.
    std::vector<std::filesystem::path> SourceFiles() const;
    // Per entry, in list order: the sub-folder its result keeps under the save folder (where
    // it lies inside a folder that was added); empty for a file added on its own.
    std::vector<std::filesystem::path> KeptFolders() const;
    // Appends an entry for the file, shown by its name; format is its header's format number.
    void AppendFile(const std::filesystem::path& file, long format, const std::filesystem::path& keptFolder = {});

    // Sorts by the column's content (path or format); the same column again reverses the order.
    void SortByColumn(int column);
    // -1 before the first sort.
    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }

    static constexpr int kFormatColumnWidth = 100;

private:
    void OnKeyDown(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnItemFocused(wxListEvent& event);
    void OnChar(wxKeyEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnItemDeleted(wxListEvent& event);
    void OnAllDeleted(wxListEvent& event);
    // The File column takes whatever width the Format column leaves.
    void FitFileColumn();

    // One per row, in row order: a shown name may not spell the file's bytes (\xNN).
    struct Listed {
        std::filesystem::path file;
        std::filesystem::path keptFolder;
    };
    // Rows put in by other means than AppendFile count by their text.
    void CatchUp();
    std::vector<Listed> m_files;
    int m_sortColumn = -1;
    bool m_sortAscending = true;

    wxDECLARE_EVENT_TABLE();
};

// Takes dropped files and folders: a folder adds every MIDI file under it; files with other
// names are passed over; files that fail the probe are named in a note.
class myDropFile : public wxFileDropTarget {
public:
    explicit myDropFile(MyListCtrl* list) : m_list(list) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

private:
    MyListCtrl* m_list;
};

// Appends an entry: the name in column 0, the format as decimal text in column 1 and as item data.
void AddFileEntry(MyListCtrl* list, const std::filesystem::path& path, long format);

enum class ProbeOutcome { Added, NotMidi, NotAFile, Unreadable, Unresolvable };
// Resolves the path, probes its header and adds it when it is a Standard MIDI File.
// *reason, when given, gets why a file was not added, in the words of the run's summary.
ProbeOutcome AddProbedFile(MyListCtrl* list, const std::filesystem::path& path, wxString* reason = nullptr,
                           const std::filesystem::path& keptFolder = {});

// A path that was offered but not listed, and why in plain words.
struct RefusedEntry {
    wxString path;
    wxString reason;
};

// How entries are offered: the "Add files" dialog stops at a name that names nothing (the
// rest of that choice is not added); drops and the command line go on.
enum class AddMode { StopAtMissing, GoOn };

// Adds each path: a folder gives every MIDI file under it, sorted by path; a file is probed.
// With onlyMidiNames (drops) files with other names are passed over; the dialog offers
// whatever the user chose. Returns what was not listed.
std::vector<RefusedEntry> AddEntries(MyListCtrl* list, const std::vector<std::filesystem::path>& paths, AddMode mode,
                                     bool onlyMidiNames);
// The same for paths from the toolkit (dialogs, drops, the command line).
std::vector<RefusedEntry> AddEntries(MyListCtrl* list, const wxArrayString& paths, AddMode mode, bool onlyMidiNames);

// The note that names the refused files (nothing when there are none).
void ShowRefusedEntries(wxWindow* parent, const std::vector<RefusedEntry>& refused);
inline constexpr const char* kRefusedNoteIntro = "These files were not added to the list:";

// True when the name ends in .mid, .midi, .kar or .rmi in any letter case.
bool HasMidiExtension(const wxString& path);

}  // namespace kv
