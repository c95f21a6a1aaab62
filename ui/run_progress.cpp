/*
 * Turns the progress reports of a batch run into one window and carries the user's wish to stop
 * back to the run. Displays handed out by the host store shares in it and call Poll, which at most
 * once per refresh draws the stored state, lets waiting events in and asks the cancel question if
 * one was requested. The window's handlers merely set a flag, so the question is asked outside
 * event handling. Poll's result goes back through Update, and false there tells the run to end.
 * The first OpenProgress or FileStarted call makes the window.
 */
#include "ui/run_progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "settings/settings_store.h"

namespace kv {

namespace {

constexpr const char* kCaption = "Korvanto";
// The window keeps this width whatever the names: the Cancel button never moves.
constexpr int kWindowWidth = 460;
// The time left is guessed only once the run has gone on for a while.
constexpr double kSecondsBeforeEstimate = 3.0;
// This limit must be passed as well as the seconds: at 1% done after 4 seconds the estimate would
// be 396 seconds, built on very little work.
constexpr double kDoneBeforeEstimate = 0.02;

// How much of a file each display the run opens for it covers: an MP3 is rendered and then
// encoded; a display beyond the table shares the last part.
constexpr double kMp3PhaseEnds[] = {0.8, 1.0};
// Serves the audio formats other than MP3 too: one display covers the whole file.
constexpr double kAiffPhaseEnds[] = {1.0};

// Lets in drawing and user input only; events of other categories stay queued, so a timer's
// handler, for instance, does not run in the middle of a conversion. Without an active event loop
// this does nothing.
void YieldForInput() {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI | wxEVT_CATEGORY_USER_INPUT);
}

}  // namespace

kv::OutputFormat RunFormatOf(int processType) { return kv::FormatFromStoredNumber(processType); }

// Hands out the bare pointer, so the title in the facts table must end in a null character and
// outlive its use.
const char* RunTitle(kv::OutputFormat format) { return kv::FactsOf(format).windowTitle.data(); }

// Assumes the rest goes at the average speed so far: 30 seconds for a quarter gives 30 * 0.75 /
// 0.25 = 90 seconds, shown as "About 2 minutes left". The lower limit on done also keeps the
// division away from zero.
std::string TimeLeftText(std::chrono::duration<double> elapsed, double done) {
    if (elapsed.count() < kSecondsBeforeEstimate || done < kDoneBeforeEstimate || done >= 1.0) return {};
    const double left = elapsed.count() * (1.0 - done) / done;
    auto about = [](long n, const char* unit) {
        return "About " + std::to_string(n) + " " + unit + (n == 1 ? "" : "s") + " left";
    };
    // The last seconds count down one by one, so that the text follows the run to its end.
    if (left < 10) return about(std::max(1L, std::lround(left)), "second");
    // Steps of five seconds keep the text steady: 12 reads as 10, and 58 as 60 seconds.
    if (left < 60) return about(std::lround(left / 5) * 5, "second");
    if (left < 90 * 60) return about(std::max(1L, std::lround(left / 60)), "minute");
    // Hours begin at 5400 seconds, where 1.5 rounds up to 2, so the singular "hour" does not
    // occur.
    return about(std::lround(left / 3600), "hour");
}

// ---- The window ---------------------------------------------------------------------------

RunProgressWindow::RunProgressWindow(wxWindow* parent, kv::OutputFormat kind, std::size_t count)
    : wxDialog(parent, wxID_ANY, RunTitle(kind), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxCLOSE_BOX),
      m_total(count) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    const int gap = FromDIP(6);
    m_count = new wxStaticText(this, wxID_ANY, wxString::Format("File %zu of %zu", std::size_t(1), count));
    m_run = new wxGauge(this, wxID_ANY, kGaugeSteps, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL | wxGA_SMOOTH);
    // The name never decides the width; a long one is shortened in its middle.
    m_name = new wxStaticText(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    // The minimum width of 1 goes with wxEXPAND below: the sizer stretches the label to the
    // column, and only its height counts in the layout.
    m_name->SetMinSize(wxSize(1, m_name->GetCharHeight()));
    column->Add(m_count, 0, wxEXPAND);
    column->Add(m_run, 0, wxEXPAND | wxTOP, gap);
    column->Add(m_name, 0, wxEXPAND | wxTOP, 2 * gap);
    // For MIDI both pointers stay null, and the methods that use them test for that.
    if (kv::IsAudio(kind)) {
        m_file = new wxGauge(this, wxID_ANY, kGaugeSteps, wxDefaultPosition, wxDefaultSize,
                             wxGA_HORIZONTAL | wxGA_SMOOTH);
        m_timeLeft = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
        column->Add(m_file, 0, wxEXPAND | wxTOP, gap);
        column->Add(m_timeLeft, 0, wxEXPAND | wxTOP, gap);
    }
    // Names and bars share spare width 3 to 2. ShowFiles adds the rows, since the number of files
    // under way is not known here.
    m_rows = new wxFlexGridSizer(2, gap / 2, 2 * gap);
    m_rows->AddGrowableCol(0, 3);
    m_rows->AddGrowableCol(1, 2);
    column->Add(m_rows, 0, wxEXPAND | wxTOP, gap);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CANCEL));
    column->Add(buttons, 0, wxEXPAND | wxTOP, 2 * gap);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(column, 1, wxEXPAND | wxALL, FromDIP(12));
    SetSizer(outer);
    // Equal minimum and maximum sizes hold the window at this size, so a later change of height
    // has to go through RefitHeight.
    const wxSize client(FromDIP(kWindowWidth), outer->GetMinSize().y);
    SetClientSize(client);
    SetMinClientSize(client);
    SetMaxClientSize(client);
    Layout();

    // wxDialog turns Escape into a press of the wxID_CANCEL button, so this handler gets both. As
    // it does not skip the event, the dialog's default handling, which would close the window
    // under the run, stays out.
    Bind(wxEVT_BUTTON, &RunProgressWindow::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &RunProgressWindow::OnClose, this);
}

void RunProgressWindow::ShowFile(std::size_t index, const wxString& name, const wxString& path) {
    m_count->SetLabel(wxString::Format("File %zu of %zu", index + 1, m_total));
    if (m_name->GetLabel() != name) {
        m_name->SetLabel(name);
        m_name->SetToolTip(path);
    }
}

// Shares are clamped and mapped to 1000 steps, so 0.3336 becomes 334. A bar is touched only when
// its step changes, which spares redrawing.
void RunProgressWindow::ShowProgress(double fileDone, double runDone, const wxString& timeLeft) {
    auto steps = [](double share) { return int(std::lround(std::clamp(share, 0.0, 1.0) * kGaugeSteps)); };
    if (m_run->GetValue() != steps(runDone)) m_run->SetValue(steps(runDone));
    if (m_file && m_file->GetValue() != steps(fileDone)) m_file->SetValue(steps(fileDone));
    if (m_timeLeft && m_timeLeft->GetLabel() != timeLeft) m_timeLeft->SetLabel(timeLeft.empty() ? " " : timeLeft);
}

// The old limits must go first: with minimum and maximum still at the old height, the new one
// would be held back. The width is kept.
void RunProgressWindow::RefitHeight() {
    const wxSize client(GetClientSize().x, GetSizer()->GetMinSize().y);
    SetMinClientSize(wxDefaultSize);
    SetMaxClientSize(wxDefaultSize);
    SetClientSize(client);
    SetMinClientSize(client);
    SetMaxClientSize(client);
    Layout();
}

// The sizer leaves a hidden bar out of its minimum, so the window shrinks by it. Repeated calls
// and MIDI runs return at once; the time left stays visible.
void RunProgressWindow::ShowWholeRunOnly() {
    if (!m_file || !m_file->IsShown()) return;
    m_file->Hide();
    RefitHeight();
}

// Shows the first eight files at most and refits the window only when rows are added. With five
// rows made and three files given, the last two rows get a blank name and an empty bar.
void RunProgressWindow::ShowFiles(const std::vector<std::pair<wxString, double>>& files) {
    const std::size_t wanted = std::min(files.size(), kMostFileRows);
    if (wanted > m_rowNames.size()) {
        while (m_rowNames.size() < wanted) {
            auto* name = new wxStaticText(this, wxID_ANY, " ", wxDefaultPosition, wxDefaultSize,
                                          wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
            name->SetMinSize(wxSize(1, name->GetCharHeight()));
            auto* gauge = new wxGauge(this, wxID_ANY, kGaugeSteps, wxDefaultPosition, FromDIP(wxSize(120, 12)),
                                      wxGA_HORIZONTAL | wxGA_SMOOTH);
            m_rows->Add(name, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
            m_rows->Add(gauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
            // Both vectors grow together: one index means the same row in each.
            m_rowNames.push_back(name);
            m_rowGauges.push_back(gauge);
        }
        RefitHeight();
    }
    for (std::size_t i = 0; i < m_rowNames.size(); ++i) {
        const bool used = i < files.size();
        const wxString name = used ? files[i].first : wxString(" ");
        if (m_rowNames[i]->GetLabel() != name) m_rowNames[i]->SetLabel(name);
        if (used && files[i].second < 0) {
            m_rowGauges[i]->Pulse();
        } else {
            const int steps = used ? int(std::lround(std::clamp(files[i].second, 0.0, 1.0) * kGaugeSteps)) : 0;
            if (m_rowGauges[i]->GetValue() != steps) m_rowGauges[i]->SetValue(steps);
        }
    }
}

// Reading clears the request, so one press leads to one question.
bool RunProgressWindow::TakeCancelRequest() { return std::exchange(m_cancelRequested, false); }

void RunProgressWindow::OnCancel(wxCommandEvent&) { m_cancelRequested = true; }

// A close that cannot be vetoed goes on to the default handling. Otherwise the window stays,
// because the run still draws into it, and the close becomes a cancel request.
void RunProgressWindow::OnClose(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    m_cancelRequested = true;
}

// ---- The host -----------------------------------------------------------------------------

class RunProgressHost::Display final : public ProgressDisplay {
public:
    // phase: the display's place among the current file's, or kWholeRun.
    static constexpr int kWholeRun = -1;
    // A maximum of at least 1 keeps Update from dividing by zero. The display refers to the host
    // and must not outlive it.
    Display(RunProgressHost& host, int phase, int maximum) : m_host(host), m_phase(phase), m_maximum(std::max(1, maximum)) {}

    bool Update(int value, const std::string&) override {
        const double share = double(std::clamp(value, 0, m_maximum)) / m_maximum;
        if (m_phase == kWholeRun) {
            // The larger share wins, so the bar does not move back when a later report is lower.
            m_host.m_runShare = std::max(m_host.m_runShare, share);
            m_host.m_dirty = true;
        } else {
            m_host.ShowPhase(m_phase, share);
        }
        return m_host.Poll();
    }
    // A cancel that was not confirmed never stopped anything: nothing to take back.
    void Resume() override {}
    void ShowFiles(const std::vector<FileInProgress>& files) override {
        // Only stored here; the next refresh that is due draws it.
        m_host.m_inFlight = files;
        m_host.m_dirty = true;
    }

private:
    RunProgressHost& m_host;
    int m_phase;
    int m_maximum;
};

// The order of sources matters: the index given to FileStarted and the one in FileInProgress both
// look up names in this list.
RunProgressHost::RunProgressHost(wxWindow* parent, kv::OutputFormat kind, std::vector<std::wstring> sources,
                                 std::chrono::milliseconds refresh)
    : m_parent(parent), m_kind(kind), m_sources(std::move(sources)), m_refresh(refresh) {}

// The other windows are enabled again before the run window goes, so that the main window can
// become active. Destroy leaves the deletion to the toolkit, which may still hold events for the
// window.
RunProgressHost::~RunProgressHost() {
    m_disabler.reset();
    if (m_window) m_window->Destroy();
}

void RunProgressHost::EnsureWindow() {
    if (m_window) return;
    m_window = new RunProgressWindow(m_parent, m_kind, m_sources.size());
    m_window->CentreOnParent();
    m_window->Show();
    // Application-modal: the main window takes no input while the run holds the thread.
    m_disabler = std::make_unique<wxWindowDisabler>(m_window);
    m_started = std::chrono::steady_clock::now();
    // Set back by one interval, so that the first Poll draws at once.
    m_refreshed = m_started - m_refresh;
}

bool RunProgressHost::RefreshDue() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_refreshed < m_refresh) return false;
    m_refreshed = now;
    return true;
}

std::unique_ptr<ProgressDisplay> RunProgressHost::OpenProgress(const ProgressRequest& request) {
    EnsureWindow();
    if (request.wholeRun) {
        m_wholeRun = true;
        m_window->ShowWholeRunOnly();
        // A list still being read has no share to show: the files done say it.
        return std::make_unique<Display>(*this, Display::kWholeRun, request.indeterminate ? 0 : request.maximum);
    }
    // Displays are numbered in the order they are opened, from 0 after each FileStarted: for an
    // MP3, 0 is the rendering and 1 the encoding.
    return std::make_unique<Display>(*this, m_phases++, request.maximum);
}

// The cancel question is recognised by its wording, so the run must ask it with
// kCancelRunQuestion. Other questions still reach the user after a cancel.
bool RunProgressHost::AskYesNo(const std::string& text, const std::string& caption) {
    // The run asks again after a display said stop; the user has answered that already.
    if (m_cancelled && text == kCancelRunQuestion) return true;
    // While the run window is up the main window is disabled, so the dialog has to belong to the
    // run window.
    wxWindow* parent = m_window ? static_cast<wxWindow*>(m_window) : m_parent;
    wxMessageDialog dialog(parent, wxString::FromUTF8(text), wxString::FromUTF8(caption),
                           wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
    return dialog.ShowModal() == wxID_YES;
}

void RunProgressHost::ShowMessage(const std::string& text, const std::string& caption) {
    wxWindow* parent = m_window ? static_cast<wxWindow*>(m_window) : m_parent;
    wxMessageDialog(parent, wxString::FromUTF8(text), wxString::FromUTF8(caption), wxOK | wxCENTRE).ShowModal();
}

// Clears the progress of the file before; without that, the maximum kept in ShowPhase would start
// the new file at the old share.
void RunProgressHost::FileStarted(std::size_t index) {
    EnsureWindow();
    m_current = index;
    m_fileDone = 0;
    m_phases = 0;
    m_dirty = true;
    Poll();
}

void RunProgressHost::FileFinished() {
    if (m_wholeRun) {
        // Files are done in order; the window names the one the run waits for next.
        m_finished = std::min(m_finished + 1, m_sources.size());
        // Stays on the last file at the end: with three sources, two done gives index 2, and so
        // does three done.
        m_current = std::min(m_finished, m_sources.empty() ? 0 : m_sources.size() - 1);
        m_dirty = true;
        Poll();
        return;
    }
    // Taken from the index, not counted up, so a second call for the same file changes nothing.
    m_finished = std::min(m_current + 1, m_sources.size());
    m_dirty = true;
    Poll();
}

// Fits a display's share into its part of the file: an MP3 half encoded is at 0.8 + 0.2 * 0.5 =
// 0.9. Displays past the table share the last part, where the maximum keeps the bar from falling
// back. MIDI files have no share of their own.
void RunProgressHost::ShowPhase(int phase, double done) {
    if (kv::IsAudio(m_kind)) {
        const double* ends = m_kind == kv::OutputFormat::Mp3 ? kMp3PhaseEnds : kAiffPhaseEnds;
        const int count = m_kind == kv::OutputFormat::Mp3 ? int(std::size(kMp3PhaseEnds)) : int(std::size(kAiffPhaseEnds));
        const int at = std::clamp(phase, 0, count - 1);
        const double begin = at == 0 ? 0.0 : ends[at - 1];
        m_fileDone = std::max(m_fileDone, begin + (ends[at] - begin) * done);
        m_dirty = true;
    }
}

void RunProgressHost::Show() {
    if (!m_window || !m_dirty) return;
    m_dirty = false;
    const wxString path = m_current < m_sources.size() ? wxString(m_sources[m_current]) : wxString();
    m_window->ShowFile(m_current, wxFileName(path).GetFullName(), path);
    // At least 1, against division by zero. One file at a time: with four files and the second
    // half done, the run is at (1 + 0.5) / 4 = 0.375.
    const double total = double(std::max<std::size_t>(1, m_sources.size()));
    // A finished file counts whole; the current one by its own progress.
    const double runDone = m_wholeRun ? std::max(m_runShare, double(m_finished) / total)
                                      : std::max(double(m_finished), double(m_current) + m_fileDone) / total;
    // A finished file shows a full bar even if its displays stopped short of their maximum.
    const double fileDone = m_finished > m_current ? 1.0 : m_fileDone;
    const wxString left = kv::IsAudio(m_kind)
                              ? wxString::FromUTF8(TimeLeftText(std::chrono::steady_clock::now() - m_started, runDone))
                              : wxString();
    m_window->ShowProgress(fileDone, runDone, left);
    if (m_wholeRun && !m_inFlight.empty()) {
        std::vector<std::pair<wxString, double>> files;
        for (const FileInProgress& file : m_inFlight)
            if (file.index < m_sources.size())
                files.emplace_back(wxFileName(wxString(m_sources[file.index])).GetFullName(), file.done);
        m_window->ShowFiles(files);
    }
}

// Between refreshes this returns the answer already given, and m_dirty stays set, so the change is
// drawn later. Drawing comes before the events, so their handling can paint the new values; the
// request they may leave is looked at last. Once m_cancelled is true nothing resets it.
bool RunProgressHost::Poll() {
    if (!m_window || !RefreshDue()) return !m_cancelled;
    Show();
    YieldForInput();
    if (m_window->TakeCancelRequest() && !m_cancelled) {
        wxMessageDialog question(m_window, kCancelRunQuestion, kCaption,
                                 wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE);
        question.SetYesNoLabels(kCancelRunYes, kCancelRunNo);
        m_cancelled = question.ShowModal() == wxID_YES;
    }
    return !m_cancelled;
}

}  // namespace kv
