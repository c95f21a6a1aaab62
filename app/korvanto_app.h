#pragma once
// The application object: start-up in its fixed order, shutdown after the window is gone.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/arrstr.h>
#include <wx/timer.h>

#include "audio/lame_loader.h"
#include "engine/engine.h"
#include "ui/app_flags.h"

namespace kv {

class Converter;

inline constexpr const char* kSystemTooOldMessage = "This aplication requires OS 10.4 or higher. Must quit.";
inline constexpr const char* kEngineStartFailedMessage = "Couldn't initilaize MIDI engine, must quit.";

class MyApp : public wxApp, public AppFlagsSource {
public:
    MyApp();
    ~MyApp() override;
    bool OnInit() override;
    int OnExit() override;
    // "korvanto FILE... FOLDER...": the window starts with those entries listed.
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    // Both ask the converter, which alone knows.
    bool Mp3Available() const override;
    bool SynthesizerReadyFlag() const override;
    const std::atomic<bool>* StopFlag() const override;

    bool EngineStarted() const { return m_converter != nullptr; }
    bool SynthesizerStarted() const;
    // The running engine; null before start-up and after shutdown.
    Engine* RunningEngine() const;
    // Tests: how the next start-up starts the engine.
    void SetEngineOptions(const EngineOptions& options) { m_engineOptions = options; }
    // Tests: where the next start-up looks for the default SoundFont (nullopt: the standard list).
    void SetSoundFontSearch(std::optional<std::vector<std::string>> search) { m_soundFontSearch = std::move(search); }
    // Tests: where the next start-up looks for LAME (nullopt: the standard search).
    void SetLameSearch(std::optional<LameSearch> search) { m_lameSearch = std::move(search); }
    // The running converter; null before start-up and after shutdown.
    const kv::Converter* RunningConverter() const { return m_converter.get(); }

private:
    void OnIdle(wxIdleEvent& event);
    // A signal arrived: a dialog of the window's own ends as Cancel, then the window closes as
    // Quit does; a run that is on stops by itself and closes it.
    void OnSignalTimer(wxTimerEvent& event);

    // Looks for a signal between events (the handler itself may do nothing but raise a flag).
    wxTimer m_signalTimer;

    EngineOptions m_engineOptions;
    std::optional<std::vector<std::string>> m_soundFontSearch;
    std::optional<LameSearch> m_lameSearch;
    std::unique_ptr<kv::Converter> m_converter;
    // Files and folders named on the command line, as absolute paths.
    std::vector<std::filesystem::path> m_startEntries;
};

}  // namespace kv

wxDECLARE_APP(kv::MyApp);
