// The run's one progress window, driven as a run drives it.
#include <cmath>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <gtest/gtest.h>

#include "ui/dialog_answers.h"
#include "ui/run_progress.h"

using namespace kv;

namespace {

// The window is brought up to date at every call, so each step can be looked at.
constexpr std::chrono::milliseconds kEveryTime{0};

// Finds the button by its id among the window's descendants and sends it a click directly. A
// failed ASSERT leaves just this helper, not the test that called it.
void PressCancel(wxWindow* window) {
    wxWindow* button = window->FindWindow(wxID_CANCEL);
    ASSERT_NE(button, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
}

// wxEVT_CHAR_HOOK is the event wxWidgets offers a window before ordinary key handling, so Escape
// is seen whichever child has the focus.
void PressEscape(wxWindow* window) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(key);
}

// Supplies a visible main window to act as parent of the progress window. wxWidgets owns the
// frame, so m_frame is a plain pointer and is never deleted directly.
class RunProgressTest : public testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(50, 50), wxSize(640, 480));
        m_frame->Show();
    }
    void TearDown() override {
        // Destroy only schedules a top-level window for deletion. Processing the pending events
        // lets it go before the next test creates its own.
        m_frame->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    // Builds paths such as /music/a-b/song-0.mid. Both the folder and the file name hold a hyphen,
    // so a display that split the path at one would be caught.
    static std::vector<std::wstring> Sources(std::size_t n) {
        std::vector<std::wstring> names;
        for (std::size_t i = 0; i < n; ++i) names.push_back(L"/music/a-b/song-" + std::to_wstring(i) + L".mid");
        return names;
    }
    wxFrame* m_frame = nullptr;
};

TEST_F(RunProgressTest, ShowsFileNOfAllWithTheWholeNameAndAWidthThatNeverChanges) {
    std::vector<std::wstring> sources = Sources(400);
    sources[1] = L"/music/Bach - Brandenburg Concerto No. 3 in G major, BWV 1048 - I. Allegro - "
                 L"Berliner Philharmoniker - remastered 2019 - extended edition.mid";
    sources[2] = L"/music/x.mid";
    RunProgressHost host(m_frame, kv::OutputFormat::Midi1, sources, kEveryTime);
    EXPECT_EQ(host.Window(), nullptr) << "nothing shows before the run takes its first file";
    host.FileStarted(0);
    RunProgressWindow* window = host.Window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->IsShown());
    EXPECT_EQ(window->GetTitle(), "Converting to format 1");
    EXPECT_FALSE(m_frame->IsEnabled()) << "the main window takes no input during the run";
    EXPECT_EQ(window->FileGauge(), nullptr) << "a MIDI file has no progress of its own";
    // With this flag a long name is shortened in the middle when drawn, while GetLabel still
    // returns it whole. That is how the name can be complete and the width fixed at once.
    EXPECT_TRUE(window->NameText()->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    // Taken with the short name song-0.mid on show, as the measure for the longer and shorter
    // names that follow.
    const wxSize size = window->GetSize();
    const wxRect cancel = window->FindWindow(wxID_CANCEL)->GetRect();

    // Picks the long name, the very short one, a two-digit count and the last file. Index 399 must
    // read "File 400 of 400", with the widest number the run can show.
    for (const std::size_t i : {std::size_t(1), std::size_t(2), std::size_t(11), std::size_t(399)}) {
        host.FileStarted(i);
        // Gives the layout a chance to react to the new label, so a change of size would be
        // visible to the checks below.
        wxTheApp->Yield(true);
        EXPECT_EQ(window->CountText()->GetLabel(), wxString::Format("File %zu of 400", i + 1));
        EXPECT_EQ(window->NameText()->GetLabel(), wxFileName(wxString(sources[i])).GetFullName())
            << "the name in full, also past its hyphens";
        EXPECT_EQ(window->GetSize(), size) << i;
        EXPECT_EQ(window->FindWindow(wxID_CANCEL)->GetRect(), cancel) << "Cancel stays where it was";
        // A file starts at its index's share of the bar. The indices jump from 2 to 11, so the
        // position has to follow the index and not the number of files finished. After index 399
        // the bar holds 400/400, its full length.
        EXPECT_EQ(window->RunGauge()->GetValue(), std::lround(i * RunProgressWindow::kGaugeSteps / 400.0));
        host.FileFinished();
        EXPECT_EQ(window->RunGauge()->GetValue(), std::lround((i + 1) * RunProgressWindow::kGaugeSteps / 400.0));
    }
}

TEST_F(RunProgressTest, ShowsEachFormatUnderItsOwnTitle) {
    const std::pair<kv::OutputFormat, const char*> kinds[] = {{kv::OutputFormat::Midi0, "Converting to format 0"},
                                                     {kv::OutputFormat::Midi1, "Converting to format 1"},
                                                     {kv::OutputFormat::Aiff, "Rendering to AIFF"},
                                                     {kv::OutputFormat::Mp3, "Converting to MP3"},
                                                     {kv::OutputFormat::Wav, "Rendering to WAV"},
                                                     {kv::OutputFormat::Flac, "Rendering to FLAC"},
                                                     {kv::OutputFormat::Ogg, "Rendering to Ogg Vorbis"},
                                                     {kv::OutputFormat::Opus, "Rendering to Opus"}};
    for (const auto& [kind, title] : kinds) {
        // Each pass has its own host, which is gone before the next one takes the main window.
        RunProgressHost host(m_frame, kind, Sources(2), kEveryTime);
        host.FileStarted(0);
        EXPECT_EQ(host.Window()->GetTitle(), title);
    }
    EXPECT_EQ(RunFormatOf(3), kv::OutputFormat::Mp3);
    EXPECT_EQ(RunFormatOf(7), kv::OutputFormat::Opus);
    // 7 is the highest number tested as a known format; 8 falls back instead of failing.
    EXPECT_EQ(RunFormatOf(8), kv::OutputFormat::Midi1) << "an unknown stored format runs as MIDI Format 1";
}

TEST_F(RunProgressTest, AnMp3FileIsOneBarOverItsRenderAndItsEncoding) {
    RunProgressHost host(m_frame, kv::OutputFormat::Mp3, Sources(2), kEveryTime);
    host.FileStarted(0);
    RunProgressWindow* window = host.Window();
    ASSERT_NE(window->FileGauge(), nullptr);
    ASSERT_NE(window->TimeLeft(), nullptr);
    const int steps = RunProgressWindow::kGaugeSteps;
    {
        // The inner blocks matter: each display is destroyed at the end of its block, so the
        // render is over before the encoding opens its own.
        auto render = host.OpenProgress({"Rendering to AIFF", "song-0.mid", 100, true});
        EXPECT_TRUE(render->Update(50));
        // Rendering fills the first 80 percent of an MP3 file's bar and encoding the rest. Half a
        // render is 0.8 × 50/100 = 0.4 of the file, and with two files 0.4 / 2 = 0.2 of the run.
        EXPECT_EQ(window->FileGauge()->GetValue(), steps * 4 / 10);
        EXPECT_EQ(window->RunGauge()->GetValue(), steps * 2 / 10);
        EXPECT_TRUE(render->Update(100));
    }
    {
        auto encode = host.OpenProgress({"Converting to MP3", "song-0.mp3", 10, true});
        EXPECT_TRUE(encode->Update(5));
        // The finished render counts 0.8 and half the encoding adds 0.2 × 5/10 = 0.1, which makes
        // 0.9.
        EXPECT_EQ(window->FileGauge()->GetValue(), steps * 9 / 10);
        EXPECT_EQ(window->GetTitle(), "Converting to MP3") << "one phase for the user";
    }
    host.FileFinished();
    EXPECT_EQ(window->RunGauge()->GetValue(), steps / 2);
    host.FileStarted(1);
    EXPECT_EQ(window->FileGauge()->GetValue(), 0) << "the next file starts at nothing";
}

TEST_F(RunProgressTest, CancelAsksOnceWithNoAsTheDefaultAndOnlyYesStops) {
    RunProgressHost host(m_frame, kv::OutputFormat::Aiff, Sources(3), kEveryTime);
    host.FileStarted(0);
    auto display = host.OpenProgress({"Rendering to AIFF", "", 100, true});
    DialogAnswers answers;
    answers.Expect(wxID_NO);
    // The press only leaves a request in the window. The next Update asks the question, and its
    // return value tells the work whether to go on.
    PressCancel(host.Window());
    EXPECT_TRUE(display->Update(10)) << "No goes on";
    EXPECT_FALSE(host.Cancelled());
    EXPECT_TRUE(display->Update(20)) << "the question is asked once per press";

    answers.Expect(wxID_YES);
    PressCancel(host.Window());
    EXPECT_FALSE(display->Update(30));
    EXPECT_TRUE(host.Cancelled());
    EXPECT_FALSE(display->Update(40)) << "stopped stays stopped";
    // This returns true without a dialog, because the user has already said Yes. The count of two
    // dialogs below confirms that nothing more was asked.
    EXPECT_TRUE(host.AskYesNo(kCancelRunQuestion, "Korvanto")) << "the run's own question is answered already";

    ASSERT_EQ(answers.shown().size(), 2u);
    for (const ShownDialog& q : answers.shown()) {
        EXPECT_EQ(q.message, kCancelRunQuestion);
        EXPECT_EQ(q.caption, "Korvanto");
        EXPECT_EQ(q.style & (wxYES_NO | wxOK | wxCANCEL), wxYES_NO);
        EXPECT_TRUE(q.style & wxNO_DEFAULT);
        EXPECT_TRUE(q.style & wxICON_QUESTION);
        EXPECT_EQ(q.noLabel, kCancelRunNo);
        EXPECT_EQ(q.yesLabel, kCancelRunYes);
        // The question belongs to the progress window, not to the main window, which is disabled
        // during a run.
        EXPECT_EQ(q.parent, host.Window());
    }
}

TEST_F(RunProgressTest, EscapeAndTheCloseBoxActAsCancel) {
    RunProgressHost host(m_frame, kv::OutputFormat::Midi0, Sources(3), kEveryTime);
    host.FileStarted(0);
    RunProgressWindow* window = host.Window();
    PressEscape(window);
    // Taking the request also clears it, so a second call finds nothing until the next press.
    EXPECT_TRUE(window->TakeCancelRequest());
    EXPECT_FALSE(window->TakeCancelRequest()) << "one request per press";
    // Close returns false when the window vetoes it. The veto leaves a cancel request behind, just
    // as Escape does.
    EXPECT_FALSE(window->Close()) << "the close box does not close the window";
    EXPECT_TRUE(window->IsShown());
    EXPECT_TRUE(window->TakeCancelRequest());

    DialogAnswers answers;
    answers.Expect(wxID_YES);
    // Pressed before any display is open. The request waits in the window and is put to the user
    // at the first Update.
    PressEscape(window);
    auto display = host.OpenProgress({"Converting to format 0", "", 3, true});
    EXPECT_FALSE(display->Update(1));
    EXPECT_EQ(answers.shown().size(), 1u);
}

TEST_F(RunProgressTest, OtherQuestionsDefaultToNoAndTheWindowGoesWithTheRun) {
    // Declared outside the block so that it outlives the host. It turns empty when the window is
    // deleted, which a plain pointer could not show.
    wxWeakRef<RunProgressWindow> window;
    {
        RunProgressHost host(m_frame, kv::OutputFormat::Midi1, Sources(1), kEveryTime);
        DialogAnswers answers;
        answers.Expect(wxID_NO);
        // Unlike the run's own cancel question, this one does reach the user, and No comes back as
        // false.
        EXPECT_FALSE(host.AskYesNo("This will overwrite the original files.\nDo you really want to continue?",
                                   "Korvanto"));
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_TRUE(answers.shown()[0].style & wxNO_DEFAULT);
        EXPECT_EQ(host.Window(), nullptr) << "asked before any progress is shown";
        host.FileStarted(0);
        window = host.Window();
        ASSERT_TRUE(window);
    }
    // The host is gone by now, but the window's deletion is deferred; handling pending events and
    // idle work completes it before the weak reference is checked.
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    EXPECT_FALSE(window);
    EXPECT_TRUE(m_frame->IsEnabled());
}

TEST(TimeLeft, IsGuessedOnlyOnceEnoughIsKnownAndRoundedForPeople) {
    using S = std::chrono::duration<double>;
    struct Case {
        double elapsed, done;
        const char* text;
    };
    // The expected texts fit elapsed × (1 − done) / done. 20 s at 0.6 leaves 13.3 s, shown as 15;
    // 30 s at 0.25 leaves 90 s, shown as 2 minutes; 500 s at 0.1 leaves 4500 s, still 75 minutes;
    // 600 s at 0.1 leaves 90 minutes, shown as 2 hours. Under ten seconds the steps are single
    // seconds, and never zero: 3 s at 0.9 leaves 0.33 s, shown as 1.
    const Case cases[] = {
        {1, 0.5, ""},     // too early to say
        {10, 0.01, ""},   // too little done
        {10, 1.0, ""},    // nothing left
        {10, 0.5, "About 10 seconds left"},
        {3, 0.9, "About 1 second left"},  // the last seconds one by one
        {8, 0.5, "About 8 seconds left"},
        {12, 0.6, "About 8 seconds left"},
        {20, 0.6, "About 15 seconds left"},
        {30, 0.25, "About 2 minutes left"},
        {60, 0.5, "About 1 minute left"},
        {60, 0.1, "About 9 minutes left"},
        {500, 0.1, "About 75 minutes left"},
        {600, 0.1, "About 2 hours left"},
        {3600, 0.2, "About 4 hours left"},
    };
    for (const Case& c : cases) EXPECT_EQ(TimeLeftText(S(c.elapsed), c.done), c.text) << c.elapsed << " " << c.done;
}

}  // namespace
