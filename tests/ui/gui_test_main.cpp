// Test entry for window tests: a real wxApp, then the tests, on the toolkit's thread.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include "ui/ensure_display.h"
#include "ui/toolkit_leaks.h"
#include "ui/app_flags.h"
#include "ui/dialog_answers.h"
#include "ui/gui_test_app.h"

using namespace kv;

namespace {

class GuiTestApp : public wxApp, public AppFlagsSource {
public:
    bool OnInit() override { return true; }
    bool Mp3Available() const override { return m_mp3; }
    bool SynthesizerReadyFlag() const override { return m_synthesizer; }

    bool m_mp3 = false;
    bool m_synthesizer = false;
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

bool ListingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

}  // namespace

void SetTestAppFlags(bool mp3Available, bool synthesizerReady) {
    auto* app = static_cast<GuiTestApp*>(wxTheApp);
    app->m_mp3 = mp3Available;
    app->m_synthesizer = synthesizerReady;
}

int main(int argc, char** argv) {
    const bool listing = ListingOnly(argc, argv);  // before gtest takes its flags out
    if (!listing) EnsureDisplay(argc, argv);  // with every option still in place
    testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 2;
    }
    wxSetAssertHandler(FailOnAssert);
    wxInitAllImageHandlers();  // as the application does at start-up
    // Toolkit log messages would open boxes of their own; tests read stderr instead.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    // Tests pump the toolkit's events through this loop (timers fire inside modal dialogs).
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    UnexpectedDialogGuard guard;
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
