#include "app/korvanto_app.h"

#include <string>

#include <wx/cmdline.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/start_up.h"
#include "app/system_version.h"
#include "app/window_signals.h"
#include "batch/converter.h"
#include "batch/song_engine.h"
#include "settings/settings_store.h"
#include "ui/main_frame.h"
#include "ui/path_text.h"
#include "ui/standard_alerts.h"

namespace kv {

namespace {

// How often the application looks for a signal that arrived; a render looks at every step.
constexpr int kSignalCheckMs = 100;

// The engine's messages appear as the standard alert boxes.
int ShowEngineAlert(const std::string& message, std::int32_t style) {
    if (engineAlertIsQuestion(style)) return AskAlert(message.c_str(), static_cast<std::uint32_t>(style));
    ShowNoteAlert(message.c_str());
    return -1;
}

}  // namespace

MyApp::MyApp() = default;
MyApp::~MyApp() = default;

bool MyApp::OnInit() {
    if (!SystemVersionAccepted(QuerySystemVersion())) {
        wxMessageBox(kSystemTooOldMessage, "Korvanto", wxOK | wxCENTRE);
        return false;
    }
    if (!wxApp::OnInit()) return false;
    // The toolkit's start-up took the locale again, C where none is set.
    TakeUserLocale();
    InstallWindowSignalHandlers();
    m_signalTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &MyApp::OnSignalTimer, this, m_signalTimer.GetId());
    m_signalTimer.Start(kSignalCheckMs);
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    // The stored SoundFont decides whether audio can be made, so it is chosen before the check.
    kv::ConverterSetup setup;
    setup.engine = m_engineOptions;
    setup.soundFontSearch = m_soundFontSearch;
    setup.lameSearch = m_lameSearch;
    setup.engineAlerts = ShowEngineAlert;
    setup.soundFont = ReadStoredSoundFont().utf8_string();
    for (const wxString& font : ReadStoredSoundFonts()) setup.soundFonts.push_back(font.utf8_string());
    m_converter = kv::Converter::Start(setup);
    if (!m_converter) {
        wxMessageBox(kEngineStartFailedMessage, wxMessageBoxCaptionStr, wxOK | wxCENTRE);
        return false;
    }

    auto* frame = new MyFrame(*m_converter, nullptr, wxID_ANY, "Korvanto", wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE);
    frame->Show(true);
    if (!m_startEntries.empty()) frame->AddEntries(m_startEntries);
    {
        wxLogNull quiet;  // the PNG handler is there already; the toolkit would say so
        wxInitAllImageHandlers();
    }
    SetTopWindow(frame);
    Bind(wxEVT_IDLE, &MyApp::OnIdle, this);
    return true;
}

Engine* MyApp::RunningEngine() const { return m_converter ? &m_converter->engine().engine() : nullptr; }

bool MyApp::SynthesizerStarted() const { return m_converter && m_converter->SynthesizerStarted(); }

bool MyApp::Mp3Available() const { return m_converter && m_converter->Mp3Available(); }

bool MyApp::SynthesizerReadyFlag() const { return m_converter && m_converter->SynthesizerReady(); }

void MyApp::OnInitCmdLine(wxCmdLineParser& parser) {
    wxApp::OnInitCmdLine(parser);
    parser.AddParam("files or folders to list", wxCMD_LINE_VAL_STRING,
                    wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

bool MyApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    if (!wxApp::OnCmdLineParsed(parser)) return false;
    m_startEntries = KeptFileArguments();
    // Started without main's arguments (a test's own entry): the toolkit's decoding is all there is.
    if (m_startEntries.empty())
        for (std::size_t i = 0; i < parser.GetParamCount(); ++i) {
            wxFileName name(parser.GetParam(i));
            // Relative to the folder the program was started in, which the window does not keep.
            name.MakeAbsolute();
            m_startEntries.push_back(PathFromToolkit(name.GetFullPath()));
        }
    return true;
}

int MyApp::OnExit() {
    m_signalTimer.Stop();
    RemoveWindowSignalHandlers();
    m_converter.reset();
    return wxApp::OnExit();
}

const std::atomic<bool>* MyApp::StopFlag() const { return WindowStopFlag(); }

void MyApp::OnSignalTimer(wxTimerEvent&) {
    if (WindowStopSignal() == 0) return;
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            return;  // the next look closes the window once the dialog is gone
        }
    }
    auto* frame = dynamic_cast<MyFrame*>(GetTopWindow());
    if (frame && !frame->IsBeingDeleted() && !frame->IsConverting()) frame->Close(true);
}

void MyApp::OnIdle(wxIdleEvent& event) {
    event.Skip();
    // The engine asked to quit after its out-of-memory alerts; close as "Exit" does.
    if (m_converter && m_converter->QuitRequested())
        if (auto* frame = dynamic_cast<MyFrame*>(GetTopWindow())) frame->CloseIfEngineQuit();
}

}  // namespace kv
