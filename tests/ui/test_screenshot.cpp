// Saves a picture of the main window with a few listed files to the build tree's
// shots/main_window.png for review.
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

#include "ui/frame_fixture.h"

namespace frame_test {
namespace {

TEST_F(FrameTest, SavesAShotOfTheMainWindow) {
    OpenFrame();
    m_frame->SetSize(100, 100, 720, 460);
    const fs::path songs = m_home.root() / "Music";
    WriteBytes(songs / "Bach - Invention 1.mid", TwoChannelSong(0));
    WriteBytes(songs / "Satie - Gymnopedie.mid", TwoChannelSong(1));
    WriteBytes(songs / "Karaoke Night.kar", TwoChannelSong(1));
    Drop({(songs / "Bach - Invention 1.mid").string(), (songs / "Satie - Gymnopedie.mid").string(),
          (songs / "Karaoke Night.kar").string()});
    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_frame->Raise();
    for (int i = 0; i < 20; ++i) {
        Pump();
        wxMilliSleep(10);
    }
    m_frame->Update();

    const wxRect area = m_frame->GetScreenRect();
    wxBitmap shot(area.width, area.height);
    {
        wxScreenDC screen;
        wxMemoryDC memory(shot);
        ASSERT_TRUE(memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y));
    }
    const wxImage image = shot.ConvertToImage();
    // The list area is white and the panel below it is not: the window was drawn.
    const wxPoint inList = List()->GetScreenPosition() - area.GetPosition() + wxPoint(300, 120);
    const wxPoint inPanel = m_frame->Panel()->GetScreenPosition() - area.GetPosition() + wxPoint(5, 5);
    EXPECT_EQ(image.GetRed(inList.x, inList.y), 255);
    EXPECT_NE(image.GetRed(inPanel.x, inPanel.y), 0);
    fs::create_directories(KV_TEST_SHOTS);
    const fs::path file = fs::path(KV_TEST_SHOTS) / "main_window.png";
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG));
    EXPECT_GT(fs::file_size(file), 1000u);
}

}  // namespace
}  // namespace frame_test
