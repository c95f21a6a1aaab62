/*
 * Presents the result of a finished run and can save it as JSON lines. The constructor takes all
 * it needs from the report and the run's details: heading, counts, sorted rows, report text and
 * results folder. Filtering, saving and opening the folder later work from these members and no
 * longer need the report. The list and some buttons are made only when they have something to
 * offer, so their pointers may be null. Paths to open or write are kept apart from their display
 * text, which may not name the same file.
 */
#include "ui/run_summary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <fstream>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "help/help_documents.h"
#include "ui/path_text.h"

namespace kv {

namespace {

constexpr const char* kCaption = "Korvanto";
// Room for the list's border and scroll bar beside its columns.
constexpr int kListMargin = 30;
// The list shows this many rows before it scrolls, when the screen has room.
constexpr int kListRows = 16;

// Where a group's rows go: the problems that need the user first.
int RankOf(OutcomeGroup group) {
    // Lower ranks come first. Converted gets 3, and the constructor gives 4 to files with nothing
    // to note, so a converted file with a remark stands above the plain ones.
    switch (group) {
    case OutcomeGroup::Failed: return 0;
    case OutcomeGroup::Skipped: return 1;
    case OutcomeGroup::NotReached: return 2;
    case OutcomeGroup::Converted: break;
    }
    return 3;
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

// The order of the tests matters: a cancelled run says so whatever became of its files, then an
// end with a heading of its own speaks, and only then do the files' results decide.
wxString HeadingOf(const RunReport& report) {
    if (report.cancelled()) return RunEndText(RunEnd::Cancelled).heading;
    if (const char* heading = RunEndText(report.end()).heading) return heading;
    if (!report.AllClean()) return "The run is complete.";
    if (report.total() == 1) return "The file was converted.";
    return wxString::Format("All %zu files were converted.", report.total());
}

std::vector<wxString> CountLinesOf(const RunReport& report) {
    std::vector<wxString> lines{wxString::Format("Converted: %zu", report.converted())};
    if (report.failed()) lines.push_back(wxString::Format("Failed: %zu", report.failed()));
    // Files whose result already exists are part of skipped(), so they are taken out of that line
    // and get their own: with 5 skipped and 2 of them there, the lines say 3 and 2. The comparison
    // also keeps the unsigned difference from wrapping.
    const auto there = std::size_t(std::count_if(report.files().begin(), report.files().end(),
                                                 [](const FileReport& f) { return f.result == FileResult::ResultExists; }));
    if (report.skipped() > there)
        lines.push_back(wxString::Format("Skipped (not MIDI, or a format that is not supported): %zu",
                                         report.skipped() - there));
    if (there) lines.push_back(wxString::Format("Skipped (converted already): %zu", there));
    if (report.notReached())
        lines.push_back(wxString::Format("Not converted because the run ended first: %zu", report.notReached()));
    return lines;
}

wxStaticText* Wrapped(wxWindow* parent, const wxString& text, int width) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->Wrap(width);
    return label;
}

}  // namespace

// Joins the parts in a fixed order: reason, messages, repairs, render mode. A converted file with
// message A and repairs B and C reads "converted; A; repaired: B, C".
wxString ProblemText(const FileReport& file) {
    wxString text;
    auto add = [&text](const wxString& part) {
        if (!text.empty()) text += "; ";
        text += part;
    };
    if (file.group == OutcomeGroup::NotReached && file.reason.empty()) add(kNotReachedReason);
    else if (file.group != OutcomeGroup::Converted) add(Utf8(file.reason));
    for (const std::string& message : file.messages) add(Utf8(message));
    if (!file.repairs.empty()) {
        wxString repairs = "repaired: ";
        for (std::size_t i = 0; i < file.repairs.size(); ++i) repairs += (i ? ", " : "") + Utf8(file.repairs[i]);
        add(repairs);
    }
    // The mode the file chose for its render is no problem, but part of its account.
    if (!file.renderedAs.empty()) add(Utf8(file.renderedAs));
    if (file.group == OutcomeGroup::Converted) text = "converted; " + text;
    return text;
}

RunSummaryDialog::RunSummaryDialog(wxWindow* parent, const RunReport& report, const RunSummaryInfo& info)
    : wxDialog(parent, wxID_ANY, kCaption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_heading(HeadingOf(report)),
      m_notes(info.notes),
      m_countLines(CountLinesOf(report)) {
    const int wrap = FromDIP(520);
    const int gap = FromDIP(8);
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* heading = new wxStaticText(this, wxID_ANY, m_heading);
    heading->SetFont(heading->GetFont().Bold().Larger());
    column->Add(heading, 0, wxBOTTOM, gap);
    for (const wxString& note : info.notes) column->Add(Wrapped(this, note, wrap), 0, wxBOTTOM, gap);
    for (const wxString& line : m_countLines) column->Add(new wxStaticText(this, wxID_ANY, line));

    // Every file in the run: its report, then the sources the run never reached.
    std::vector<std::pair<int, Row>> ranked;
    for (const FileReport& file : report.files()) {
        Row row{PathText(file.source), ProblemText(file), file.output.empty() ? wxString() : PathText(file.output),
                file.Noteworthy()};
        ranked.emplace_back(file.Noteworthy() ? RankOf(file.group) : 4, std::move(row));
        // The report text keeps the order of the run; only the rows of the list are sorted.
        m_reportText += ReportJsonLine(file) + "\n";
    }
    // Relies on the report holding the first sources in order: with 3 reports for 5 sources, those
    // at index 3 and 4 count as not reached.
    for (std::size_t i = report.files().size(); i < info.sources.size(); ++i) {
        ranked.emplace_back(RankOf(OutcomeGroup::NotReached),
                            Row{PathText(info.sources[i]), kNotReachedReason, wxString(), true});
        m_reportText += NotReachedJsonLine(info.sources[i]) + "\n";
    }
    // A stable sort by rank alone leaves files of one rank in the order of the run.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [rank, row] : ranked) m_rows.push_back(std::move(row));
    const bool anyProblem = std::any_of(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.problem; });
    // The distinct folders results went to; their number decides below both whether a clean run
    // gets a list and which folder is named.
    std::set<std::filesystem::path> resultFolders;
    for (const FileReport& file : report.files())
        if (!file.output.empty()) resultFolders.insert(file.output.parent_path());

    // A clean run into one folder needs only the note; otherwise the list names each file.
    if (!report.AllClean() || resultFolders.size() > 1) {
        // The filter is offered only when it would change the list, that is, with both problem and
        // other rows present. It starts switched on.
        if (anyProblem && !std::all_of(m_rows.begin(), m_rows.end(), [](const Row& r) { return r.problem; })) {
            m_onlyProblems = new wxCheckBox(this, wxID_ANY, "Only &problems");
            m_onlyProblems->SetValue(true);
            m_onlyProblems->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { ShowOnlyProblems(event.IsChecked()); });
            column->Add(m_onlyProblems, 0, wxTOP, gap);
        }
        m_problems = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(560, 200)),
                                    wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
        m_problems->InsertColumn(0, "File");
        m_problems->InsertColumn(1, "What happened");
        m_problems->InsertColumn(2, "Result");
        // The check box must exist by now, because FillList reads it, and the rows must be in
        // before the column widths are measured.
        FillList();
        // Paths and reasons in full: the window grows to show them, up to most of the screen;
        // beyond that the list scrolls sideways.
        const wxRect screen = wxDisplay(parent ? parent : this).GetClientArea();
        const int wanted = m_problems->GetColumnWidth(0) + m_problems->GetColumnWidth(1) +
                           m_problems->GetColumnWidth(2) + FromDIP(kListMargin);
        // Nine tenths of the screen less the margins of 12 on either side: 1920 pixels at normal
        // scaling leave 1704.
        const int room = screen.width * 9 / 10 - FromDIP(2 * 12);
        wxRect first;
        const int rowHeight = m_problems->GetItemCount() > 0 && m_problems->GetItemRect(0, first) ? first.height
                                                                                                    : FromDIP(24);
        // Counts all rows, even those the filter hides, so switching it off needs no new size.
        // With rows 20 pixels high, 5 rows need 140 and are raised to 200, while 40 rows need 18 *
        // 20 = 360, if half the screen allows that. The inner maximum keeps the upper bound from
        // falling below the lower one, which std::clamp does not permit.
        const int tall = std::clamp(rowHeight * (std::min<int>(int(m_rows.size()), kListRows) + 2), FromDIP(200),
                                    std::max(FromDIP(200), screen.height / 2));
        m_problems->SetMinSize(wxSize(std::clamp(wanted, FromDIP(560), std::max(FromDIP(560), room)), tall));
        column->Add(m_problems, 1, wxEXPAND | wxTOP, gap);
    }

    // Where the results are: the one folder they share, else the save folder of the run.
    const bool anyWritten = report.converted() > 0;
    m_folderPath = resultFolders.size() == 1 ? *resultFolders.begin() : std::filesystem::path();
    // A folder tree made again under the save folder: that folder holds them all.
    const std::filesystem::path saveFolder = PathFromToolkit(info.saveFolder);
    // Compares the paths as text, without touching the disk. With /out as save folder, /out/a
    // gives "a" and /out itself gives ".", which both pass; /other gives "../other" and fails. An
    // empty result means that no relative path exists.
    const bool underSaveFolder =
        resultFolders.size() > 1 && !info.saveFolder.empty() &&
        std::all_of(resultFolders.begin(), resultFolders.end(), [&](const std::filesystem::path& folder) {
            const std::filesystem::path inside = folder.lexically_relative(saveFolder);
            return !inside.empty() && *inside.begin() != "..";
        });
    if (underSaveFolder) m_folderPath = saveFolder;
    // When nothing was converted the save folder is still named. When files were written to
    // several folders outside it, the path stays empty and the text below says they lie beside
    // their sources.
    if (m_folderPath.empty() && !anyWritten) m_folderPath = PathFromToolkit(info.saveFolder);
    // For display only: bytes outside UTF-8 appear as \xNN here, so m_folderPath is what gets
    // opened.
    m_folder = PathText(m_folderPath);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    if (!m_folder.empty()) {
        const wxString said = (underSaveFolder ? "Saved in sub-folders of: " : "Saved in: ") + m_folder;
        auto* where = new wxStaticText(this, wxID_ANY, said, wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_MIDDLE);
        where->SetToolTip(m_folder);
        column->Add(where, 0, wxEXPAND | wxTOP, gap);
        m_openFolder = new wxButton(this, wxID_ANY, "&Open Folder");
        m_openFolder->Bind(wxEVT_BUTTON, &RunSummaryDialog::OnOpenFolder, this);
        buttons->Add(m_openFolder);
    } else if (anyWritten) {
        column->Add(new wxStaticText(this, wxID_ANY, "Saved next to each source file."), 0, wxTOP, gap);
    }
    if (!m_reportText.empty()) {
        m_saveReport = new wxButton(this, wxID_ANY, "Save &Report...");
        m_saveReport->Bind(wxEVT_BUTTON, &RunSummaryDialog::OnSaveReport, this);
        // The gap is needed only after the folder button, which therefore has to be made first.
        buttons->Add(m_saveReport, 0, m_openFolder ? wxLEFT : 0, gap);
    }
    buttons->AddStretchSpacer();
    auto* close = new wxButton(this, wxID_CLOSE);
    close->SetDefault();
    buttons->Add(close);
    column->Add(buttons, 0, wxEXPAND | wxTOP, 2 * gap);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(12));
    // Fitting also sets the minimum size, so it comes after the list has been given its own.
    SetSizerAndFit(outer);
    // With these ids wxDialog itself ends on the Close button, without a handler bound here, and
    // Escape does the same.
    SetAffirmativeId(wxID_CLOSE);
    SetEscapeId(wxID_CLOSE);
    close->SetFocus();
    CentreOnParent();
}

// Rebuilds the list from m_rows, which stays unchanged, so rows hidden by the filter can come
// back. A dialog without a list returns at once.
void RunSummaryDialog::FillList() {
    if (!m_problems) return;
    const bool only = m_onlyProblems && m_onlyProblems->GetValue();
    m_problems->Freeze();
    m_problems->DeleteAllItems();
    // Position in the list, not in m_rows: the two differ as soon as the filter leaves a row out.
    long at = 0;
    for (const Row& row : m_rows) {
        if (only && !row.problem) continue;
        m_problems->InsertItem(at, row.file);
        m_problems->SetItem(at, 1, row.what);
        m_problems->SetItem(at, 2, row.result);
        ++at;
    }
    // Fitting to the content needs rows to measure; an empty list gets fixed widths instead.
    for (int c = 0; c < 3; ++c)
        m_problems->SetColumnWidth(c, at ? wxLIST_AUTOSIZE : FromDIP(c == 2 ? 160 : 260));
    m_problems->Thaw();
}

void RunSummaryDialog::ShowOnlyProblems(bool only) {
    // SetValue sends no check box event, so this does not call itself again; FillList then reads
    // the new state.
    if (m_onlyProblems) m_onlyProblems->SetValue(only);
    FillList();
}

// Replaces an existing file. Binary mode keeps the line ends as single newlines on every platform.
// The reason is set only on failure, and why may be null.
bool RunSummaryDialog::SaveReport(const std::filesystem::path& file, wxString* why) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(m_reportText.data(), std::streamsize(m_reportText.size()));
    // Closed before the last test because buffered text may be written only now, and a full disk
    // would show up here.
    if (out) out.close();
    if (out) return true;
    if (why) *why = wxString::FromUTF8(std::strerror(errno));
    return false;
}

void RunSummaryDialog::OnSaveReport(wxCommandEvent&) {
    wxFileDialog dialog(this, "Save Report", PathText(m_folderPath), "korvanto-report.jsonl",
                        "JSON lines (*.jsonl)|*.jsonl|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    wxString why;
    // The chosen name goes back to its bytes on disk, so a folder whose name is not valid UTF-8
    // can be written to as well.
    if (!SaveReport(PathFromToolkit(dialog.GetPath()), &why))
        wxMessageBox("The report cannot be saved:\n" + dialog.GetPath() + "\n\n" + why, kCaption,
                     wxOK | wxICON_WARNING | wxCENTRE, this);
}

void RunSummaryDialog::OnOpenFolder(wxCommandEvent&) {
    if (OpenFolder(m_folderPath) != FolderOpening::Opened)
        wxMessageBox("The folder cannot be opened:\n" + m_folder, kCaption, wxOK | wxICON_WARNING | wxCENTRE, this);
}

}  // namespace kv
