#pragma once
// The application object: start-up in its fixed order, shutdown after the window is gone.
#include <wx/app.h>
#include <wx/arrstr.h>

#include "ui/app_flags.h"

inline constexpr const char* kSystemTooOldMessage = "This aplication requires OS 10.4 or higher. Must quit.";
inline constexpr const char* kEngineStartFailedMessage = "Couldn't initilaize MIDI engine, must quit.";

class MyApp : public wxApp, public AppFlagsSource {
public:
    ~MyApp() override;
    bool OnInit() override;
    int OnExit() override;
    // "korvanto FILE... FOLDER...": the window starts with those entries listed.
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    bool Mp3Available() const override { return m_mp3Available; }
    bool MoviesReadyFlag() const override { return m_moviesReady; }
    void SetMoviesReadyFlag(bool ready) override { m_moviesReady = ready; }

    bool EngineStarted() const { return m_engineStarted; }
    bool MoviesStarted() const { return m_moviesStarted; }

private:
    void OnIdle(wxIdleEvent& event);

    bool m_moviesReady = false;
    bool m_mp3Available = false;
    bool m_engineStarted = false;
    bool m_moviesStarted = false;
    // Files and folders named on the command line, as absolute paths.
    wxArrayString m_startEntries;
};

wxDECLARE_APP(MyApp);
