// Test entry for the application object: MyApp itself is the toolkit's application.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/korvanto_app.h"
#include "ui/dialog_answers.h"
#include "ui/ensure_display.h"
#include "ui/toolkit_leaks.h"

using namespace kv;

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

}  // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
    if (!listing) EnsureDisplay(argc, argv);  // with every option still in place
    testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();

    setenv("GSETTINGS_BACKEND", "memory", 0);
    wxApp::SetInstance(new MyApp);
    // Only the program's name: the start-up's command-line step must see no test options.
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 2;
    }
    wxSetAssertHandler(FailOnAssert);
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    UnexpectedDialogGuard guard;
    const int rc = RUN_ALL_TESTS();
    wxEntryCleanup();
    return rc;
}
