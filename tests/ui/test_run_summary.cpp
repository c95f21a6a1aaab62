// The summary that ends every run, as the user sees it after runs with problems of every kind.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <set>

#include <wx/strconv.h>

#include "help/help_documents.h"
#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"
#include "ui/without_root.h"

using namespace kv;

namespace frame_test {
namespace {

// Each test writes settings, opens the frame, lists songs, runs them with Run and checks what the
// summary said. The output goes to m_out unless a test asks for the source folders.
class RunSummaryTest : public SynthFrameTest {
protected:
    void SetUp() override {
        SynthFrameTest::SetUp();
        m_out = m_home.root() / "out";
        fs::create_directories(m_out);
        // Records the path in m_opened in place of starting a file manager, and reports success.
        SetLauncherForTesting(
            [this](const std::string& path) {
                m_opened.push_back(path);
                return true;
            },
            {});
    }
    void TearDown() override {
        // A test that stopped halfway may have left the folder read-only, so the owner gets full
        // access back before the base class cleans up.
        fs::permissions(m_out, fs::perms::owner_all);
        SynthFrameTest::TearDown();
        SetLauncherForTesting({}, {});
    }
    void OpenFrameFor(int processType, const std::string& extra = {}) {
        // The settings must be on disk before OpenFrame, which starts the frame from them. Lines
        // in extra need their own line end.
        WriteSettings("ProcessType=" + std::to_string(processType) + "\nSaveFolder=" + m_out.string() + "\n" + extra);
        OpenFrame();
        ASSERT_EQ(m_frame->ProcessType(), processType);
    }
    // The name may hold a folder, as in "one/a.mid", which ends up below songs.
    std::string Song(const std::string& name, const Bytes& bytes) {
        const fs::path file = m_home.root() / "songs" / name;
        WriteBytes(file, bytes);
        return file.string();
    }
    // Runs the list and reads the summary; any other dialog fails the test.
    SummarySeen Run(bool openFolder = false) {
        DialogAnswers answers;
        SummarySeen summary;
        // The reader fills the local summary while the dialog is up, which happens inside Menu.
        // When Menu returns, the run is over and the summary can be handed on.
        answers.Expect(ReadSummary(summary, openFolder));
        Menu(wxID_SAVE);
        EXPECT_EQ(answers.shown().size(), 1u) << "one window at the end, nothing during the run";
        return summary;
    }

    fs::path m_out;
    std::vector<std::string> m_opened;
};

TEST_F(RunSummaryTest, AReadOnlySaveFolderListsEveryFileWithItsReason) {
    for (const int format : {kProcessMidi1, kProcessAiff}) {
        SCOPED_TRACE(format);
        OpenFrameFor(format);
        // The songs are created and listed while the process still has its full rights; only the
        // run itself meets the locked folder.
        const std::vector<std::string> songs = ListSongs(3, 0);
        // Everyone may read the sources; nobody may write into the save folder.
        fs::permissions(m_home.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
        // The owner loses write permission too, so the folder also refuses a test process that is
        // not root and owns it.
        fs::permissions(m_out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        SummarySeen summary;
        {
            // The block ends before the permissions are changed back, since only the owner of the
            // folder or root may do that.
            WithoutRootPowers plainUser;
            summary = Run();
        }
        fs::permissions(m_out, fs::perms::owner_all);
        EXPECT_EQ(summary.heading, "The run is complete.");
        EXPECT_EQ(summary.counts, (std::vector<std::string>{"Converted: 0", "Failed: 3"}));
        ASSERT_EQ(summary.problems.size(), 3u);
        for (std::size_t i = 0; i < songs.size(); ++i) {
            // Problems come in list order, so the index of a song is also the index of its line.
            EXPECT_EQ(summary.problems[i].first, songs[i]) << "the full path";
            EXPECT_EQ(summary.problems[i].second,
                      "the save folder is read-only (permission denied) (writing " +
                          (m_out / fs::path(songs[i]).filename()).replace_extension(format == kProcessAiff ? ".aiff" : ".mid").string() +
                          ")");
        }
        EXPECT_EQ(summary.folder, m_out.string()) << "the folder it tried";
        EXPECT_TRUE(fs::is_empty(m_out));
        // The loop opens a new frame for the next format, with settings written afresh.
        CloseFrame();
    }
}

TEST_F(RunSummaryTest, BrokenFilesRunToTheEndWithoutABoxAndAreListedWithTheirReasons) {
    OpenFrameFor(kProcessMidi1);
    // The header promises two tracks; only one follows: what is there converts, and says so.
    Bytes oneOfTwo = TwoChannelSong(0);
    oneOfTwo[11] = 2;
    // The file ends in the middle of its only track: the same.
    Bytes cut = TwoChannelSong(0);
    cut.resize(cut.size() - 5);
    // Where the first track should begin there is no chunk at all: nothing to convert.
    const Bytes damaged = midi_builder::FileBuilder(1, 96)
                              .declaredTracks(1)
                              .rawChunk(midi_builder::chunk(std::string_view("\x01\x02\x03\x04", 4), Bytes(4, 0)))
                              .build();
    const std::string good = Song("good.mid", TwoChannelSong(0)), missing = Song("missing track.mid", oneOfTwo),
                      truncated = Song("truncated.mid", cut), broken = Song("damaged.mid", damaged),
                      format2 = Song("format2.mid", TwoChannelSong(2)), last = Song("last.mid", TwoChannelSong(1));
    Drop({good, missing, truncated, broken, format2, last});
    ASSERT_EQ(List()->GetItemCount(), 6);

    const SummarySeen summary = Run();
    EXPECT_EQ(summary.counts, (std::vector<std::string>{
                                  "Converted: 4", "Failed: 1",
                                  "Skipped (not MIDI, or a format that is not supported): 1"}));
    ASSERT_EQ(summary.problems.size(), 4u) << "the clean files need no line";
    EXPECT_NE(summary.ProblemFor(broken).find("a track is missing"), std::string::npos) << summary.ProblemFor(broken);
    EXPECT_NE(summary.ProblemFor(missing).find("the header declares 2 tracks; the file holds 1"), std::string::npos)
        << summary.ProblemFor(missing);
    EXPECT_NE(summary.ProblemFor(truncated).find("the rest is missing"), std::string::npos)
        << summary.ProblemFor(truncated);
    EXPECT_NE(summary.ProblemFor(format2).find("format 2"), std::string::npos) << summary.ProblemFor(format2);
    for (const char* result : {"good.mid", "missing track.mid", "truncated.mid", "last.mid"})
        EXPECT_TRUE(fs::exists(m_out / result)) << result << ": the run went on past the broken files";
}

// What the engine repaired in a file it converted is in the summary, whichever worker did it.
TEST_F(RunSummaryTest, ARepairedFileIsListedWithWhatWasRepaired) {
    OpenFrameFor(kProcessMidi0);
    midi_builder::TrackBuilder t;
    t.noteOff(0, 0, 50)                         // ends no note
        .noteOn(0, 0, 60).noteOn(0, 0, 60)      // the same note twice at one instant
        .noteOff(10, 0, 60).noteOff(0, 0, 60)
        .noteOn(5, 1, 62)                       // never ends
        .endOfTrack();
    std::vector<std::string> songs;
    for (int i = 0; i < 6; ++i) songs.push_back(Song("good" + std::to_string(i) + ".mid", TwoChannelSong(1)));
    const std::string worn = Song("worn.mid", midi_builder::FileBuilder(0, 96).track(t).build());
    songs.insert(songs.begin() + 3, worn);
    Drop(songs);
    const SummarySeen summary = Run();
    EXPECT_EQ(summary.counts, (std::vector<std::string>{"Converted: 7"}));
    ASSERT_EQ(summary.problems.size(), 1u) << "only the repaired file has something to say";
    EXPECT_EQ(summary.problems[0].first, worn);
    EXPECT_EQ(summary.problems[0].second,
              "converted; repaired: merged 1 doubled note (its key struck twice at one instant), closed 1 hanging "
              "note (it had no note-off), removed 2 note-offs that ended no note");
}

// Listed files that the run then cannot read: each is named with the system's own cause.
TEST_F(RunSummaryTest, SourcesTheRunCannotReadAreListedWithTheirCause) {
    OpenFrameFor(kProcessMidi1);
    const std::string good = Song("good.mid", TwoChannelSong(0)), secret = Song("secret.mid", TwoChannelSong(0)),
                      loop = Song("loop.mid", TwoChannelSong(0)), gone = Song("gone.mid", TwoChannelSong(0)),
                      format2 = Song("format2.mid", TwoChannelSong(2));
    // All five must be listed while they can still be read, as the changes below would otherwise
    // be met at the drop and not in the run.
    Drop({good, secret, loop, gone, format2});
    ASSERT_EQ(List()->GetItemCount(), 5);
    // After they were listed: one only its owner may read, one a link to itself, one gone.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(loop);
    // The link points to its own path, so opening it makes the system give up with its error for
    // too many links.
    fs::create_symlink(loop, loop);
    fs::remove(gone);
    // The folders are opened to everyone so that the unprivileged user can reach the songs and
    // write the results. What then fails is due to the single files alone.
    fs::permissions(m_home.root(), fs::perms::all);
    fs::permissions(m_home.root() / "songs", fs::perms::all);
    fs::permissions(m_out, fs::perms::all);
    SummarySeen summary;
    {
        WithoutRootPowers plainUser;
        summary = Run();
    }
    EXPECT_EQ(summary.counts, (std::vector<std::string>{
                                  "Converted: 1", "Failed: 3",
                                  "Skipped (not MIDI, or a format that is not supported): 1"}));
    // Three failed and one skipped file make four lines; the converted one adds none.
    ASSERT_EQ(summary.problems.size(), 4u);
    EXPECT_EQ(summary.ProblemFor(secret), "permission denied");
    EXPECT_EQ(summary.ProblemFor(loop), "too many levels of symbolic links");
    EXPECT_EQ(summary.ProblemFor(gone), "file not found");
    EXPECT_EQ(summary.ProblemFor(format2), "format 2 files are not supported");
    EXPECT_TRUE(fs::exists(m_out / "good.mid"));
}

// File names are their bytes, UTF-8 whatever the locale: names in four scripts keep their
// rows in the list and the summary, their results keep the names, and the summary names the
// save folder. A name that is not UTF-8 is shown with \xNN and converted all the same.
TEST_F(RunSummaryTest, NamesInAnyScriptAreShownAndConvertedUnderAnyLocale) {
    const std::vector<std::string> stems{"Étude ø", "Ωμέγα", "Мелодия", "日本の歌", "bad\xFF\xFE name"};
    const std::vector<std::string> shown{"Étude ø", "Ωμέγα", "Мелодия", "日本の歌", "bad\\xFF\\xFE name"};
    const std::string before = std::setlocale(LC_ALL, nullptr);
    // The last is a user's locale, which scripts/setup.sh generates.
    for (const char* locale : {"C", "C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(locale);
        if (std::string_view(locale) == "en_US.UTF-8" && !std::setlocale(LC_ALL, locale))
            GTEST_SKIP() << "en_US.UTF-8 is not generated here (scripts/setup.sh test makes it)";
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
        fs::remove_all(m_out);
        fs::create_directories(m_out);
        OpenFrameFor(kProcessMidi1);
        // As a drop hands them over: through the toolkit's file name conversion.
        wxArrayString dropped;
        std::vector<std::string> format2;
        for (const std::string& stem : stems) {
            dropped.Add(wxString(Song(stem + ".mid", TwoChannelSong(0)).c_str(), *wxConvFileName));
            format2.push_back(Song(stem + " 2.mid", TwoChannelSong(2)));
            dropped.Add(wxString(format2.back().c_str(), *wxConvFileName));
        }
        auto* target = dynamic_cast<myDropFile*>(List()->GetDropTarget());
        ASSERT_NE(target, nullptr);
        target->OnDropFiles(10, 10, dropped);
        ASSERT_EQ(List()->GetItemCount(), int(2 * stems.size()));
        for (std::size_t i = 0; i < stems.size(); ++i)
            EXPECT_EQ(List()->GetItemText(long(2 * i)).utf8_string(),
                      (m_home.root() / "songs" / (shown[i] + ".mid")).string());

        const SummarySeen summary = Run();
        EXPECT_EQ(summary.counts, (std::vector<std::string>{
                                      "Converted: 5", "Skipped (not MIDI, or a format that is not supported): 5"}));
        ASSERT_EQ(summary.problems.size(), stems.size());
        for (std::size_t i = 0; i < stems.size(); ++i) {
            EXPECT_EQ(summary.problems[i].first, (m_home.root() / "songs" / (shown[i] + " 2.mid")).string());
            EXPECT_EQ(summary.problems[i].second, "format 2 files are not supported");
            EXPECT_TRUE(fs::exists(m_out / (stems[i] + ".mid"))) << "the result has the source's own bytes";
        }
        EXPECT_EQ(summary.folder, m_out.string());
        EXPECT_TRUE(summary.openFolder);
        CloseFrame();
    }
    std::setlocale(LC_ALL, before.c_str());
}

// Ticks or unticks a check box of the window as a click does.
void Click(wxCheckBox* box, bool value) {
    ASSERT_NE(box, nullptr);
    box->SetValue(value);
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetInt(value ? 1 : 0);
    click.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(click);
}

// The results below a folder, as paths relative to it.
std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), folder).string());
    return files;
}

// Four song folders that each hold notes.mid: with "Keep folder structure" (on at first) the
// results mirror the tree under the save folder, as korvanto-batch -r makes it, and the summary
// names each result; without it they share the save folder and take numbers.
TEST_F(RunSummaryTest, AnAddedFolderKeepsItsTreeUnderTheSaveFolder) {
    OpenFrameFor(kProcessMidi0);
    EXPECT_TRUE(m_frame->KeepFoldersBox()->GetValue()) << "on by default";
    for (const char* name : {"tree/top.mid", "tree/s1/notes.mid", "tree/s2/notes.mid", "tree/s3/notes.mid",
                             "tree/s4/deep/notes.mid"})
        Song(name, TwoChannelSong(1));
    wxArrayString folder;
    folder.Add(wxString::FromUTF8((m_home.root() / "songs" / "tree").string()));
    m_frame->AddEntries(folder);
    ASSERT_EQ(List()->GetItemCount(), 5);
    const SummarySeen kept = Run();
    EXPECT_EQ(FilesUnder(m_out), (std::set<std::string>{"top.mid", "s1/notes.mid", "s2/notes.mid", "s3/notes.mid",
                                                         "s4/deep/notes.mid"}));
    EXPECT_EQ(kept.heading, "All 5 files were converted.");
    EXPECT_EQ(kept.folder, m_out.string()) << "the save folder holds the tree";
    EXPECT_TRUE(kept.openFolder);
    ASSERT_EQ(kept.everyRow.size(), 5u) << "each result named";
    std::set<std::string> results;
    for (const auto& row : kept.everyRow) {
        EXPECT_EQ(fs::path(row[0]).filename(), fs::path(row[2]).filename()) << row[0] << " -> " << row[2];
        results.insert(fs::relative(row[2], m_out).string());
    }
    EXPECT_EQ(results, FilesUnder(m_out));

    fs::remove_all(m_out);
    fs::create_directories(m_out);
    Click(m_frame->KeepFoldersBox(), false);
    Run();
    EXPECT_EQ(FilesUnder(m_out),
              (std::set<std::string>{"top.mid", "notes.mid", "notes_1.mid", "notes_2.mid", "notes_3.mid"}));
    CloseFrame();
    EXPECT_NE(SavedSettings().find("KeepFolderStructure=0\n"), std::string::npos);
}

// Failures first, then skips, then files converted with something to say; "Only problems"
// unticked adds the clean ones with their results; the report has one JSON line per file.
TEST_F(RunSummaryTest, ProblemsComeFirstAndTheReportHoldsEveryFile) {
    OpenFrameFor(kProcessMidi1);
    // No chunk where the first track should begin: nothing to convert.
    const Bytes damaged = midi_builder::FileBuilder(1, 96)
                              .declaredTracks(1)
                              .rawChunk(midi_builder::chunk(std::string_view("\x01\x02\x03\x04", 4), Bytes(4, 0)))
                              .build();
    midi_builder::TrackBuilder t;
    t.noteOn(0, 0, 60).endOfTrack();  // a note that never ends
    const std::string good = Song("good.mid", TwoChannelSong(0)), worn = Song("worn.mid",
                          midi_builder::FileBuilder(0, 96).track(t).build()),
                      format2 = Song("format2.mid", TwoChannelSong(2)), broken = Song("broken.mid", damaged),
                      last = Song("last.mid", TwoChannelSong(1));
    Drop({good, worn, format2, broken, last});
    ASSERT_EQ(List()->GetItemCount(), 5);
    const SummarySeen summary = Run();
    EXPECT_EQ(summary.counts, (std::vector<std::string>{
                                  "Converted: 3", "Failed: 1",
                                  "Skipped (not MIDI, or a format that is not supported): 1"}));
    EXPECT_TRUE(summary.onlyProblemsBox);
    ASSERT_EQ(summary.problems.size(), 3u);
    EXPECT_EQ(summary.problems[0].first, broken) << "the failure first";
    EXPECT_EQ(summary.problems[0].second,
              "a track is missing where the header promises one (the file is cut short or damaged)");
    EXPECT_EQ(summary.problems[1].first, format2);
    EXPECT_EQ(summary.problems[2].first, worn);
    ASSERT_EQ(summary.everyRow.size(), 5u);
    EXPECT_EQ(summary.everyRow[3][0], good);
    EXPECT_EQ(summary.everyRow[3][2], (m_out / "good.mid").string());
    EXPECT_EQ(summary.everyRow[4][0], last);
    EXPECT_EQ(summary.everyRow[0][2], "") << "no result for a failure";

    // The report, read by Python's own JSON reader.
    const fs::path report = m_home.root() / "report.jsonl";
    WriteBytes(report, midi_builder::bytesOf(summary.report));
    const std::string check = "python3 -c 'import json,sys; rows=[json.loads(l) for l in open(sys.argv[1])]; "
                              "print(\" \".join(r[\"result\"] + \":\" + str(r[\"output\"] is not None) for r in rows))' " +
                              report.string();
    std::string said;
    if (FILE* pipe = popen(check.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) said.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
    }
    EXPECT_EQ(said, "converted:True converted:True unsupported-format:False unreadable-midi:False converted:True\n");
}

// A long run that ends while another window is in front ends with a desktop notice; one the
// user watched to its end does not.
TEST_F(RunSummaryTest, ALongRunEndsWithANoticeWhenTheWindowIsNotInFront) {
    OpenFrameFor(kProcessMidi1);
    std::vector<std::pair<std::string, std::string>> notices;
    m_frame->SetNoticeSink([&](const wxString& title, const wxString& text) {
        notices.emplace_back(title.utf8_string(), text.utf8_string());
    });
    m_frame->SetNoticeAfter(std::chrono::milliseconds(0));
    ListSongs(2, 0);
    auto* other = new wxFrame(nullptr, wxID_ANY, "elsewhere");
    other->Show();
    other->Raise();
    other->SetFocus();
    for (int i = 0; i < 50 && m_frame->IsActive(); ++i) {
        Pump();
        wxMilliSleep(10);
    }
    ASSERT_FALSE(m_frame->IsActive()) << "the window manager left the window in front";
    Run();
    EXPECT_EQ(notices, (std::vector<std::pair<std::string, std::string>>{
                           {"Korvanto: the run is over", "2 converted, 0 failed, 0 skipped"}}));
    other->Destroy();
    Pump();

    // A short run asks for no notice, in front or not.
    m_frame->SetNoticeAfter(std::chrono::hours(1));
    notices.clear();
    Run();
    EXPECT_TRUE(notices.empty());
}

// Play (and Space in the list) plays the selected song with the chosen SoundFont until its end
// or Stop; FluidSynth's file driver stands in for the sound server and is read back.
TEST_F(RunSummaryTest, PlayPlaysTheSelectedSongAndStopEndsIt) {
    OpenFrameFor(kProcessMidi1);
    const fs::path sound = m_home.root() / "played.raw";
    m_frame->SetPlayerOptions({"file", sound});
    // Six seconds of notes: long enough to be stopped in the middle.
    midi_builder::TrackBuilder t;
    for (int i = 0; i < 24; ++i) t.noteOn(i ? 24 : 0, 0, 60 + i % 12).noteOff(24, 0, 60 + i % 12);
    const std::string song = Song("tune.mid", midi_builder::FileBuilder(0, 96).track(t.endOfTrack()).build());
    Drop({song});
    DialogAnswers answers;
    answers.Expect(wxID_OK);  // "Select a song in the list to play it."
    m_frame->TogglePlay();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, "Select a song in the list to play it.");
    EXPECT_FALSE(m_frame->Playing());

    List()->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    wxKeyEvent space(wxEVT_CHAR);
    space.m_keyCode = WXK_SPACE;
    space.SetEventObject(List());
    List()->GetEventHandler()->ProcessEvent(space);
    ASSERT_TRUE(m_frame->Playing()) << "Space starts the player";
    for (int i = 0; i < 100 && (!fs::exists(sound) || fs::file_size(sound) < 44100); ++i) {
        Pump();
        wxMilliSleep(10);
    }
    ASSERT_TRUE(fs::exists(sound));
    EXPECT_GE(fs::file_size(sound), 44100u) << "sound came out";
    Tool(ID_PLAY);
    EXPECT_FALSE(m_frame->Playing()) << "Stop ends it";
    const auto stoppedAt = fs::file_size(sound);
    for (int i = 0; i < 20; ++i) {
        Pump();
        wxMilliSleep(10);
    }
    EXPECT_EQ(fs::file_size(sound), stoppedAt) << "nothing is played after Stop";
    // What was played is the song, not silence: some sample is far from zero.
    const Bytes raw = midi_builder::readFileBytes(sound.string());
    int loudest = 0;
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2)
        loudest = std::max(loudest, std::abs(int(std::int16_t(raw[i] | (raw[i + 1] << 8)))));
    EXPECT_GT(loudest, 100) << "silence";
}

// Where the machine has no sound device the player says so in plain words.
TEST_F(RunSummaryTest, PlayWithoutASoundDeviceSaysSo) {
    OpenFrameFor(kProcessMidi1);
    m_frame->SetPlayerOptions({"no-such-driver", {}});
    ListSongs(1, 0);
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    Tool(ID_PLAY);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, kNoSoundDevice);
    EXPECT_FALSE(m_frame->Playing());
}

TEST_F(RunSummaryTest, OpenFolderShowsTheOutputFolderInTheFileManager) {
    OpenFrameFor(kProcessMidi0);
    ListSongs(2, 1);
    const SummarySeen summary = Run(true);
    EXPECT_TRUE(summary.openFolder);
    // Comparing the whole list also shows that the folder was opened just once.
    EXPECT_EQ(m_opened, std::vector<std::string>{m_out.string()});
}

TEST_F(RunSummaryTest, ResultsNextToTheirSourcesInSeveralFoldersOfferNoSingleFolder) {
    // With this setting each result goes beside its source, and m_out from SaveFolder is not the
    // place offered in the summary.
    OpenFrameFor(kProcessMidi0, "SaveInSourecFolder=1\n");
    const std::string a = Song("one/a.mid", TwoChannelSong(0)), b = Song("two/b.mid", TwoChannelSong(0));
    Drop({a, b});
    const SummarySeen summary = Run();
    EXPECT_EQ(summary.heading, "All 2 files were converted.");
    EXPECT_EQ(summary.folder, "");
    EXPECT_FALSE(summary.openFolder);

    // Taking the second row out leaves one/a.mid alone, so all results of the next run share a
    // folder and it can be offered again.
    List()->DeleteItem(1);
    const SummarySeen one = Run();
    EXPECT_EQ(one.folder, (m_home.root() / "songs" / "one").string()) << "one source folder is offered";
}

TEST_F(RunSummaryTest, AStoredSoundFontThatIsGoneIsNamedInTheFirstAudioRunAndKept) {
    // The fonts folder is never created here, so the path is sure to lead nowhere.
    const std::string gone = (m_home.root() / "fonts" / "gone.sf2").string();
    OpenFrameFor(kProcessAiff, "SoundFont=" + gone + "\n");
    ListSongs(1, 0);
    const SummarySeen first = Run();
    EXPECT_EQ(first.heading, "The file was converted.");
    ASSERT_EQ(first.notes.size(), 1u);
    // The note must name both fonts: the one that is gone and the small one that took its place.
    EXPECT_NE(first.notes[0].find(gone), std::string::npos) << first.notes[0];
    EXPECT_NE(first.notes[0].find(kSmallSoundFont), std::string::npos) << "and the one used instead";
    EXPECT_TRUE(fs::exists(m_out / "song0.aiff"));
    // The same frame runs again: the fallback still works, but the note is not repeated.
    const SummarySeen second = Run();
    EXPECT_EQ(second.heading, "The file was converted.");
    EXPECT_TRUE(second.notes.empty()) << "said once";
    // The settings are read after the frame has closed, so a change made on closing would show up
    // as well.
    CloseFrame();
    EXPECT_NE(SavedSettings().find("SoundFont=" + gone + "\n"), std::string::npos)
        << "the user's choice stays until they pick another";
}

// A file's row says which mode its render took from it, beside what else it has to say; the
// mode alone makes no problem of it.
TEST(ProblemTextTest, TheRenderModeIsPartOfTheAccount) {
    FileReport file;
    file.renderedAs = "rendered as a GS file";
    EXPECT_FALSE(file.Noteworthy());
    EXPECT_EQ(ProblemText(file).utf8_string(), "converted; rendered as a GS file");
    file.repairs = {"closed 1 hanging note (it had no note-off)"};
    EXPECT_EQ(ProblemText(file).utf8_string(),
              "converted; repaired: closed 1 hanging note (it had no note-off); rendered as a GS file");
}

}  // namespace
}  // namespace frame_test
