#include "ui/run_summary.h"

#include <algorithm>
#include <set>

#include <wx/button.h>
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

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text); }

wxString HeadingOf(const RunReport& report) {
    if (report.cancelled() || report.end() == RunEnd::Cancelled) return "The run was cancelled.";
    switch (report.end()) {
    case RunEnd::RenderStopped: return "The run ended: the audio render was stopped.";
    case RunEnd::EncodingStopped: return "The run ended: an MP3 file could not be made.";
    case RunEnd::EngineFailed: return "The MIDI engine ran out of memory; Korvanto has to quit.";
    default: break;
    }
    if (!report.AllClean()) return "The run is complete.";
    if (report.total() == 1) return "The file was converted.";
    return wxString::Format("All %zu files were converted.", report.total());
}

std::vector<wxString> CountLinesOf(const RunReport& report) {
    std::vector<wxString> lines{wxString::Format("Converted: %zu", report.converted())};
    if (report.failed()) lines.push_back(wxString::Format("Failed: %zu", report.failed()));
    if (report.skipped())
        lines.push_back(wxString::Format("Skipped (not MIDI, or a format that is not supported): %zu", report.skipped()));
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

wxString ProblemText(const FileReport& file) {
    wxString text;
    auto add = [&text](const wxString& part) {
        if (!text.empty()) text += "; ";
        text += part;
    };
    if (file.group == OutcomeGroup::NotReached && file.reason.empty()) add("the run ended before it was done");
    else if (file.group != OutcomeGroup::Converted) add(Utf8(file.reason));
    for (const std::string& message : file.messages) add(Utf8(message));
    if (!file.repairs.empty()) {
        wxString repairs = "repaired: ";
        for (std::size_t i = 0; i < file.repairs.size(); ++i) repairs += (i ? ", " : "") + Utf8(file.repairs[i]);
        add(repairs);
    }
    if (file.group == OutcomeGroup::Converted) text = "converted; " + text;
    return text;
}

std::filesystem::path CommonOutputFolder(const RunReport& report) {
    std::set<std::filesystem::path> folders;
    for (const FileReport& file : report.files())
        if (!file.output.empty()) folders.insert(file.output.parent_path());
    return folders.size() == 1 ? *folders.begin() : std::filesystem::path();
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

    if (!report.AllClean()) {
        m_problems = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(560, 200)),
                                    wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
        m_problems->InsertColumn(0, "File");
        m_problems->InsertColumn(1, "What happened");
        long row = 0;
        for (const FileReport& file : report.files()) {
            if (!file.Noteworthy()) continue;
            m_problems->InsertItem(row, PathText(file.source));
            m_problems->SetItem(row, 1, ProblemText(file));
            ++row;
        }
        // Paths and reasons in full: the window grows to show them, up to most of the screen;
        // beyond that the list scrolls sideways.
        m_problems->SetColumnWidth(0, row ? wxLIST_AUTOSIZE : FromDIP(260));
        m_problems->SetColumnWidth(1, row ? wxLIST_AUTOSIZE : FromDIP(280));
        const int wanted = m_problems->GetColumnWidth(0) + m_problems->GetColumnWidth(1) + FromDIP(kListMargin);
        const int room = wxDisplay(parent ? parent : this).GetClientArea().width * 9 / 10 - FromDIP(2 * 12);
        m_problems->SetMinSize(wxSize(std::clamp(wanted, FromDIP(560), std::max(FromDIP(560), room)), FromDIP(200)));
        column->Add(m_problems, 1, wxEXPAND | wxTOP, gap);
    }

    // Where the results are: the one folder they share, else the save folder of the run.
    const bool anyWritten = report.converted() > 0;
    m_folderPath = CommonOutputFolder(report);
    if (m_folderPath.empty() && !anyWritten) m_folderPath = PathFromToolkit(info.saveFolder);
    m_folder = PathText(m_folderPath);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    if (!m_folder.empty()) {
        auto* where = new wxStaticText(this, wxID_ANY, "Saved in: " + m_folder, wxDefaultPosition, wxDefaultSize,
                                       wxST_ELLIPSIZE_MIDDLE);
        where->SetToolTip(m_folder);
        column->Add(where, 0, wxEXPAND | wxTOP, gap);
        m_openFolder = new wxButton(this, wxID_ANY, "&Open Folder");
        m_openFolder->Bind(wxEVT_BUTTON, &RunSummaryDialog::OnOpenFolder, this);
        buttons->Add(m_openFolder);
    } else if (anyWritten) {
        column->Add(new wxStaticText(this, wxID_ANY, "Saved next to each source file."), 0, wxTOP, gap);
    }
    buttons->AddStretchSpacer();
    auto* close = new wxButton(this, wxID_CLOSE);
    close->SetDefault();
    buttons->Add(close);
    column->Add(buttons, 0, wxEXPAND | wxTOP, 2 * gap);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(12));
    SetSizerAndFit(outer);
    SetAffirmativeId(wxID_CLOSE);
    SetEscapeId(wxID_CLOSE);
    close->SetFocus();
    CentreOnParent();
}

void RunSummaryDialog::OnOpenFolder(wxCommandEvent&) {
    if (OpenFolder(m_folderPath) != FolderOpening::Opened)
        wxMessageBox("The folder cannot be opened:\n" + m_folder, kCaption, wxOK | wxICON_WARNING | wxCENTRE, this);
}

}  // namespace kv
