// Start-up in its order and with its messages, and shutdown after the window is gone.
#include <langinfo.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <gtest/gtest.h>

#include "app/korvanto_app.h"
#include "app/start_up.h"
#include "app/system_version.h"
#include "build_info.h"
#include "audio/lame_loader.h"
#include "audio/midi_render.h"
#include "batch/converter.h"
#include "audio/mp3_encoder.h"
#include "engine/engine.h"
#include "platform/paths.h"
#include "ui/dialog_answers.h"
#include "support/midi_builder.h"
#include "ui/file_list.h"
#include "ui/main_frame.h"
#include "ui/temp_home.h"

using namespace kv;

namespace {

namespace fs = std::filesystem;
using midi_builder::Bytes;

// Runs the application object's start-up and shutdown inside the test process, and the window
// program's help as a child process. The fixture's tests share one wxApp instance, so a test first
// sets its overrides and settings file, then calls OnInit and looks at the window, engine and
// converter that result. That order matters, because start-up is where those inputs take effect.
// No main loop is running, so Pump has to deliver events and let closed windows be deleted.
// TearDown closes what is left, calls OnExit and takes the overrides back, so that the next test
// can start again.
MyApp& App() { return static_cast<MyApp&>(*wxTheApp); }

// The output and exit status of a shell command.
std::pair<std::string, int> Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {out, -1};
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // pclose returns a wait status, not an exit code. An end other than a normal exit becomes -1,
    // as a failed popen does, so neither can pass for exit status 0.
    const int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// --help answers without a display and ends well; a name after -- is a file, not a request.
TEST(WindowProgram, HelpPrintsTheUsageAndExitsZeroWithoutADisplay) {
    for (const char* word : {"--help", "-h"}) {
        // With both variables removed, neither an X11 nor a Wayland display can be found from the
        // environment. The pipe carries standard output only, so usage text written to standard
        // error would fail the comparison below.
        const auto [out, status] = Output(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + KV_WINDOW_PROGRAM + " " + word);
        EXPECT_EQ(status, 0) << word;
        EXPECT_EQ(out, kWindowUsage) << word;
    }
}

// Under the C locale of a bare container (no LANG), characters are still read as UTF-8; a
// UTF-8 locale is kept as it is.
TEST(WindowProgram, TheLocaleReadsUtf8WhateverTheEnvironment) {
    // Copied into a string because setlocale's result points to storage that later calls may
    // overwrite, and it is needed for the restore at the end.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    for (const char* lang : {"", "C", "C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(lang);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
        // LC_ALL and LC_CTYPE take precedence over LANG, so they are removed first to let LANG
        // decide. An empty entry in the list means LANG is not set at all.
        if (*lang) ::setenv("LANG", lang, 1);
        else ::unsetenv("LANG");
        TakeUserLocale();
        EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
        wchar_t wide[8] = {};
        // Five bytes make two characters: CE A9 is U+03A9 and E6 97 A5 is U+65E5. A locale that
        // took each byte for a character could not give 2.
        EXPECT_EQ(std::mbstowcs(wide, "\xCE\xA9\xE6\x97\xA5", 8), 2u) << "Omega and a CJK character";
        EXPECT_EQ(wide[0], L'\u03A9');
    }
    std::setlocale(LC_ALL, before.c_str());
}

// Stands in for the main loop. Several rounds are made because handling one event can queue
// another or leave work for idle time, and because wx deletes a closed top-level window later, not
// within Close. Yield(true) returns quietly if a yield is already in progress instead of
// asserting.
void Pump() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        wxTheApp->Yield(true);
    }
}

// Base for tests that call OnInit on the shared application. A test may leave everything running,
// or may have called OnExit itself; TearDown copes with both.
class StartupTest : public testing::Test {
protected:
    void SetUp() override { SetResourcesFolderOverride(KV_BUILD_RESOURCES); }
    void TearDown() override {
        // Whatever a test left running ends here, as the toolkit would end it.
        if (auto* frame = MainFrame()) {
            // The forced close cannot be vetoed, and the Pump after it lets the window really go
            // before OnExit stops the engine and synthesiser.
            frame->Close(true);
            Pump();
        }
        // Skipped when neither part runs, as after a refused start or a test that has already
        // called OnExit.
        if (App().EngineStarted() || App().SynthesizerStarted()) App().OnExit();
        // The overrides belong to the application or to the whole process, not to the fixture, so
        // they would otherwise carry over into the next test.
        SetSystemVersionQueryForTesting({});
        App().SetEngineOptions({});
        App().SetLameSearch(std::nullopt);
        App().SetSoundFontSearch(std::nullopt);
        SetResourcesFolderOverride("");
    }
    // Null both when there is no top window and when the top window is not a MyFrame, so tests can
    // use it to check that no main window exists.
    static MyFrame* MainFrame() { return dynamic_cast<MyFrame*>(wxTheApp->GetTopWindow()); }
    fs::path ConfigFile() const { return m_home.home() / ".config" / "Korvanto.conf"; }

    // As a member it exists before SetUp and is destroyed after TearDown, so settings saved by a
    // window closing in TearDown still go into the temporary home.
    TempHome m_home;
};

struct VersionCase {
    std::uint32_t packed;
    bool accepted;
    // GoogleTest finds this by argument-dependent lookup and prints a failing case as its
    // hexadecimal version instead of raw bytes.
    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << std::hex << c.packed; }
};

class SystemVersionTest : public StartupTest, public testing::WithParamInterface<VersionCase> {};

// The limit lies between 0x103F, refused, and 0x1040, accepted. 0xFFFFFFFF must also be accepted,
// which a comparison as signed 32-bit numbers would get wrong, since it would read as -1.
TEST_P(SystemVersionTest, OnlyVersionsAbove0x103FStart) {
    const VersionCase& c = GetParam();
    SetSystemVersionQueryForTesting([&c] { return c.packed; });
    DialogAnswers answers;
    // An answer is queued only for a refused version; an accepted one must start without showing a
    // message.
    if (!c.accepted) answers.Expect(wxID_OK);
    EXPECT_EQ(App().OnInit(), c.accepted);
    if (c.accepted) {
        EXPECT_TRUE(answers.shown().empty());
        EXPECT_NE(MainFrame(), nullptr);
        return;
    }
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, kSystemTooOldMessage);
    EXPECT_EQ(answers.shown()[0].caption, "Korvanto");
    // Masked down to the button flags, so an icon or other style bit does not affect the check.
    EXPECT_EQ(answers.shown()[0].style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
    EXPECT_EQ(answers.shown()[0].parent, nullptr);
    // Nothing was started.
    EXPECT_EQ(App().RunningEngine(), nullptr);
    EXPECT_FALSE(App().EngineStarted());
    EXPECT_FALSE(App().SynthesizerStarted());
    EXPECT_EQ(MainFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Packed, SystemVersionTest,
                         testing::Values(VersionCase{0, false}, VersionCase{0x1030, false},
                                         VersionCase{0x103F, false}, VersionCase{0x1040, true},
                                         VersionCase{0x1049, true}, VersionCase{0xFFFFFFFF, true}),
                         [](const testing::TestParamInfo<VersionCase>& info) {
                             // Test names may hold only letters, digits and underscores, so 0x1040
                             // becomes "x1040". The longest name is "x" and eight digits, which
                             // fits the buffer with its terminator.
                             char name[16];
                             std::snprintf(name, sizeof name, "x%X", unsigned(info.param.packed));
                             return std::string(name);
                         });

TEST(SystemVersionQuery, ThisMachineRunsThisBuild) {
    EXPECT_TRUE(SystemVersionAccepted(QuerySystemVersion()));
    EXPECT_EQ(QuerySystemVersion(), kSystemNewEnough);
}

TEST_F(StartupTest, EngineThatCannotStartEndsStartUpBeforeTheSynthesizer) {
    EngineOptions failing;
    // Makes the engine's own start fail at this table, after the version check has passed, so the
    // checks below show that no later step was reached.
    failing.failTable = EngineTable::SequenceTable;
    App().SetEngineOptions(failing);
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    EXPECT_FALSE(App().OnInit());
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_EQ(answers.shown()[0].message, kEngineStartFailedMessage);
    // The message is shown without a caption of its own, so wx's default caption appears, which
    // the next line pins to its text.
    EXPECT_EQ(answers.shown()[0].caption, wxString(wxMessageBoxCaptionStr).utf8_string());
    EXPECT_EQ(answers.shown()[0].caption, "Message");
    EXPECT_FALSE(App().EngineStarted());
    EXPECT_FALSE(App().SynthesizerStarted());
    EXPECT_EQ(App().RunningConverter(), nullptr);
    EXPECT_EQ(MainFrame(), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_PNG), nullptr) << "the image handler stays set up";
}

TEST_F(StartupTest, StartsEverythingShowsTheWindowAndStopsAfterIt) {
    DialogAnswers answers;  // a first start says nothing
    ASSERT_TRUE(App().OnInit());
    EXPECT_NE(App().RunningEngine(), nullptr);
    EXPECT_TRUE(App().SynthesizerStarted());
    EXPECT_TRUE(App().SynthesizerReadyFlag()) << "this machine has a SoundFont";
    // Compared with a fresh loader rather than with true, so the test holds whether or not LAME is
    // installed.
    EXPECT_EQ(App().Mp3Available(), LameLoader().Available());
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_PNG), nullptr);
    EXPECT_NE(wxImage::FindHandler(wxBITMAP_TYPE_JPEG), nullptr) << "all standard handlers follow";
    // The weak reference turns null when the window is deleted. A plain pointer would dangle after
    // the Pump below and could not show that the window has gone.
    wxWeakRef<MyFrame> frame(MainFrame());
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetTitle(), "Korvanto");
    EXPECT_TRUE(frame->HasFlag(wxDEFAULT_FRAME_STYLE));

    frame->ProcessCommand(wxID_EXIT);
    Pump();
    EXPECT_FALSE(frame);
    // The settings are saved with the window, before the engine and the synthesiser stop.
    EXPECT_TRUE(fs::exists(ConfigFile()));
    // Closing the window does not stop these; they run on until OnExit, which the application's
    // exit would normally call.
    EXPECT_NE(App().RunningEngine(), nullptr);
    EXPECT_TRUE(App().SynthesizerStarted());
    App().OnExit();
    EXPECT_EQ(App().RunningEngine(), nullptr);
    EXPECT_FALSE(App().SynthesizerStarted());
    EXPECT_FALSE(App().SynthesizerReadyFlag());
    EXPECT_EQ(App().RunningConverter(), nullptr);
}

TEST_F(StartupTest, WithoutLameTheWindowOpensAndAStoredMp3ShowsAsAiff) {
    // A library name that cannot be found makes loading fail even on a machine that has LAME. It
    // must be set before OnInit, which looks for the library.
    App().SetLameSearch(LameSearch{{"libkv-no-such-lame.so.0"}, {}});
    TempHome::WriteAll(ConfigFile(), "[General]\nProcessType=3\n");
    ASSERT_TRUE(App().OnInit());
    EXPECT_FALSE(App().Mp3Available());
    ASSERT_NE(MainFrame(), nullptr);
    ASSERT_TRUE(App().SynthesizerReadyFlag()) << "this machine has a SoundFont";
    EXPECT_EQ(MainFrame()->ProcessType(), kProcessAiff);
}

TEST_F(StartupTest, TheStoredSoundFontDecidesWhetherAudioCanBeChosen) {
    // An empty list leaves the search without candidates, unlike the nullopt that TearDown sets.
    // The SoundFont can then come only from the settings file.
    App().SetSoundFontSearch(std::vector<std::string>{});
    TempHome::WriteAll(ConfigFile(),
                       "[General]\nProcessType=2\nSoundFont=/usr/share/sounds/sf2/TimGM6mb.sf2\n");
    ASSERT_TRUE(App().OnInit());
    EXPECT_TRUE(App().SynthesizerReadyFlag());
    EXPECT_EQ(App().RunningConverter()->render().SoundFontPath(), "/usr/share/sounds/sf2/TimGM6mb.sf2");
    EXPECT_EQ(MainFrame()->ProcessType(), kProcessAiff);
}

TEST_F(StartupTest, WithoutAnySoundFontAStoredAiffFallsBackToMidiFormat1) {
    // With no candidates and no SoundFont in the settings, the stored type 2 cannot be kept, and
    // the window must come up with kProcessMidi1 instead.
    App().SetSoundFontSearch(std::vector<std::string>{});
    TempHome::WriteAll(ConfigFile(), "[General]\nProcessType=2\n");
    ASSERT_TRUE(App().OnInit());
    EXPECT_FALSE(App().SynthesizerReadyFlag());
    EXPECT_EQ(MainFrame()->ProcessType(), kProcessMidi1);
}

// Whether audio can be made is the converter's to know: a SoundFont chosen later makes the
// application's flag true, as its loss makes it false.
TEST_F(StartupTest, TheSynthesizerReadyFlagIsTheConverters) {
    App().SetSoundFontSearch(std::vector<std::string>{});
    ASSERT_TRUE(App().OnInit());
    ASSERT_NE(App().RunningConverter(), nullptr);
    EXPECT_FALSE(App().SynthesizerReadyFlag());
    RenderService& render = App().RunningConverter()->render();
    ASSERT_EQ(render.SetSoundFont("/usr/share/sounds/sf2/TimGM6mb.sf2"), kNoErr);
    EXPECT_TRUE(App().SynthesizerReadyFlag());
    // The failed call does not leave the earlier SoundFont in force, so the flag must turn false
    // again.
    EXPECT_EQ(render.SetSoundFont(""), kFnfErr);
    EXPECT_FALSE(App().SynthesizerReadyFlag());
}

TEST_F(StartupTest, EngineMessagesAppearAsTheStandardAlerts) {
    ASSERT_TRUE(App().OnInit());
    DialogAnswers answers;
    // Answers are used in the order they are queued: OK for the first alert, No for the second.
    answers.Expect(wxID_OK);
    answers.Expect(wxID_NO);
    EngineState& engine = App().RunningEngine()->state();
    engineAlert(engine, 0, "Fatal error! Out of memory!", nullptr, 0);
    // Flags 0 gave a box with only OK; 0x20 gives Yes and No, and the No answer comes back to the
    // engine as 4.
    EXPECT_EQ(engineAlert(engine, 0, "Go on?", nullptr, 0x20), 4);
    ASSERT_EQ(answers.shown().size(), 2u);
    EXPECT_EQ(answers.shown()[0].message, "Fatal error! Out of memory!");
    EXPECT_EQ(answers.shown()[0].style & (wxOK | wxCANCEL | wxYES_NO), wxOK);
    EXPECT_EQ(answers.shown()[1].style & (wxOK | wxCANCEL | wxYES_NO), wxYES_NO);
    EXPECT_EQ(answers.shown()[1].parent, MainFrame()) << "centred on the main window";
}

TEST_F(StartupTest, FilesAndFoldersOnTheCommandLineStartListed) {
    const fs::path songs = m_home.root() / "songs";
    const Bytes song = midi_builder::FileBuilder(0, 96)
                           .track(midi_builder::TrackBuilder().noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack())
                           .build();
    // All four files hold the same valid MIDI bytes, so notes.txt is left out because of its name,
    // not its content. c.MID checks that the extension's case does not matter.
    for (const char* name : {"a.mid", "folder/b.kar", "folder/sub/c.MID", "folder/notes.txt"}) {
        fs::create_directories((songs / name).parent_path());
        std::ofstream(songs / name, std::ios::binary).write(reinterpret_cast<const char*>(song.data()),
                                                            std::streamsize(song.size()));
    }
    const fs::path before = fs::current_path();
    fs::current_path(songs);  // "folder/" is taken from where the program was started
    const std::string absolute = (songs / "a.mid").string();
    const char* args[] = {"korvanto", absolute.c_str(), "folder/"};
    App().argc = 3;
    App().argv.Init(3, const_cast<char**>(args));
    // The result is kept and asserted only after the arguments and current folder are put back,
    // because a failing ASSERT returns at once and would leave them changed for later tests.
    const bool started = App().OnInit();
    const char* plain[] = {"korvanto"};
    App().argc = 1;
    App().argv.Init(1, const_cast<char**>(plain));
    fs::current_path(before);
    ASSERT_TRUE(started) << "no \"Unexpected parameter\"";
    MyListCtrl* list = MainFrame()->ListCtrl();
    std::vector<std::string> listed;
    for (int i = 0; i < list->GetItemCount(); ++i) listed.push_back(list->GetItemText(i, 0).utf8_string());
    // The relative "folder/" must appear as absolute paths, following the file named before it,
    // with its subfolder's file included.
    EXPECT_EQ(listed, (std::vector<std::string>{absolute, (songs / "folder" / "b.kar").string(),
                                                (songs / "folder" / "sub" / "c.MID").string()}));
}

TEST_F(StartupTest, EngineQuitRequestClosesTheWindowWhenIdle) {
    ASSERT_TRUE(App().OnInit());
    wxWeakRef<MyFrame> frame(MainFrame());
    // Lets the events of start-up settle first, so that the window's closing afterwards can only
    // be due to the quit request.
    Pump();
    ASSERT_TRUE(frame);
    App().RunningEngine()->requestQuit();
    Pump();
    EXPECT_FALSE(frame);
    EXPECT_TRUE(fs::exists(ConfigFile()));
}

// A long song (ten minutes of notes), which renders for seconds.
Bytes TenMinuteSong() {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0);
    // Times are deltas: a note lasts 48 ticks and a 48-tick gap precedes each one but the first.
    // At 96 ticks to a quarter and 500000 microseconds per quarter, a note and gap take half a
    // second, so 1200 of them come to just under 600 seconds.
    for (int i = 0; i < 1200; ++i) t.noteOn(i == 0 ? 0 : 48, 0, 60 + i % 12, 100).noteOff(48, 0, 60 + i % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty set instead of an
    // exception, which in the sender thread below would end the whole process.
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
    return names;
}

// Pumps the window's events until the main window is gone (or, should it never go, for a while).
void PumpUntilClosed(const wxWeakRef<MyFrame>& frame) {
    // The sleeps alone allow at least five seconds (500 times 10 ms). The weak reference is passed
    // by reference and turns null during a Pump, which ends the loop early.
    for (int i = 0; i < 500 && frame; ++i) {
        Pump();
        wxMilliSleep(10);
    }
}

// SIGTERM (a logout), SIGINT and SIGHUP in the middle of a render, one file at a time and
// several: the render stops, its pending result and the temporary MIDI copy go, and the window
// closes as Quit closes it, saving the settings. When idle, the window just closes.
TEST_F(StartupTest, ASignalEndsTheRunAndClosesTheWindowLeavingNothing) {
    const fs::path out = m_home.root() / "out";
    const fs::path tmp = m_home.root() / "tmp";
    fs::create_directories(out);
    fs::create_directories(tmp);
    // Copied, because the setenv that follows may invalidate the pointer getenv returned.
    const std::optional<std::string> oldTmp =
        std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    // Sends temporary files to an empty folder of the test's own, so that a leftover can be seen
    // at the end of each case.
    setenv("TMPDIR", tmp.c_str(), 1);
    struct Case {
        int signal;
        unsigned filesAtOnce;
        bool rendering;
    };
    // Each case is a complete start and stop of the same application object, so the OnExit at the
    // end of one must leave it ready for the OnInit of the next.
    for (const Case& c : {Case{SIGTERM, 1, true}, Case{SIGINT, 4, true}, Case{SIGHUP, 1, true}, Case{SIGTERM, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.rendering ? " rendering " : " idle ") + std::to_string(c.filesAtOnce));
        fs::remove(ConfigFile());
        TempHome::WriteAll(ConfigFile(), "[General]\nProcessType=2\nSaveFolder=" + out.string() +
                                             "\nSoundFont=/usr/share/sounds/sf2/TimGM6mb.sf2\n");
        ASSERT_TRUE(App().OnInit());
        wxWeakRef<MyFrame> frame(MainFrame());
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->ProcessType(), 2);
        frame->SetFilesAtOnce(c.filesAtOnce);
        wxArrayString songs;
        for (unsigned i = 0; i < c.filesAtOnce; ++i) {
            const fs::path song = m_home.root() / ("song" + std::to_string(i) + ".mid");
            const Bytes bytes = TenMinuteSong();
            std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        std::streamsize(bytes.size()));
            songs.Add(song.string());
        }
        frame->AddEntries(songs);
        Pump();
        fs::remove(ConfigFile());  // the window writes it again as it closes
        if (c.rendering) {
            // Once a pending result is there, the render is under way: the signal comes then.
            std::atomic<bool> sent{false};
            // The signal needs its own thread, since the main thread is busy in ProcessCommand.
            // The search is bounded at 2000 tries of 5 ms, about ten seconds or more, so a render
            // that never begins fails the test instead of hanging it.
            std::thread sender([&] {
                for (int i = 0; i < 2000; ++i) {
                    for (const std::string& name : NamesIn(out))
                        if (name.starts_with(".kv")) {
                            // The extra wait moves the signal from the moment the pending file
                            // appears to well inside the render.
                            std::this_thread::sleep_for(std::chrono::milliseconds(200));
                            ::kill(::getpid(), c.signal);
                            sent = true;
                            return;
                        }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            frame->ProcessCommand(wxID_SAVE);
            // The thread uses locals of this block by reference, and destroying a std::thread that
            // has not been joined ends the process. Joining also makes the value of sent final
            // before it is checked.
            sender.join();
            EXPECT_TRUE(sent) << "no render was seen under way";
        } else {
            ::kill(::getpid(), c.signal);
        }
        PumpUntilClosed(frame);
        EXPECT_FALSE(frame) << "the window closed";
        EXPECT_TRUE(fs::exists(ConfigFile())) << "the settings were saved";
        // The ten-minute render was stopped: no result, no pending file, no temporary copy.
        EXPECT_EQ(NamesIn(out), std::set<std::string>{});
        EXPECT_EQ(NamesIn(tmp), std::set<std::string>{});
        // Called here and not left to TearDown, because the next case calls OnInit again.
        App().OnExit();
    }
    // An unset TMPDIR is removed again rather than set to an empty value, which programs may treat
    // differently.
    if (oldTmp)
        setenv("TMPDIR", oldTmp->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
