#include "app/korvanto_app.h"

#include <string>

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/system_version.h"
#include "batch/converter.h"
#include "batch/song_engine.h"
#include "settings/settings_store.h"
#include "ui/main_frame.h"
#include "ui/standard_alerts.h"

namespace kv {

namespace {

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
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    // The stored SoundFont decides whether audio can be made, so it is chosen before the check.
    kv::ConverterSetup setup;
    setup.engine = m_engineOptions;
    setup.engineAlerts = ShowEngineAlert;
    setup.soundFont = ReadStoredSoundFont().utf8_string();
    for (const wxString& font : ReadStoredSoundFonts()) setup.soundFonts.push_back(font.utf8_string());
    kv::ConverterStart start;
    m_converter = kv::Converter::Start(setup, &start);
    if (!m_converter) {
        wxMessageBox(kEngineStartFailedMessage, wxMessageBoxCaptionStr, wxOK | wxCENTRE);
        return false;
    }
    m_synthesizerReady = start.synthesizerReady;
    m_mp3Available = start.mp3Available;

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

void MyApp::OnInitCmdLine(wxCmdLineParser& parser) {
    wxApp::OnInitCmdLine(parser);
    parser.AddParam("files or folders to list", wxCMD_LINE_VAL_STRING,
                    wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE);
}

bool MyApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    if (!wxApp::OnCmdLineParsed(parser)) return false;
    m_startEntries.clear();
    for (std::size_t i = 0; i < parser.GetParamCount(); ++i) {
        wxFileName name(parser.GetParam(i));
        // Relative to the folder the program was started in, which the window does not keep.
        name.MakeAbsolute();
        m_startEntries.Add(name.GetFullPath());
    }
    return true;
}

int MyApp::OnExit() {
    m_converter.reset();
    m_synthesizerReady = false;
    return wxApp::OnExit();
}

void MyApp::OnIdle(wxIdleEvent& event) {
    event.Skip();
    // The engine asked to quit after its out-of-memory alerts; close as "Exit" does.
    if (m_converter && m_converter->QuitRequested())
        if (auto* frame = dynamic_cast<MyFrame*>(GetTopWindow())) frame->CloseIfEngineQuit();
}

}  // namespace kv
