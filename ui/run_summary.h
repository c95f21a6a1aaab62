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
class wxCheckBox;
class wxListCtrl;
class wxStaticText;

namespace kv {

struct RunSummaryInfo {
    kv::OutputFormat kind = kv::OutputFormat::Midi1;
    // The save folder of the run; empty when every result goes next to its source.
    wxString saveFolder;
    // Said before anything else (for instance, which SoundFont stood in for a missing one).
    std::vector<wxString> notes;
    // Every source of the run, in run order: those after the report's files were never reached.
    std::vector<std::filesystem::path> sources;
};

class RunSummaryDialog : public wxDialog {
public:
    RunSummaryDialog(wxWindow* parent, const RunReport& report, const RunSummaryInfo& info);

    const wxString& Heading() const { return m_heading; }
    const std::vector<wxString>& Notes() const { return m_notes; }
    // One line per count shown, "Converted: 398" and so on.
    const std::vector<wxString>& CountLines() const { return m_countLines; }
    // The files: full path, what happened and the result; problems first (see m_rows). Null
    // when every file converted cleanly into one folder and a short note stands instead.
    wxListCtrl* ProblemList() const { return m_problems; }
    // The folder holding the results; empty when they lie in several.
    const wxString& Folder() const { return m_folder; }
    wxButton* OpenFolderButton() const { return m_openFolder; }
    // "Only problems": the list holds the problem files alone while it is ticked (at first);
    // unticked it names every file and its result. Null when there is nothing to filter.
    wxCheckBox* OnlyProblemsBox() const { return m_onlyProblems; }
    void ShowOnlyProblems(bool only);
    wxButton* SaveReportButton() const { return m_saveReport; }
    // The run's JSON lines, one per source, as korvanto-batch --report writes them.
    const std::string& ReportText() const { return m_reportText; }
    // Writes ReportText to the file; false (with the reason in *why) when it cannot.
    bool SaveReport(const std::filesystem::path& file, wxString* why) const;

private:
    struct Row {
        wxString file;
        wxString what;
        wxString result;
        bool problem = false;
    };
    void OnOpenFolder(wxCommandEvent& event);
    void OnSaveReport(wxCommandEvent& event);
    void FillList();

    wxString m_heading;
    std::vector<wxString> m_notes;
    std::vector<wxString> m_countLines;
    wxString m_folder;
    std::filesystem::path m_folderPath;
    wxListCtrl* m_problems = nullptr;
    wxButton* m_openFolder = nullptr;
    wxCheckBox* m_onlyProblems = nullptr;
    wxButton* m_saveReport = nullptr;
    // Problems first (failed, skipped, not converted, converted with something to say), then
    // the files converted cleanly; each group in run order.
    std::vector<Row> m_rows;
    std::string m_reportText;
};

// What happened to one file, as its line in the problem list says it.
wxString ProblemText(const FileReport& file);

}  // namespace kv
