// Filling the file list: dropped files and folders, the "Add files" and "Add Folder" dialogs;
// each file is probed first, and a file that fails is named in a note.
#include <sys/stat.h>

#include <chrono>
#include <optional>

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"
#include "ui/gtk_chooser.h"
#include "ui/without_root.h"

using namespace kv;

namespace frame_test {
namespace {

// Every test starts with an open frame and an empty folder "in" for its files. Make() writes a
// file there and returns the full path, in the form in which Drop() takes it and the first column
// of the list shows it.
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

// A Standard MIDI File wrapped in a RIFF "RMID" chunk, as .rmi files are.
Bytes RiffMidi() {
    const Bytes smf = TwoChannelSong(1);
    // RIFF sizes are stored low byte first: 300, which is 0x12C, becomes 2C 01 00 00.
    auto le32 = [](std::size_t n) {
        return Bytes{std::uint8_t(n & 0xFF), std::uint8_t((n >> 8) & 0xFF), std::uint8_t((n >> 16) & 0xFF),
                     std::uint8_t((n >> 24) & 0xFF)};
    };
    // The outer size counts what follows it: four bytes each for "RMID", "data" and the inner
    // size, 12 together, and then the MIDI file. The inner size counts the MIDI file alone.
    return midi_builder::concat({midi_builder::bytesOf("RIFF"), le32(smf.size() + 12), midi_builder::bytesOf("RMIDdata"),
                                 le32(smf.size()), smf});
}

// The three things that can happen to a dropped file: it gets a row, it is ignored without a word
// because of its name, or it is refused and named in a dialog.
enum class Listed { Yes, PassedOver, Noted };

struct DropCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table below can have no captures. The bytes
    // are made when the case runs.
    Bytes (*bytes)();
    // Null in the cases that are not listed; the test returns before it would read it.
    const char* format;  // listed with this format
    Listed listed;
    const char* note = "not a Standard MIDI File";  // the reason a noted file gives
    // GoogleTest finds this function through the type of its argument and prints the case by its
    // file name, not as raw bytes.
    friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
};

class DroppedFileTest : public FileListTest, public testing::WithParamInterface<DropCase> {};

// Drops one file and checks the list and the dialogs against the case. An answer is queued just
// for the cases that should bring up a note.
TEST_P(DroppedFileTest, IsListedWhenItIsAStandardMidiFileAndNamedInANoteWhenNot) {
    const DropCase& c = GetParam();
    const std::string path = Make(c.name, c.bytes());
    DialogAnswers answers;
    if (c.listed == Listed::Noted) answers.Expect(wxID_OK);
    Drop({path});
    // The cases without a row end in this branch. The checks after it read the first row and turn
    // c.format into a number, neither of which exists here.
    if (c.listed != Listed::Yes) {
        EXPECT_EQ(List()->GetItemCount(), 0) << c.name;
        if (c.listed == Listed::Noted) {
            ASSERT_EQ(answers.shown().size(), 1u);
            EXPECT_EQ(answers.shown()[0].message,
                      std::string(kRefusedNoteIntro) + "\n\n" + path + ": " + c.note);
            EXPECT_EQ(answers.shown()[0].caption, "Korvanto");
            EXPECT_EQ(answers.shown()[0].parent, m_frame.get());
        }
        return;
    }
    ASSERT_EQ(List()->GetItemCount(), 1) << c.name;
    EXPECT_EQ(Column(0)[0], path);
    EXPECT_EQ(Column(1)[0], c.format);
    // The row carries the format as a number too, beside the text in the second column.
    EXPECT_EQ(List()->GetItemData(0), std::stol(c.format));
}

// The table varies name and contents separately: good MIDI data under names that are not taken,
// and names that are taken with other data or none.
INSTANTIATE_TEST_SUITE_P(
    Files, DroppedFileTest,
    testing::Values(
        DropCase{"song.mid", [] { return TwoChannelSong(0); }, "0", Listed::Yes},
        DropCase{"SONG.MID", [] { return TwoChannelSong(1); }, "1", Listed::Yes},
        DropCase{"karaoke.Kar", [] { return TwoChannelSong(1); }, "1", Listed::Yes},
        DropCase{"song.midi", [] { return TwoChannelSong(0); }, "0", Listed::Yes},
        DropCase{"riff.RMI", RiffMidi, "1", Listed::Yes},
        DropCase{"format2.mid", [] { return TwoChannelSong(2); }, "2", Listed::Yes},
        DropCase{"song.txt", [] { return TwoChannelSong(0); }, nullptr, Listed::PassedOver},
        DropCase{"song", [] { return TwoChannelSong(0); }, nullptr, Listed::PassedOver},
        DropCase{"smpte.mid", [] { return TwoChannelSong(1, 0xE728); }, "1", Listed::Yes},  // converted by the clock
        DropCase{"text.mid", [] { return midi_builder::bytesOf("just some words, no header at all"); }, nullptr,
                 Listed::Noted},
        DropCase{"empty.mid", [] { return Bytes{}; }, nullptr, Listed::Noted}),
    [](const testing::TestParamInfo<DropCase>& info) {
        // A test's name may hold letters, digits and underscores only, so "song.mid" becomes
        // song_mid. The names must still differ after that, or the test suite cannot be set up.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(FileListTest, DroppedPipesAndMissingFilesAreNamedAndNothingWaits) {
    // Nothing ever writes to this pipe, so opening it for reading in the usual way would block.
    ASSERT_EQ(mkfifo((m_dir / "pipe.mid").c_str(), 0600), 0);
    const std::string pipe = (m_dir / "pipe.mid").string(), gone = (m_dir / "gone.mid").string();
    const auto started = std::chrono::steady_clock::now();
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    // Both files go into one drop, so one answer is enough: the note has a line for each, in the
    // order they were dropped.
    Drop({pipe, gone});
    EXPECT_EQ(List()->GetItemCount(), 0);
    // A named pipe must not be opened: that would wait for a writer forever.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message,
              std::string(kRefusedNoteIntro) + "\n\n" + pipe + ": not a file\n" + gone + ": file not found");
}

// A tree with MIDI files at several depths, names in several letter cases, other files, an
// empty folder, a link to a file and a link that loops back to the top.
class FolderTest : public FileListTest {
protected:
    // Builds the tree before each test. The files whose path starts with "s", those under "sub",
    // are format 1 and the others format 0.
    void SetUp() override {
        FileListTest::SetUp();
        m_tree = m_dir / "tree";
        for (const char* name : {"b.mid", "A.MID", "sub/c.kar", "sub/deeper/d.midi", "sub/deeper/e.Rmi",
                                 "z-last/f.mid"})
            WriteBytes(m_tree / name, TwoChannelSong(name[0] == 's' ? 1 : 0));
        // The contents are a good MIDI file, so it can only be the name that keeps this one out of
        // the list.
        WriteBytes(m_tree / "notes.txt", TwoChannelSong(0));
        WriteBytes(m_tree / "sub" / "broken.mid", midi_builder::bytesOf("no header here"));
        fs::create_directories(m_tree / "empty");
        fs::create_symlink(m_tree / "b.mid", m_tree / "sub" / "link.mid");
        // Following this link would lead back to the top again and again. Expected() has no path
        // through it, so a walk that went in even once would fail the comparisons.
        fs::create_symlink(m_tree, m_tree / "sub" / "loop");
    }
    // Every MIDI file of the tree in path order, the broken one aside.
    std::vector<std::string> Expected() const {
        std::vector<std::string> files;
        // Capitals sort before small letters, so A.MID comes before b.mid. The linked file is
        // listed under its own path, after what is in "sub/deeper".
        for (const char* name : {"A.MID", "b.mid", "sub/c.kar", "sub/deeper/d.midi", "sub/deeper/e.Rmi",
                                 "sub/link.mid", "z-last/f.mid"})
            files.push_back((m_tree / name).string());
        return files;
    }
    // Searches the note for the file and its reason instead of comparing the whole text. It must
    // be called after the drop, when the note has been shown.
    void ExpectBrokenNoted(const DialogAnswers& answers) const {
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_NE(answers.shown()[0].message.find((m_tree / "sub" / "broken.mid").string() + ": not a Standard MIDI File"),
                  std::string::npos)
            << answers.shown()[0].message;
    }
    fs::path m_tree;
};

// The loose file is dropped ahead of the folder and must stay ahead of it. Sorting applies to what
// is found inside the folder, not to the dropped items among themselves.
TEST_F(FolderTest, DroppingAFolderAddsEveryMidiFileUnderItSortedByPath) {
    const std::string single = Make("single.mid", TwoChannelSong(1));
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    Drop({single, m_tree.string()});
    std::vector<std::string> expected = Expected();
    expected.insert(expected.begin(), single);  // dropped items keep their order
    EXPECT_EQ(Column(0), expected);
    ExpectBrokenNoted(answers);
}

TEST_F(FolderTest, AddFolderAddsANestedTreeAndRemembersWhereItWas) {
    DialogAnswers answers;
    // Called with the dialog when it comes up: it checks the kind of dialog and its parent, then
    // hands over to the script that picks the folder, whose result is the answer.
    answers.Expect([&](wxDialog* dialog) {
        EXPECT_NE(dynamic_cast<wxDirDialog*>(dialog), nullptr);
        EXPECT_EQ(dialog->GetParent(), m_frame.get());
        return GtkChooserScript::ChooseFolder(m_tree.string())(dialog);
    });
    answers.Expect(wxID_OK);  // the note about the broken file
    Menu(ID_ADD_FOLDER);
    EXPECT_EQ(Column(0), Expected());
    // The folder chooser counts as a dialog too, so the note is the second one, at index 1.
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_NE(answers.shown()[1].message.find("broken.mid"), std::string::npos);
    // The folder that was chosen is remembered, not the one above it.
    EXPECT_EQ(m_frame->DefaultOpenDir().utf8_string(), m_tree.string());
}

TEST_F(FolderTest, ANoteNamesTheFirstTwentyAndCountsTheRest) {
    std::vector<std::string> names;
    // Counting from 100 gives every name three digits, so the order by name is the order of the
    // drop, whichever the note follows.
    for (int i = 0; i < 25; ++i) names.push_back(Make("junk" + std::to_string(100 + i) + ".mid", Bytes{}));
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    Drop(names);
    ASSERT_EQ(answers.shown().size(), 1u);
    const std::string& note = answers.shown()[0].message;
    // The twentieth name, at index 19, is the last one written out. The one after it must be
    // missing, and 25 - 20 = 5 are counted.
    EXPECT_NE(note.find(names[19]), std::string::npos);
    EXPECT_EQ(note.find(names[20]), std::string::npos);
    EXPECT_NE(note.find("... and 5 more"), std::string::npos) << note;
}

// Read and search for everyone (the effective group stays root's, so its bits count too).
constexpr fs::perms kOpenToAll =
    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;

// A folder of the tree that cannot be read is not passed over in silence: the note names it
// with the reason, as the command line's -r does, and the rest of the tree is added.
TEST_F(FolderTest, AnUnreadableFolderOfTheTreeIsNamedWithItsReason) {
    const fs::path closed = m_tree / "sub" / "deeper";
    // To reach the tree without root's powers, every folder on the way must let others in. The
    // walk goes up from the tree and stops at the test's home; it ends because the tree lies below
    // that folder.
    for (fs::path folder = m_tree; ; folder = folder.parent_path()) {
        fs::permissions(folder, kOpenToAll, fs::perm_options::add);
        if (folder == m_home.root()) break;
    }
    // These two are beside the path walked above, so they are opened by themselves. "deeper" is
    // then closed, so it is the one folder of the tree that cannot be read.
    fs::permissions(m_tree / "sub", kOpenToAll, fs::perm_options::add);
    fs::permissions(m_tree / "z-last", kOpenToAll, fs::perm_options::add);
    fs::permissions(closed, fs::perms::none);
    DialogAnswers answers;
    // Held in an optional because the powers are given up inside the callback and must stay given
    // up until Menu() has returned.
    std::optional<WithoutRootPowers> nobody;
    answers.Expect([&](wxDialog* dialog) {
        const int answer = GtkChooserScript::ChooseFolder(m_tree.string())(dialog);
        nobody.emplace();  // the chooser has answered; the folder is read as nobody
        return answer;
    });
    answers.Expect(wxID_OK);  // the note
    Menu(ID_ADD_FOLDER);
    // The powers come back first, since changing the permissions of a folder takes its owner or
    // root. After that the folder is opened again, so that the tree can be read and removed.
    nobody.reset();
    fs::permissions(closed, fs::perms::owner_all);
    std::vector<std::string> expected;
    // The two files in "sub/deeper" are dropped from the expectation; "sub/link.mid" and
    // "z-last/f.mid" stay, which shows that the walk went on past the closed folder.
    for (const std::string& file : Expected())
        if (file.find("/deeper/") == std::string::npos) expected.push_back(file);
    EXPECT_EQ(Column(0), expected);
    ASSERT_EQ(answers.shown().size(), 2u);
    const std::string& note = answers.shown()[1].message;
    EXPECT_EQ(note.rfind(std::string(kRefusedNoteIntro) + "\n\n", 0), 0u) << note;
    // The line break in front makes sure that the folder has a line of its own, not just a mention
    // within some longer path.
    EXPECT_NE(note.find("\n" + closed.string() + ": permission denied"), std::string::npos) << note;
    EXPECT_NE(note.find("broken.mid: not a Standard MIDI File"), std::string::npos) << note;
}

// The folder chosen itself cannot be read: the note says so, and the list stays as it was.
TEST_F(FolderTest, AnUnreadableFolderDroppedIsNamedWithItsReason) {
    const fs::path closed = m_dir / "closed";
    fs::create_directories(closed);
    WriteBytes(closed / "song.mid", TwoChannelSong(0));
    // Opens the way down to the parent folder only. The closed folder is left out, so that its own
    // permissions are the reason for the refusal.
    for (fs::path folder = m_dir; ; folder = folder.parent_path()) {
        fs::permissions(folder, kOpenToAll, fs::perm_options::add);
        if (folder == m_home.root()) break;
    }
    fs::permissions(closed, fs::perms::none);
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    {
        // The block ends the time without root's powers before the permissions are put back below.
        WithoutRootPowers nobody;
        Drop({closed.string()});
    }
    fs::permissions(closed, fs::perms::owner_all);
    EXPECT_EQ(List()->GetItemCount(), 0);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message,
              std::string(kRefusedNoteIntro) + "\n\n" + closed.string() + ": permission denied");
}

// The same path dropped twice gives two rows. No answers are queued, as none of these files should
// bring up a dialog.
TEST_F(FileListTest, DropKeepsTheOrderAndAllowsDuplicates) {
    const std::string a = Make("a.mid", TwoChannelSong(1));
    const std::string b = Make("b.kar", TwoChannelSong(0));
    const std::string junk = Make("c.txt", TwoChannelSong(0));
    Drop({b, junk, a, b});  // a .txt name is passed over without a word
    EXPECT_EQ(Column(0), (std::vector<std::string>{b, a, b}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0", "1", "0"}));
}

TEST_F(FileListTest, AddFilesDialogListsTheChosenFilesAndRemembersItsFolder) {
    const std::string a = Make("a.mid", TwoChannelSong(0));
    const std::string b = Make("b.mid", TwoChannelSong(1));
    const std::string c = Make("c.mid", midi_builder::bytesOf("no header here"));
    Make("d.txt", TwoChannelSong(0));  // not offered by the dialog's filter
    const std::string e = Make("e.MiD", TwoChannelSong(1));  // offered whatever the letter case
    // Taken before the dialog opens, because choosing files changes the remembered folder.
    const wxString startDir = m_frame->DefaultOpenDir();
    DialogAnswers answers;
    answers.Expect([&](wxDialog* dialog) {
        auto* files = dynamic_cast<wxFileDialog*>(dialog);
        EXPECT_NE(files, nullptr);
        // Cancelling here lets the test go on and fail in good order when the dialog is of the
        // wrong kind. The cast gives both return statements of the lambda the same type.
        if (files == nullptr) return int(wxID_CANCEL);
        EXPECT_EQ(files->GetMessage(), "Add files");
        const wxString filters = files->GetWildcard();
        EXPECT_TRUE(filters.StartsWith("MIDI files (*.mid;*.midi;*.kar;*.rmi)|")) << filters;
        EXPECT_TRUE(filters.EndsWith("|All files (*)|*")) << filters;
        EXPECT_TRUE(files->HasFlag(wxFD_OPEN));
        EXPECT_TRUE(files->HasFlag(wxFD_MULTIPLE));
        EXPECT_EQ(files->GetDirectory(), startDir);
        EXPECT_EQ(files->GetParent(), m_frame.get());
        // Four files pass the filter: a.mid, b.mid, c.mid and e.MiD. The text file is not among
        // them.
        return GtkChooserScript::ChooseAllIn(m_dir.string(), 4)(dialog);
    });
    answers.Expect(wxID_OK);  // the note about the file without a header
    Menu(wxID_OPEN);
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[1].message, std::string(kRefusedNoteIntro) + "\n\n" + c + ": not a Standard MIDI File");
    // e.MiD comes after the refused c.mid and is listed all the same: a bad header does not stop
    // the adding, unlike a file that has vanished.
    EXPECT_EQ(Column(0), (std::vector<std::string>{a, b, e}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"0", "1", "1"}));
    EXPECT_EQ(m_frame->DefaultOpenDir().utf8_string(), m_dir.string());

    // The settings are read from the disk below, so the frame has to be closed first; m_frame is
    // not used after this.
    CloseFrame();  // the folder is kept with the settings
    EXPECT_NE(SavedSettings().find("DefaultOpenDirectory=" + m_dir.string() + "\n"), std::string::npos);
}

// The cancelled chooser is the one dialog expected, and no note may follow. It is opened through
// the toolbar here, where the test before used the menu.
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
    // The function given as the last argument deletes b.mid while the chooser is being answered,
    // so the file is among those chosen but gone when the adding gets to it.
    answers.Expect(GtkChooserScript::ChooseAllIn(m_dir.string(), 3, [&] { fs::remove(b); }));
    answers.Expect(wxID_OK);
    Menu(wxID_OPEN);
    // c.mid still exists and is a good file, yet it must not be listed: the adding ends at b.mid,
    // and the note says so.
    EXPECT_EQ(Column(0), (std::vector<std::string>{a}));
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[1].message, std::string(kRefusedNoteIntro) + "\n\n" + b +
                                              ": file not found (the files chosen after it were not added)");
}

}  // namespace
}  // namespace frame_test
