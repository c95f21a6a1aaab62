// The note and question boxes, answered through the toolkit's dialog hook.
#include <iconv.h>

#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "ui/dialog_answers.h"
#include "ui/standard_alerts.h"

using namespace kv;

namespace {

constexpr long kButtonBits = wxOK | wxCANCEL | wxYES_NO;
constexpr long kDefaultBits = wxNO_DEFAULT | wxCANCEL_DEFAULT;

struct AskCase {
    std::uint32_t flags;
    int answer;            // button id the dialog returns
    long buttons;          // buttons shown
    long defaults;         // wxNO_DEFAULT / wxCANCEL_DEFAULT, or 0 for the first button
    int result;
    friend void PrintTo(const AskCase& c, std::ostream* os) { *os << c.flags << "/" << c.answer; }
};

class AskAlertTest : public testing::TestWithParam<AskCase> {};

TEST_P(AskAlertTest, ButtonsDefaultAndResult) {
    const AskCase& c = GetParam();
    DialogAnswers answers;
    answers.Expect(c.answer);
    EXPECT_EQ(AskAlert("Go on?", c.flags), c.result);
    ASSERT_EQ(answers.shown().size(), 1u);
    const ShownDialog& d = answers.shown()[0];
    EXPECT_EQ(d.className, "wxMessageDialog");
    EXPECT_EQ(d.message, "Go on?");
    EXPECT_EQ(d.style & kButtonBits, c.buttons);
    EXPECT_EQ(d.style & kDefaultBits, c.defaults);
    EXPECT_TRUE(d.style & wxCENTRE);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, AskAlertTest,
    testing::Values(
        // OK / Cancel
        AskCase{kAlertOkCancel, wxID_OK, wxOK | wxCANCEL, 0, kAlertOk},
        AskCase{kAlertOkCancel, wxID_CANCEL, wxOK | wxCANCEL, 0, kAlertCancel},
        AskCase{kAlertOkCancel | kAlertSecondDefault, wxID_CANCEL, wxOK | wxCANCEL, wxCANCEL_DEFAULT,
                kAlertCancel},
        // Yes / No; wxID_CANCEL is the cancel key, as there is no Cancel button
        AskCase{kAlertYesNo, wxID_YES, wxYES_NO, 0, kAlertYes},
        AskCase{kAlertYesNo, wxID_NO, wxYES_NO, 0, kAlertNo},
        AskCase{kAlertYesNo, wxID_CANCEL, wxYES_NO, 0, kAlertNo},
        AskCase{kAlertYesNo | kAlertSecondDefault, wxID_NO, wxYES_NO, wxNO_DEFAULT, kAlertNo},
        AskCase{kAlertYesNo | kAlertSecondDefault, wxID_CANCEL, wxYES_NO, wxNO_DEFAULT, kAlertYes},
        AskCase{kAlertYesNo | kAlertThirdDefault | kAlertSecondDefault, wxID_CANCEL, wxYES_NO, 0, kAlertNo},
        // Yes / No / Cancel
        AskCase{kAlertYesNoCancel, wxID_YES, wxYES_NO | wxCANCEL, 0, kAlertYes},
        AskCase{kAlertYesNoCancel, wxID_NO, wxYES_NO | wxCANCEL, 0, kAlertNo},
        AskCase{kAlertYesNoCancel, wxID_CANCEL, wxYES_NO | wxCANCEL, 0, kAlertCancel},
        AskCase{kAlertYesNoCancel | kAlertSecondDefault, wxID_YES, wxYES_NO | wxCANCEL, wxCANCEL_DEFAULT,
                kAlertYes},
        AskCase{kAlertYesNoCancel | kAlertThirdDefault, wxID_NO, wxYES_NO | wxCANCEL, wxNO_DEFAULT, kAlertNo},
        // 0x100 is looked at before 0x80
        AskCase{kAlertYesNoCancel | kAlertThirdDefault | kAlertSecondDefault, wxID_CANCEL,
                wxYES_NO | wxCANCEL, wxNO_DEFAULT, kAlertCancel},
        // the first button set present wins
        AskCase{kAlertOkCancel | kAlertYesNo, wxID_OK, wxOK | wxCANCEL, 0, kAlertOk},
        AskCase{kAlertYesNo | kAlertYesNoCancel, wxID_YES, wxYES_NO, 0, kAlertYes},
        // anything else the dialog might return
        AskCase{kAlertYesNo, wxID_OK, wxYES_NO, 0, -1},
        AskCase{kAlertOkCancel, wxID_YES, wxOK | wxCANCEL, 0, -1},
        AskCase{kAlertYesNoCancel, wxID_HELP, wxYES_NO | wxCANCEL, 0, -1}),
    [](const testing::TestParamInfo<AskCase>& info) {
        return "flags" + std::to_string(info.param.flags) + "_answer" + std::to_string(info.param.answer);
    });

TEST(ShowNoteAlertTest, ShowsOneOkButtonWithTheMessage) {
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    ShowNoteAlert("File is not a Standard MIDI File!");
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, "File is not a Standard MIDI File!");
    EXPECT_EQ(answers.shown()[0].style & kButtonBits, wxOK);
    EXPECT_EQ(answers.shown()[0].caption, "");
}

TEST(ShowNoteAlertTest, NullMessageShowsAnEmptyBox) {
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    ShowNoteAlert(nullptr);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, "");
}

TEST(ShowNoteAlertTest, CentredOnTheShownMainWindow) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    answers.Expect(wxID_YES);
    ShowNoteAlert("a");
    AskAlert("b", kAlertYesNo);
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].parent, frame);
    EXPECT_EQ(answers.shown()[1].parent, frame);
    wxTheApp->SetTopWindow(nullptr);
    frame->Destroy();
}

// The real boxes, shown and answered from the keyboard: Return presses the default button and
// Escape is the cancel key.
struct KeyCase {
    std::uint32_t flags;
    int key;
    int result;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.flags << "/" << c.key; }
};

class AlertKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(AlertKeyTest, KeysActOnTheRightButtons) {
    const KeyCase& c = GetParam();
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main", wxPoint(200, 200), wxSize(600, 400));
    wxTheApp->SetTopWindow(frame);
    frame->Show();
    wxTimer timer;
    int ticks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The box is centred on the main window; the pointer there gives it the keys.
        wxUIActionSimulator sim;
        ++ticks;
        if (ticks == 1) sim.MouseMove(500, 400);
        if (ticks == 2) sim.Char(c.key);
        if (ticks >= 12) {  // the key went astray: close the box rather than hang
            if (ticks == 12) ADD_FAILURE() << "the box did not take the key";
            sim.Char(WXK_ESCAPE);
        }
    });
    DialogAnswers answers;
    answers.Expect([&timer](wxDialog*) {
        timer.Start(300);
        return int(wxID_NONE);  // let it show
    });
    EXPECT_EQ(AskAlert("Key?", c.flags), c.result);
    timer.Stop();
    wxTheApp->SetTopWindow(nullptr);
    frame->Destroy();
}

INSTANTIATE_TEST_SUITE_P(Keys, AlertKeyTest,
                         testing::Values(KeyCase{kAlertYesNo, WXK_RETURN, kAlertYes},
                                         KeyCase{kAlertYesNo, WXK_ESCAPE, kAlertNo},
                                         KeyCase{kAlertYesNo | kAlertSecondDefault, WXK_RETURN, kAlertNo},
                                         KeyCase{kAlertYesNo | kAlertSecondDefault, WXK_ESCAPE, kAlertYes},
                                         KeyCase{kAlertOkCancel, WXK_RETURN, kAlertOk},
                                         KeyCase{kAlertOkCancel, WXK_ESCAPE, kAlertCancel},
                                         KeyCase{kAlertYesNoCancel | kAlertThirdDefault, WXK_RETURN, kAlertNo}),
                         [](const testing::TestParamInfo<KeyCase>& info) { return "case" + std::to_string(info.index); });

// Mac Roman bytes 0x80-0xFF decode as the system's iconv does (an independent table).
TEST(ShowNoteAlertTest, MessageIsDecodedFromMacRoman) {
    iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
    ASSERT_NE(cd, (iconv_t)-1);
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;
        char in[2] = {char(byte), 0};
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof out - 1;
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), size_t(-1)) << byte;
        std::string expected(out);
        // Where the revisions of the set differ we follow the current one: the euro sign at 0xDB,
        // INCREMENT at 0xC6 and the maker's logo in the private-use area at 0xF0.
        if (byte == 0xDB) expected = "\xE2\x82\xAC";
        if (byte == 0xC6) expected = "\xE2\x88\x86";
        if (byte == 0xF0) expected = "\xEF\xA3\xBF";
        DialogAnswers answers;
        answers.Expect(wxID_OK);
        ShowNoteAlert(in);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].message, expected) << "byte " << byte;
    }
    iconv_close(cd);
}

}  // namespace
