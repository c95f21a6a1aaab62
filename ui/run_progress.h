#pragma once
// The one progress window of a run: "File 12 of 400" over an overall bar, the current file's
// name, and for audio the file's own progress and the time left. Cancel, Escape and the close
// box all ask the same question once; only Yes ends the run.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "batch/output_format.h"
#include "platform/progress.h"

class wxFlexGridSizer;
class wxGauge;
class wxStaticText;
class wxWindowDisabler;

namespace kv {

// The format a stored format number runs as (one this version does not know runs as MIDI format 1).
kv::OutputFormat RunFormatOf(int processType);
// "Converting to format 0", "Rendering to AIFF", "Converting to MP3", "Rendering to WAV", ...
const char* RunTitle(kv::OutputFormat format);

inline constexpr const char* kCancelRunQuestion = "Do you really want to cancel?";
inline constexpr const char* kCancelRunYes = "Yes, cancel";
inline constexpr const char* kCancelRunNo = "No, go on";

// "About 3 minutes left" from the time the run took so far and the share of it that is done;
// empty while too little is known to say.
std::string TimeLeftText(std::chrono::duration<double> elapsed, double done);

class RunProgressWindow : public wxDialog {
public:
    RunProgressWindow(wxWindow* parent, kv::OutputFormat kind, std::size_t count);

    // File index (0-based) is the current one; name is shown in full, shortened in the middle
    // only where the window has no room.
    void ShowFile(std::size_t index, const wxString& name, const wxString& path);
    // Share of the current file done (0..1), and of the run; the time left, for audio.
    void ShowProgress(double fileDone, double runDone, const wxString& timeLeft);
    // Several files are converted at once: only the run's share is shown, no single file's.
    void ShowWholeRunOnly();
    // Several files at once: one line per file under way, its name and its own bar (a bar
    // that pulses for a share below 0). Rows stay once made, blank when fewer files run.
    void ShowFiles(const std::vector<std::pair<wxString, double>>& files);
    std::size_t FileRowCount() const { return m_rowNames.size(); }
    wxStaticText* FileRowName(std::size_t i) const { return m_rowNames[i]; }
    wxGauge* FileRowGauge(std::size_t i) const { return m_rowGauges[i]; }
    static constexpr std::size_t kMostFileRows = 8;

    // The user pressed Cancel, Escape or the close box since the last call.
    bool TakeCancelRequest();

    wxStaticText* CountText() const { return m_count; }
    wxStaticText* NameText() const { return m_name; }
    wxGauge* RunGauge() const { return m_run; }
    wxGauge* FileGauge() const { return m_file; }  // null for MIDI runs
    wxStaticText* TimeLeft() const { return m_timeLeft; }  // null for MIDI runs

    static constexpr int kGaugeSteps = 1000;

private:
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    std::size_t m_total;
    wxStaticText* m_count = nullptr;
    wxGauge* m_run = nullptr;
    wxStaticText* m_name = nullptr;
    wxGauge* m_file = nullptr;
    wxStaticText* m_timeLeft = nullptr;
    wxFlexGridSizer* m_rows = nullptr;
    std::vector<wxStaticText*> m_rowNames;
    std::vector<wxGauge*> m_rowGauges;
    // The client size follows the content: fixed again at the sizer's new height.
    void RefitHeight();
    bool m_cancelRequested = false;
};

// The window's side of a run: every progress display the run opens feeds the one run window,
// and its questions are asked with No as the default.
class RunProgressHost final : public ProgressHost {
public:
    // The window is brought up to date and its events handled at most once per refresh:
    // a run of small files should not spend its time drawing.
    static constexpr std::chrono::milliseconds kRefreshEvery{40};
    RunProgressHost(wxWindow* parent, kv::OutputFormat kind, std::vector<std::wstring> sources,
                    std::chrono::milliseconds refresh = kRefreshEvery);
    ~RunProgressHost() override;
    RunProgressHost(const RunProgressHost&) = delete;
    RunProgressHost& operator=(const RunProgressHost&) = delete;

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;

    // The run takes on file index / is done with it. A run of several files at once reports
    // only the files done, in order, and its own share through one display.
    void FileStarted(std::size_t index);
    void FileFinished();

    // The user confirmed the cancel question: every display reads as stopped from now on.
    bool Cancelled() const { return m_cancelled; }
    // The window, once the run has shown it.
    RunProgressWindow* Window() const { return m_window; }

private:
    class Display;

    void EnsureWindow();
    // True when the last refresh is long enough ago (and then counts this one as done).
    bool RefreshDue();
    // Handles the window's events when a refresh is due; asks the cancel question when it was
    // requested. False once the run is to end.
    bool Poll();
    void ShowPhase(int phase, double done);
    void Show();

    wxWindow* m_parent;
    kv::OutputFormat m_kind;
    std::vector<std::wstring> m_sources;
    RunProgressWindow* m_window = nullptr;
    std::unique_ptr<wxWindowDisabler> m_disabler;
    std::chrono::milliseconds m_refresh;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_refreshed;
    bool m_dirty = false;  // something to show since the last refresh
    std::size_t m_current = 0;
    std::size_t m_finished = 0;
    double m_fileDone = 0;
    int m_phases = 0;  // displays opened for the current file
    bool m_wholeRun = false;  // several files at once: one display for the run
    std::vector<FileInProgress> m_inFlight;  // its files under way, as last told
    double m_runShare = 0;    // its share done
    bool m_cancelled = false;
};

}  // namespace kv
