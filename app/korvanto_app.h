#pragma once
// The application object: start-up in its fixed order, shutdown after the window is gone.
#include <memory>

#include <wx/app.h>

#include "engine/engine.h"

#include "ui/app_flags.h"

inline constexpr const char* kSystemTooOldMessage = "This aplication requires OS 10.4 or higher. Must quit.";
inline constexpr const char* kEngineStartFailedMessage = "Couldn't initilaize MIDI engine, must quit.";

class MyApp : public wxApp, public AppFlagsSource {
public:
    ~MyApp() override;
    bool OnInit() override;
    int OnExit() override;

    bool Mp3Available() const override { return m_mp3Available; }
    bool MoviesReadyFlag() const override { return m_moviesReady; }
    void SetMoviesReadyFlag(bool ready) override { m_moviesReady = ready; }

    bool EngineStarted() const { return m_engine != nullptr; }
    // The running engine; null before start-up and after shutdown.
    Engine* RunningEngine() const { return m_engine.get(); }
    // Tests: how the next start-up starts the engine.
    void SetEngineOptions(const EngineOptions& options) { m_engineOptions = options; }
    bool MoviesStarted() const { return m_moviesStarted; }

private:
    void OnIdle(wxIdleEvent& event);

    bool m_moviesReady = false;
    bool m_mp3Available = false;
    EngineOptions m_engineOptions;
    std::unique_ptr<Engine> m_engine;
    bool m_moviesStarted = false;
};

wxDECLARE_APP(MyApp);
