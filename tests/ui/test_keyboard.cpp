// Keys typed for real (through the X server's test extension) reach the menus and the list.
#include <wx/uiaction.h>

#include "ui/frame_fixture.h"

using namespace kv;

namespace frame_test {
namespace {

class KeyboardTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        OpenFrame();
        ListSongs(4);
        // Without a window manager the X server gives the keys to the window under the pointer.
        m_frame->Raise();
        List()->SetFocus();
        m_sim.MouseMove(List()->GetScreenRect().GetPosition() + wxPoint(200, 60));
        Settle();
    }
    void Settle() {
        for (int i = 0; i < 10; ++i) {
            Pump();
            wxMilliSleep(10);
        }
    }
    void Type(int key, int modifiers = wxMOD_NONE) {
        m_sim.Char(key, modifiers);
        Settle();
    }
    wxUIActionSimulator m_sim;
};

TEST_F(KeyboardTest, CtrlASelectsAllAndDeleteRemovesThem) {
    Type('a', wxMOD_CONTROL);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 2, 3}));
    Type(WXK_DELETE);
    EXPECT_EQ(List()->GetItemCount(), 0);
}

TEST_F(KeyboardTest, CtrlNClearsTheListAndCtrlXCutsTheSelection) {
    Select({1, 2});
    Type('x', wxMOD_CONTROL);
    EXPECT_EQ(List()->GetItemCount(), 2);
    Type('n', wxMOD_CONTROL);
    EXPECT_EQ(List()->GetItemCount(), 0);
}

TEST_F(KeyboardTest, CtrlReturnConvertsAsCtrlSDoes) {
    for (const int key : {int(WXK_RETURN), int('s')}) {
        DialogAnswers answers;
        SummarySeen summary;
        answers.Expect(ReadSummary(summary));
        Type(key, wxMOD_CONTROL);
        EXPECT_EQ(summary.times, 1) << key;
        EXPECT_EQ(summary.counts.front(), "Converted: 4") << key;
    }
}

}  // namespace
}  // namespace frame_test
