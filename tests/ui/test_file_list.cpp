// Filling the file list: dropped files and the "Add files" dialog, each file probed first.
#include <sys/stat.h>

#include <chrono>

#include <wx/filedlg.h>

#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"
#include "ui/gtk_chooser.h"

namespace frame_test {
namespace {

class FileListTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        m_dir = m_home.root() / "in";
        fs::create_directories(m_dir);
        OpenFrame();
    }
    std::string Make(const std::string& name, const Bytes& bytes) {
        WriteBytes(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    fs::path m_dir;
};

struct DropCase {
    const char* name;
    Bytes (*bytes)();
    const char* format;  // nullptr: not listed
    friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
};

class DroppedFileTest : public FileListTest, public testing::WithParamInterface<DropCase> {};

TEST_P(DroppedFileTest, IsListedOnlyWhenItIsAStandardMidiFile) {
    const DropCase& c = GetParam();
    const std::string path = Make(c.name, c.bytes());
    Drop({path});
    if (c.format == nullptr) {
        EXPECT_EQ(List()->GetItemCount(), 0) << c.name;
        return;
    }
    ASSERT_EQ(List()->GetItemCount(), 1) << c.name;
    EXPECT_EQ(Column(0)[0], path);
    EXPECT_EQ(Column(1)[0], c.format);
    EXPECT_EQ(List()->GetItemData(0), std::stol(c.format));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DroppedFileTest,
    testing::Values(
        DropCase{"song.mid", [] { return TwoChannelSong(0); }, "0"},
        DropCase{"SONG.MID", [] { return TwoChannelSong(1); }, "1"},
        DropCase{"karaoke.Kar", [] { return TwoChannelSong(1); }, "1"},
        DropCase{"format2.mid", [] { return TwoChannelSong(2); }, "2"},
        DropCase{"song.txt", [] { return TwoChannelSong(0); }, nullptr},
        DropCase{"song", [] { return TwoChannelSong(0); }, nullptr},
        DropCase{"song.midi", [] { return TwoChannelSong(0); }, nullptr},
        // A time-code division is a Standard MIDI File too: the conversion goes by the clock.
        DropCase{"smpte.mid", [] { return TwoChannelSong(1, 0xE728); }, "1"},
        DropCase{"text.mid", [] { return midi_builder::bytesOf("just some words, no header at all"); }, nullptr},
        DropCase{"empty.mid", [] { return Bytes{}; }, nullptr}),
    [](const testing::TestParamInfo<DropCase>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(FileListTest, DroppedFoldersPipesAndMissingFilesAreIgnored) {
    fs::create_directories(m_dir / "folder.mid");
    ASSERT_EQ(mkfifo((m_dir / "pipe.mid").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    Drop({(m_dir / "folder.mid").string(), (m_dir / "pipe.mid").string(), (m_dir / "gone.mid").string()});
    EXPECT_EQ(List()->GetItemCount(), 0);
    // A named pipe must not be opened: that would wait for a writer forever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(FileListTest, DropKeepsTheOrderAndAllowsDuplicates) {
    const std::string a = Make("a.mid", TwoChannelSong(1));
    const std::string b = Make("b.kar", TwoChannelSong(0));
    const std::string junk = Make("c.txt", TwoChannelSong(0));
    Drop({b, junk, a, b});
    EXPECT_EQ(Column(0), (std::vector<std::string>{b, a, b}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0", "1", "0"}));
}

TEST_F(FileListTest, AddFilesDialogListsTheChosenFilesAndRemembersItsFolder) {
    const std::string a = Make("a.mid", TwoChannelSong(0));
    const std::string b = Make("b.mid", TwoChannelSong(1));
    Make("c.mid", midi_builder::bytesOf("no header here"));
    Make("d.txt", TwoChannelSong(0));  // not offered by the dialog's filter
    const std::string e = Make("e.MiD", TwoChannelSong(1));  // offered whatever the letter case
    const wxString startDir = m_frame->DefaultOpenDir();
    DialogAnswers answers;
    answers.Expect([&](wxDialog* dialog) {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        EXPECT_NE(files, nullptr);
        if (files == nullptr) return int(wxID_CANCEL);
        EXPECT_EQ(files->GetMessage(), "Add files");
        EXPECT_TRUE(files->GetWildcard().StartsWith("All files (*.mid;*.kar)|"));
        EXPECT_TRUE(files->HasFlag(wxFD_OPEN));
        EXPECT_TRUE(files->HasFlag(wxFD_MULTIPLE));
        EXPECT_EQ(files->GetDirectory(), startDir);
        EXPECT_EQ(files->GetParent(), m_frame.get());
        return GtkChooserScript::ChooseAllIn(m_dir.string(), 4)(dialog);
    });
    Menu(wxID_OPEN);
    EXPECT_EQ(Column(0), (std::vector<std::string>{a, b, e}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0", "1", "1"}));
    EXPECT_EQ(m_frame->DefaultOpenDir().utf8_string(), m_dir.string());

    CloseFrame();  // the folder is kept with the settings
    EXPECT_NE(SavedSettings().find("DefaultOpenDirectory=" + m_dir.string() + "\n"), std::string::npos);
}

TEST_F(FileListTest, CancelledAddFilesDialogChangesNothing) {
    Make("a.mid", TwoChannelSong(0));
    const wxString startDir = m_frame->DefaultOpenDir();
    DialogAnswers answers;
    answers.Expect(GtkChooserScript::Cancel());
    Tool(wxID_OPEN);
    EXPECT_EQ(List()->GetItemCount(), 0);
    EXPECT_EQ(m_frame->DefaultOpenDir(), startDir);
}

TEST_F(FileListTest, AChosenFileThatVanishedStopsTheAdding) {
    const std::string a = Make("a.mid", TwoChannelSong(0));
    const std::string b = Make("b.mid", TwoChannelSong(0));
    const std::string c = Make("c.mid", TwoChannelSong(0));
    DialogAnswers answers;
    answers.Expect(GtkChooserScript::ChooseAllIn(m_dir.string(), 3, [&] { fs::remove(b); }));
    Menu(wxID_OPEN);
    EXPECT_EQ(Column(0), (std::vector<std::string>{a}));
}

}  // namespace
}  // namespace frame_test
