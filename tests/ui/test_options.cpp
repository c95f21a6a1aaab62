// The option controls, the commands that reach other parts, and conversions started from the window.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/html/htmlwin.h>
#include <wx/stattext.h>

#include "audio/midi_render.h"
#include "audio/soundfont.h"
#include "engine/engine.h"
#include "engine/event_pool.h"
#include "help/help_documents.h"
#include "help/help_window.h"
#include "ui/app_flags.h"
#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"
#include "ui/gtk_chooser.h"

using namespace kv;

namespace frame_test {
namespace {

// A fixture for tests that go through a frame built from stored settings. Its launcher callbacks
// note what they are handed instead of opening it, so a test can compare m_documents and m_urls
// with the documents and addresses a command asked for. m_out is a fresh folder for conversion
// results, and the helpers below read it back.
class OptionsTest : public SynthFrameTest {
protected:
    void SetUp() override {
        SynthFrameTest::SetUp();
        // The first callback receives documents, the second web addresses. Returning true reports
        // that something opened the target; the help window test further down swaps in callbacks
        // that return false to get the other path.
        SetLauncherForTesting(
            [this](const std::string& path) {
                m_documents.push_back(path);
                return true;
            },
            [this](const std::string& url) {
                m_urls.push_back(url);
                return true;
            });
        m_out = m_home.root() / "out";
        fs::create_directories(m_out);
    }
    void TearDown() override {
        // The base class tears down first, while the recorders are still in place. They capture
        // this, so they have to be replaced before the fixture object is destroyed, or a later
        // launch would call into a dead object.
        SynthFrameTest::TearDown();
        SetLauncherForTesting({}, {});
    }
    // Returns bare file names. A directory iterator gives entries in no fixed order, so they are
    // sorted to let tests compare against a literal list.
    std::vector<std::string> OutputNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Reads the format word of a Standard MIDI File. The header chunk takes 14 bytes: "MThd", a
    // four-byte length and six bytes of data, whose first two are the format, high byte first.
    // Bytes 0 and 1 therefore give 0 << 8 | 1 = 1. A file that is too short or starts differently
    // gives -1, which matches no real format.
    static int FormatOf(const fs::path& file) {
        const Bytes b = midi_builder::readFileBytes(file.string());
        if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") return -1;
        return b[8] << 8 | b[9];
    }

    // Hands the event straight to the button's handler, so the handler has finished when this
    // returns. An answer for a dialog it opens must be queued beforehand.
    void PressBrowse() {
        wxCommandEvent press(wxEVT_BUTTON, ID_BROWSE);
        press.SetEventObject(m_frame->BrowseButton());
        m_frame->BrowseButton()->GetEventHandler()->ProcessEvent(press);
    }

    std::vector<std::string> m_documents, m_urls;
    fs::path m_out;
};

TEST_F(OptionsTest, AudioFormatsNeedNoQuestionWhenTheirServicesExist) {
    // Going by the tests here, the first flag says whether LAME is present and the second whether
    // audio can be rendered. With both true, each change of format has to pass without a dialog.
    SetTestAppFlags(true, true);
    OpenFrame();
    DialogAnswers answers;  // nothing expected
    ChooseFormat(kProcessAiff);
    EXPECT_EQ(m_frame->ProcessType(), kProcessAiff);
    ChooseFormat(kProcessMp3);
    EXPECT_EQ(m_frame->ProcessType(), kProcessMp3);
    ChooseFormat(kProcessMidi1);
    EXPECT_EQ(m_frame->ProcessType(), kProcessMidi1);
}

TEST_F(OptionsTest, Mp3WithoutLameAsksAndGoesBack) {
    SetTestAppFlags(false, true);
    WriteSettings("ProcessType=1\nLameDownloadUrl=https://lame.example/get\n");
    OpenFrame();
    // Either answer must leave the earlier format in force; Yes differs just in opening the
    // download page. DialogAnswers is made anew in each pass, so shown() counts one dialog each
    // time, while m_urls carries over both passes.
    for (const int answer : {wxID_NO, wxID_YES}) {
        DialogAnswers answers;
        answers.Expect(answer);
        ChooseFormat(kProcessMp3);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].message, kMp3NeedsLameQuestion);
        EXPECT_EQ(answers.shown()[0].caption, "Korvanto");
        // The mask keeps the button bits alone. Equality with wxYES_NO then also rules out an OK
        // or Cancel button, whatever icon or default the style carries.
        EXPECT_EQ(answers.shown()[0].style & (wxYES_NO | wxOK | wxCANCEL), wxYES_NO);
        EXPECT_TRUE(answers.shown()[0].style & wxICON_QUESTION);
        EXPECT_EQ(m_frame->ProcessType(), kProcessMidi1);
        // The control is checked apart from the frame's own value: the user's pick has already
        // changed what the control shows, so a refusal has to put it back as well.
        EXPECT_EQ(m_frame->FormatChoice()->GetSelection(), kProcessMidi1);
    }
    EXPECT_EQ(m_urls, (std::vector<std::string>{"https://lame.example/get"})) << "only Yes opens the page";
}

TEST_F(OptionsTest, AudioWithoutASoundFontSaysWhyAndGoesBack) {
    UseSoundFonts({});
    // Guards the premise. If a SoundFont were still loaded, the messages expected below would have
    // no cause.
    ASSERT_FALSE(s_converter->SynthesizerReady());
    SetTestAppFlags(true, false);
    OpenFrame();
    // No ProcessType is stored, so the frame starts at kProcessMidi0. Each refused choice returns
    // there, which gives the second pass the same starting point as the first.
    for (const int format : {kProcessAiff, kProcessMp3}) {
        DialogAnswers answers;
        answers.Expect(wxID_OK);
        ChooseFormat(format);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].message, SoundFontIssueText(SoundFontIssue::NoneInstalled, ""));
        EXPECT_NE(answers.shown()[0].message.find("SoundFont"), std::string::npos);
        EXPECT_EQ(m_frame->ProcessType(), kProcessMidi0);
        EXPECT_EQ(m_frame->FormatChoice()->GetSelection(), kProcessMidi0);
    }
}

TEST_F(OptionsTest, AStoredSoundFontThatIsGoneWithNoOtherIsNamedWhenAudioIsChosen) {
    // This path is never created, so the stored setting names a missing file from the start.
    const std::string gone = (m_home.root() / "fonts" / "gone.sf2").string();
    UseSoundFonts({});
    SetTestAppFlags(true, false);
    WriteSettings("SoundFont=" + gone + "\n");
    OpenFrame();
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    ChooseFormat(kProcessAiff);
    ASSERT_EQ(answers.shown().size(), 1u);
    // ChosenMissing carries the stored path into the message, unlike NoneInstalled in the test
    // above, which is given an empty one.
    EXPECT_EQ(answers.shown()[0].message, SoundFontIssueText(SoundFontIssue::ChosenMissing, gone));
    EXPECT_EQ(m_frame->ProcessType(), kProcessMidi0);
    CloseFrame();
    EXPECT_NE(SavedSettings().find("SoundFont=" + gone + "\n"), std::string::npos) << "the choice is kept";
}

TEST_F(OptionsTest, StoredMp3WithoutLameIsShownAsAiffAndSavedSo) {
    SetTestAppFlags(false, true);
    // 3 stands for MP3 and 2 for AIFF. The substitution made at start is also what gets saved, so
    // the settings end with 2 although nobody touched the control.
    WriteSettings("ProcessType=3\n");
    OpenFrame();
    EXPECT_EQ(m_frame->FormatChoice()->GetValue(), "AIFF");
    CloseFrame();
    EXPECT_NE(SavedSettings().find("ProcessType=2\n"), std::string::npos) << SavedSettings();
}

TEST_F(OptionsTest, SaveInSourceFolderGreysOutTheSaveFolder) {
    OpenFrame();
    // Remembered before the box is ticked, to show further down that greying out the folder does
    // not lose or change it.
    const wxString folder = m_frame->SaveFolder();
    Tick(m_frame->SaveInSourceBox(), true);
    EXPECT_TRUE(m_frame->SaveInSourceFolder());
    EXPECT_FALSE(m_frame->BrowseButton()->IsEnabled());
    EXPECT_FALSE(m_frame->SaveFolderText()->IsEnabled());
    Tick(m_frame->SaveInSourceBox(), false);
    EXPECT_FALSE(m_frame->SaveInSourceFolder());
    EXPECT_TRUE(m_frame->BrowseButton()->IsEnabled());
    EXPECT_TRUE(m_frame->SaveFolderText()->IsEnabled());
    EXPECT_EQ(m_frame->SaveFolder(), folder);
    Tick(m_frame->OverwriteBox(), true);
    EXPECT_TRUE(m_frame->OverwriteFiles());
    CloseFrame();
    EXPECT_NE(SavedSettings().find("OverwriteFiles=1\n"), std::string::npos);
    // The key is matched letter for letter. Its spelling belongs to the settings format, and the
    // tests that write this setting use the same one.
    EXPECT_NE(SavedSettings().find("SaveInSourecFolder=0\n"), std::string::npos);
}

TEST_F(OptionsTest, StoredSaveInSourceFolderStartsGreyedOut) {
    WriteSettings("SaveInSourecFolder=1\n");
    // No click is sent here, so the frame itself must apply the stored value to the button and the
    // folder text while it is built.
    OpenFrame();
    EXPECT_TRUE(m_frame->SaveInSourceBox()->GetValue());
    EXPECT_FALSE(m_frame->BrowseButton()->IsEnabled());
    EXPECT_FALSE(m_frame->SaveFolderText()->IsEnabled());
}

TEST_F(OptionsTest, BrowseChoosesTheSaveFolderAndCancelKeepsIt) {
    OpenFrame();
    DialogAnswers answers;
    // Queued before the press, because PressBrowse does not return until the chooser has been
    // answered.
    answers.Expect(GtkChooserScript::ChooseFolder(m_out.string()));
    PressBrowse();
    EXPECT_EQ(m_frame->SaveFolder().utf8_string(), m_out.string());
    EXPECT_EQ(m_frame->SaveFolderText()->GetLabel().utf8_string(), m_out.string());

    answers.Expect(GtkChooserScript::Cancel());
    PressBrowse();
    // Compared with the folder chosen a moment ago, not with the default, so a cancel that reset
    // the folder would show up here.
    EXPECT_EQ(m_frame->SaveFolder().utf8_string(), m_out.string());
}

TEST_F(OptionsTest, AVanishedSaveFolderIsReportedOnceWhileTheWindowIsBuilt) {
    WriteSettings("SaveFolder=" + (m_home.root() / "deleted").string() + "\n");
    // Must exist before OpenFrame, since the message comes up while the frame is being
    // constructed.
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    OpenFrame();
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, kSaveFolderMissingMessage);
    // The home folder takes the place of the missing one. It is saved on closing too, so the
    // deleted path does not stay in the settings.
    EXPECT_EQ(m_frame->SaveFolderText()->GetLabel().utf8_string(), m_home.home().string());
    CloseFrame();
    EXPECT_NE(SavedSettings().find("SaveFolder=" + m_home.home().string() + "\n"), std::string::npos);
}

TEST_F(OptionsTest, HelpCommandsOpenTheDocumentsAndAddresses) {
    WriteSettings("WebsiteUrl=https://home.example/\n");
    OpenFrame();
    Menu(wxID_HELP);
    Tool(wxID_HELP);
    Menu(ID_VERSION_HISTORY);
    Menu(ID_WEBSITE);
    // The paths are compared as text, so the folder is resolved first; a symbolic link or ".." in
    // KV_BUILD_RESOURCES would otherwise make equal files look different.
    const std::string resources = fs::canonical(KV_BUILD_RESOURCES).string();
    // The help document is expected twice, once for the menu command and once for the tool bar
    // button.
    EXPECT_EQ(m_documents, (std::vector<std::string>{resources + "/KVOHelp.htm", resources + "/KVOHelp.htm",
                                                      resources + "/History.txt"}));
    EXPECT_EQ(m_urls, (std::vector<std::string>{"https://home.example/"}));
}

// Without an application that opens documents, help and the version history open in a
// window of the program's own, showing the document itself.
TEST_F(OptionsTest, HelpOpensInItsOwnWindowWhenNoApplicationOpensIt) {
    OpenFrame();
    // Replaces the recorders from SetUp. False from both callbacks means that nothing could open
    // the target, which is what brings up the program's own window.
    SetLauncherForTesting([](const std::string&) { return false; }, [](const std::string&) { return false; });
    struct Case {
        int command;
        const char* title;
        const char* part;  // a phrase of the document
    } cases[] = {{wxID_HELP, "Korvanto Help", "Output Format"}, {ID_VERSION_HISTORY, "Korvanto Version History", "1.0.2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A copy of the list, not a reference, so that windows already open can be told apart from
        // the one the command adds. This matters in the second pass, where the window from the
        // first may still be listed.
        const wxWindowList before = wxTopLevelWindows;
        Menu(c.command);
        DocumentWindow* shown = nullptr;
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<DocumentWindow*>(w); d && before.IndexOf(w) == wxNOT_FOUND) shown = d;
        ASSERT_NE(shown, nullptr) << "no window came up";
        EXPECT_TRUE(shown->IsShown());
        EXPECT_EQ(shown->GetTitle().utf8_string(), c.title);
        // ToText gives the page as plain text without markup. Finding the phrase in it shows that
        // the document was loaded, which the title alone would not.
        const wxString text = shown->View()->ToText();
        EXPECT_NE(text.Find(c.part), wxNOT_FOUND) << text.Left(400);
        // wxWidgets defers the deletion of a top-level window, so it may remain in
        // wxTopLevelWindows for a while after this call.
        shown->Destroy();
    }
}

TEST_F(OptionsTest, CheckForUpdatesAsksTheStoredHost) {
    // Nothing listens on the discard port of this machine: the check fails at once.
    WriteSettings("UpdateHost=127.0.0.1:9\n");
    OpenFrame();
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    Menu(ID_CHECK_UPDATES);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, "Failed to connect to 127.0.0.1");
}

TEST_F(OptionsTest, ChooseSoundFontTakesAUsableFileAndRefusesOthers) {
    const fs::path fonts = m_home.root() / "fonts";
    fs::create_directories(fonts);
    // A link to the SoundFont rather than a copy. The later checks expect the path that was
    // picked, so the frame must keep the link's own path and not the one it leads to.
    fs::create_symlink(kSmallSoundFont, fonts / "small.sf2");
    // The name ends in .sf2 but the content is ordinary text, so the refusal has to come from
    // reading the file, not from its extension.
    WriteBytes(fonts / "broken.sf2", midi_builder::bytesOf("not a SoundFont"));
    UseSoundFonts({});
    SetTestAppFlags(true, false);
    OpenFrame();

    DialogAnswers answers;
    // The queue follows the order in which dialogs appear: the chooser takes the first answer and
    // the refusal the second, which is why the message is read from shown()[1].
    answers.Expect(GtkChooserScript::ChooseFile((fonts / "broken.sf2").string()));
    answers.Expect(wxID_OK);  // cannot use it
    Menu(ID_CHOOSE_SOUNDFONT);
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_NE(answers.shown()[1].message.find("broken.sf2"), std::string::npos);
    // A refused file leaves no trace: the setting stays empty and the synthesizer stays unready,
    // as before the command.
    EXPECT_EQ(m_frame->SoundFont(), "");
    EXPECT_FALSE(s_converter->SynthesizerReady());

    answers.Expect(GtkChooserScript::ChooseFile((fonts / "small.sf2").string()));
    Menu(ID_CHOOSE_SOUNDFONT);
    EXPECT_EQ(m_frame->SoundFont().utf8_string(), (fonts / "small.sf2").string());
    EXPECT_TRUE(s_converter->SynthesizerReady());
    ChooseFormat(kProcessAiff);  // now possible without a word
    EXPECT_EQ(m_frame->ProcessType(), kProcessAiff);
    CloseFrame();
    EXPECT_NE(SavedSettings().find("SoundFont=" + (fonts / "small.sf2").string() + "\n"), std::string::npos);
}

TEST_F(OptionsTest, ConvertToMidiWritesEveryEntryIntoTheSaveFolder) {
    WriteSettings("ProcessType=1\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    ListSongs(2, 0);
    DialogAnswers answers;  // the progress window is not modal in the hook's sense: only the summary
    SummarySeen summary;
    // ReadSummary fills the object when the summary window appears during the command, so its
    // fields mean something only once Tool or Menu has returned.
    answers.Expect(ReadSummary(summary));
    Tool(wxID_SAVE);
    EXPECT_EQ(summary.times, 1);
    EXPECT_EQ(summary.heading, "All 2 files were converted.");
    EXPECT_FALSE(summary.hasList) << "a clean run ends with a short note";
    EXPECT_EQ(summary.folder, m_out.string());
    EXPECT_TRUE(summary.openFolder);
    EXPECT_TRUE(summary.closeIsDefault);
    EXPECT_EQ(OutputNames(), (std::vector<std::string>{"song0.mid", "song1.mid"}));
    EXPECT_EQ(FormatOf(m_out / "song0.mid"), 1);
    EXPECT_EQ(List()->GetItemCount(), 2) << "the list stays as it was";
}

TEST_F(OptionsTest, AStoredFormatOutsideTheListShowsAndRunsAsMidiFormat1) {
    // 0-7 name formats; 9 is what a later version might store.
    WriteSettings("ProcessType=9\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    // What is shown and what is run are checked apart: the label here, and below the format word
    // in the header of the written file.
    EXPECT_EQ(m_frame->FormatChoice()->GetValue(), "MIDI Format 1");
    ListSongs(1, 0);
    DialogAnswers answers;
    SummarySeen summary;
    answers.Expect(ReadSummary(summary));
    Menu(wxID_SAVE);
    EXPECT_EQ(FormatOf(m_out / "song0.mid"), 1);
}

TEST_F(OptionsTest, OverwritingTheSourcesAsksFirst) {
    WriteSettings("SaveInSourecFolder=1\nOverwriteFiles=1\n");
    OpenFrame();
    const std::vector<std::string> songs = ListSongs(1, 0);
    // The source's bytes are taken before the command, so the last check can prove that answering
    // No left the file as it was.
    const Bytes before = midi_builder::readFileBytes(songs[0]);
    DialogAnswers answers;
    answers.Expect(wxID_NO);
    Menu(wxID_SAVE);
    ASSERT_EQ(answers.shown().size(), 1u) << "a declined run has nothing to sum up";
    EXPECT_EQ(answers.shown()[0].message, "This will overwrite the original files.\nDo you really want to continue?");
    EXPECT_EQ(answers.shown()[0].caption, "Korvanto");
    EXPECT_TRUE(answers.shown()[0].style & wxNO_DEFAULT) << "No is the default";
    EXPECT_EQ(midi_builder::readFileBytes(songs[0]), before);
}

TEST_F(OptionsTest, ConvertToAiffRendersEveryEntry) {
    WriteSettings("ProcessType=2\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    ASSERT_EQ(m_frame->ProcessType(), kProcessAiff);
    ListSongs(1, 0);
    DialogAnswers answers;
    SummarySeen summary;
    answers.Expect(ReadSummary(summary));
    Menu(wxID_SAVE);
    EXPECT_EQ(summary.heading, "The file was converted.");
    // Has to hold before the file is read, hence ASSERT instead of EXPECT.
    ASSERT_EQ(OutputNames(), (std::vector<std::string>{"song0.aiff"}));
    const Bytes aiff = midi_builder::readFileBytes((m_out / "song0.aiff").string());
    ASSERT_GT(aiff.size(), 1000u);
    // An AIFF file is an IFF container: "FORM" in bytes 0 to 3, a size in bytes 4 to 7 and the
    // form type in bytes 8 to 11. The size check above also keeps these iterators within the data.
    EXPECT_EQ(std::string(aiff.begin(), aiff.begin() + 4), "FORM");
    EXPECT_EQ(std::string(aiff.begin() + 8, aiff.begin() + 12), "AIFF");
}

TEST_F(OptionsTest, ConvertToAudioWithoutASoundFontSaysWhy) {
    WriteSettings("ProcessType=2\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    ListSongs(1, 0);
    // Taken away after the frame has opened with AIFF and a song is listed, so the checks made at
    // start and on choosing a format are already past. The run itself has to notice.
    UseSoundFonts({});  // the SoundFont went away after start
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    Menu(wxID_SAVE);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_NE(answers.shown()[0].message.find("SoundFont"), std::string::npos);
    // The refusal must come before any output file is created.
    EXPECT_TRUE(OutputNames().empty());
}

// A song too big for memory fails alone: the summary says why, the other files are converted
// and the window stays.
TEST_F(OptionsTest, ASongTooBigForMemoryFailsAloneAndTheWindowStays) {
    WriteSettings("ProcessType=1\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    // A song larger than the engine's pool may grow to, then a small one.
    midi_builder::TrackBuilder t;
    // Each turn adds a note-on and a note-off, 40,000 events in all, so that one pool chunk cannot
    // hold the song.
    for (int i = 0; i < 20000; ++i) t.noteOn(0, 0, 60).noteOff(1, 0, 60);
    t.endOfTrack();
    const fs::path large = m_home.root() / "songs" / "large.mid";
    WriteBytes(large, midi_builder::FileBuilder(0, 96).track(t).build());
    // Dropped before the small song is listed, so the failing file comes first and the run has to
    // recover from it to convert the next.
    Drop({large.string()});
    ListSongs(1, 0);
    ASSERT_EQ(List()->GetItemCount(), 2);
    // The engine is shared with other tests. No ASSERT stands between here and the line that
    // restores the limit, so a failed check cannot skip the restoration.
    TheEngine().setPoolChunkLimit(1);
    DialogAnswers answers;
    SummarySeen summary;
    answers.Expect(ReadSummary(summary));
    Menu(wxID_SAVE);
    TheEngine().setPoolChunkLimit(kMaxChunks);
    // Comes after the limit is back at kMaxChunks, so the reserve is not requested under the
    // one-chunk limit.
    TheEngine().allocateEmergencyReserve();
    EXPECT_EQ(summary.heading, "The run is complete.");
    EXPECT_EQ(summary.counts, (std::vector<std::string>{"Converted: 1", "Failed: 1"}));
    // rfind with position 0 can match at the very start only, so this is a prefix test; the
    // message may go on with further detail.
    EXPECT_EQ(summary.ProblemFor(large.string()).rfind("there is not enough memory for this song", 0), 0u)
        << summary.ProblemFor(large.string());
    EXPECT_EQ(OutputNames().size(), 1u) << "the next file is converted";
    // Lets a queued close take effect first. Without it the check on m_frame could pass while the
    // window was about to go.
    Pump();
    EXPECT_TRUE(m_frame) << "nothing asks the window to close";
    EXPECT_FALSE(TheEngine().quitRequested());
}

TEST_F(OptionsTest, EngineQuitRequestOutsideARunClosesTheWindow) {
    OpenFrame();
    TheEngine().requestQuit();
    // requestQuit merely sets a request in the engine; this call is where the frame looks at it.
    // Pump then lets the closing finish, after which m_frame tests false.
    m_frame->CloseIfEngineQuit();
    Pump();
    EXPECT_FALSE(m_frame);
    // The settings file exists afterwards, so this way of closing saves as well.
    EXPECT_TRUE(fs::exists(ConfigFile()));
}

}  // namespace
}  // namespace frame_test
