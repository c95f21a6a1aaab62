// The window's progress dialogs and questions for long runs.
#include <wx/button.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/progdlg.h>

#include <gtest/gtest.h>

#include "ui/dialog_answers.h"
#include "ui/wx_progress_host.h"

namespace {

// The tests get no pointer to the dialog, since OpenProgress hands back only a progress object, so
// it is looked up among the top-level windows. Hidden dialogs are passed over; null therefore also
// proves that no dialog is left on screen.
wxProgressDialog* OpenProgressDialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<wxProgressDialog*>(w); p != nullptr && p->IsShown()) return p;
    return nullptr;
}

// Handles the press synchronously, without a mouse or an event loop. A failed ASSERT_NE leaves
// only this helper, not the test that called it.
void PressCancel(wxProgressDialog* dialog) {
    wxWindow* button = dialog->FindWindow(wxID_CANCEL);
    ASSERT_NE(button, nullptr);
    wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
}

class ProgressHostTest : public testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "main");
        m_frame->Show();
        m_host = MakeWxProgressHost(m_frame);
    }
    void TearDown() override {
        // The host goes first because it was made for m_frame. Destroy only schedules the deletion
        // of a top-level window; ProcessPendingEvents carries it out before the next test.
        m_host.reset();
        m_frame->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    wxFrame* m_frame = nullptr;
    std::unique_ptr<ProgressHost> m_host;
};

TEST_F(ProgressHostTest, DialogShowsTitleValuesAndMessagesAndBlocksTheWindow) {
    {
        // The inner block sets the lifetime of the progress object: the dialog must be gone and
        // the frame enabled again as soon as it ends.
        auto progress = m_host->OpenProgress({"Converting to format 1", "", 3, true});
        wxProgressDialog* dialog = OpenProgressDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->GetTitle(), "Converting to format 1");
        EXPECT_EQ(dialog->GetParent(), m_frame);
        EXPECT_EQ(dialog->GetRange(), 3);
        EXPECT_NE(dialog->FindWindow(wxID_CANCEL), nullptr);
        EXPECT_FALSE(m_frame->IsEnabled()) << "the main window takes no input meanwhile";

        EXPECT_TRUE(progress->Update(0, "song.mid"));
        EXPECT_EQ(dialog->GetValue(), 0);
        EXPECT_EQ(dialog->GetMessage(), "song.mid");
        EXPECT_TRUE(progress->Update(1));
        EXPECT_EQ(dialog->GetMessage(), "song.mid") << "an empty message keeps the last one";
        // A value below zero is raised to 0 and is not taken for a cancel.
        EXPECT_TRUE(progress->Update(-5, "x"));
        EXPECT_EQ(dialog->GetValue(), 0);
        // The message is passed as UTF-8 bytes, so a conversion through another encoding would
        // garble the umlaut and fail here.
        EXPECT_TRUE(progress->Update(2, "ü.mid"));
        EXPECT_EQ(dialog->GetMessage(), wxString::FromUTF8("ü.mid"));
    }
    EXPECT_EQ(OpenProgressDialog(), nullptr);
    EXPECT_TRUE(m_frame->IsEnabled());
}

TEST_F(ProgressHostTest, ValuesPastTheMaximumAreClampedAndAnEmptyRangeWorks) {
    // A maximum of 0 becomes a range of 1, and a value of 7 is then cut to 1.
    auto progress = m_host->OpenProgress({"t", "m", 0, true});
    wxProgressDialog* dialog = OpenProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetRange(), 1);
    EXPECT_TRUE(progress->Update(0));
    EXPECT_TRUE(progress->Update(7));
    EXPECT_EQ(dialog->GetValue(), 1);
}

TEST_F(ProgressHostTest, CancelStaysPressedUntilResumed) {
    auto progress = m_host->OpenProgress({"t", "", 5, true});
    wxProgressDialog* dialog = OpenProgressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(progress->Update(0, "a.mid"));
    PressCancel(dialog);
    // One press makes each further Update return false until Resume clears it, so a caller that
    // misses the first false still learns of it.
    EXPECT_FALSE(progress->Update(1, "b.mid"));
    EXPECT_FALSE(progress->Update(2));
    progress->Resume();
    EXPECT_TRUE(progress->Update(3, "c.mid"));
}

TEST_F(ProgressHostTest, WithoutAbortThereIsNoCancelButton) {
    auto progress = m_host->OpenProgress({"t", "", 5, false});
    wxProgressDialog* dialog = OpenProgressDialog();
    ASSERT_NE(dialog, nullptr);
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    // Either form will do: no button at all, or one that is hidden.
    EXPECT_TRUE(cancel == nullptr || !cancel->IsShown());
}

TEST_F(ProgressHostTest, QuestionIsAYesNoBoxWithItsCaption) {
    DialogAnswers answers;
    // Answers are used up in the order they are queued: Yes for the first question, No for the
    // second.
    answers.Expect(wxID_YES);
    answers.Expect(wxID_NO);
    EXPECT_TRUE(m_host->AskYesNo("Do you really want to cancel?", "Korvanto"));
    EXPECT_FALSE(m_host->AskYesNo("Do you really want to cancel?", "Korvanto"));
    ASSERT_EQ(answers.shown().size(), 2u);
    const ShownDialog& d = answers.shown()[0];
    EXPECT_EQ(d.message, "Do you really want to cancel?");
    EXPECT_EQ(d.caption, "Korvanto");
    // The mask drops icon and other bits, so equality means that Yes and No are there and neither
    // OK nor Cancel is.
    EXPECT_EQ(d.style & (wxYES_NO | wxOK | wxCANCEL), wxYES_NO);
    EXPECT_TRUE(d.style & wxICON_QUESTION);
}

TEST_F(ProgressHostTest, MessageHasOneOkButton) {
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    m_host->ShowMessage("Done", "Korvanto");
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, "Done");
    EXPECT_EQ(answers.shown()[0].style & (wxYES_NO | wxOK | wxCANCEL), wxOK);
}

}  // namespace
