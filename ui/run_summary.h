#pragma once
// The window that ends every run that did anything: what was converted, what failed or was
// skipped and why, what the engine said or repaired, and where the results are.
#include <filesystem>
#include <vector>

#include <wx/dialog.h>
#include <wx/string.h>

#include "batch/run_report.h"
#include "ui/run_progress.h"

class wxButton;
class wxListCtrl;
class wxStaticText;

namespace kv {

struct RunSummaryInfo {
    kv::OutputFormat kind = kv::OutputFormat::Midi1;
    // The save folder of the run; empty when every result goes next to its source.
    wxString saveFolder;
    // Said before anything else (for instance, which SoundFont stood in for a missing one).
    std::vector<wxString> notes;
};

class RunSummaryDialog : public wxDialog {
public:
    RunSummaryDialog(wxWindow* parent, const RunReport& report, const RunSummaryInfo& info);

    const wxString& Heading() const { return m_heading; }
    const std::vector<wxString>& Notes() const { return m_notes; }
    // One line per count shown, "Converted: 398" and so on.
    const std::vector<wxString>& CountLines() const { return m_countLines; }
    // The problem files, in run order: full path and what happened. Null when every file
    // converted cleanly and a short note stands instead.
    wxListCtrl* ProblemList() const { return m_problems; }
    // The folder holding the results; empty when they lie in several.
    const wxString& Folder() const { return m_folder; }
    wxButton* OpenFolderButton() const { return m_openFolder; }

private:
    void OnOpenFolder(wxCommandEvent& event);

    wxString m_heading;
    std::vector<wxString> m_notes;
    std::vector<wxString> m_countLines;
    wxString m_folder;
    std::filesystem::path m_folderPath;
    wxListCtrl* m_problems = nullptr;
    wxButton* m_openFolder = nullptr;
};

// What happened to one file, as its line in the problem list says it.
wxString ProblemText(const FileReport& file);
// The folder all written results share; empty when none was written or they lie in several.
std::filesystem::path CommonOutputFolder(const RunReport& report);

}  // namespace kv
