// Cancelling a run from its progress window, as the user does: a timer finds the window among
// the top-level windows while the run goes on and presses Cancel, Escape or the close box; the
// question that follows is answered through the modal dialog hook.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "audio/midi_render.h"
#include "audio/mp3_encoder.h"
#include "batch/safe_output.h"
#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"
#include "ui/run_progress.h"

using namespace kv;

namespace frame_test {
namespace {

constexpr const char* kCancelQuestion = "Do you really want to cancel?";
// Seconds of sound in one LongSong. DecodedSeconds results are held against it too, so a change
// here moves both the songs and the length the MP3 test expects.
constexpr int kSongSeconds = 20;

using Names = std::set<std::string>;

// Lists the folder itself, not what lies deeper. Names starting with a dot are included, so a
// leftover ".kv-" file makes a comparison with the expected names fail.
Names NamesIn(const fs::path& folder) {
    Names names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool HasNameStartingWith(const fs::path& folder, const std::string& prefix) {
    // rfind with position 0 compares at the start of the name and nowhere else: ".kv-" matches
    // ".kv-ab" but not "song.kv-".
    for (const std::string& name : NamesIn(folder))
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// Reads the format out of the file's header chunk, or gives -1 when the file is shorter than a
// full header or does not start with "MThd". The header is 14 bytes: four of tag, four of length
// and six of data, whose first two are the format.
int FormatOf(const fs::path& file) {
    const Bytes b = midi_builder::readFileBytes(file.string());
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") return -1;
    // The format is stored high byte first, so bytes 0 and 1 give 0 << 8 | 1 = 1.
    return b[8] << 8 | b[9];
}

// Seconds of sound an independent decoder gets out of the file (44100 Hz, two 16-bit channels).
double DecodedSeconds(const fs::path& mp3) {
    // The -s switch sends the decoded samples to standard output, where the loop below counts
    // them. Quotes keep a path with blanks in one piece.
    const std::string cmd = "mpg123 -q -s '" + mp3.string() + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[65536];
    std::size_t bytes = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes += n;
    // The byte count stands only if the decoder ended with status 0. Four bytes make one stereo
    // sample, so 3528000 bytes are 3528000 / 176400 = 20 seconds. The -1 of a failed run lies
    // below the lower bound the MP3 test sets.
    return pclose(pipe) == 0 ? double(bytes) / (44100.0 * 4) : -1;
}

// One note a second on a piano for kSongSeconds (division 96 at the default 120 bpm).
Bytes LongSong() {
    midi_builder::TrackBuilder t;
    t.program(0, 0, 0);
    // 192 ticks at 96 to the quarter note are two beats, one second at 120 bpm. Each note starts
    // where the last one ended, and the pitch climbs from 60 to 71 before it starts over.
    for (int s = 0; s < kSongSeconds; ++s) t.noteOn(0, 0, 60 + s % 12).noteOff(192, 0, 60 + s % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

// Finds the window by its type among all top-level windows. A hidden one does not count, and null
// means that no run is showing its progress; CancelPresser waits on that, and ExpectRunOver
// demands it.
RunProgressWindow* ShownRunWindow() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<RunProgressWindow*>(w); p != nullptr && p->IsShown()) return p;
    return nullptr;
}

// How the user asks the run window to stop.
enum class Press { CancelButton, EscapeKey, CloseBox };

// Asks the run window to stop once, as soon as ready() holds. The run keeps the thread; the
// timer fires while the window handles its events between and inside files.
class CancelPresser : public wxTimer {
public:
    using Ready = std::function<bool(RunProgressWindow&)>;
    // The timer starts with the object and repeats every 2 ms, so a presser has to be made before
    // the call that starts the run. It stops when the object is destroyed at the end of the test's
    // round. Without a ready condition the first window seen is pressed.
    explicit CancelPresser(Press how, Ready ready = {}) : m_how(how), m_ready(std::move(ready)) { Start(2); }

    // Called on each tick. It does nothing until a run window is shown and ready() holds, then
    // notes what the window says and presses once. Ready conditions also serve as probes: they are
    // called on each tick up to the press, and see nothing after it.
    void Notify() override {
        RunProgressWindow* window = ShownRunWindow();
        if (window == nullptr) return;
        m_seen = true;
        if (m_pressed || (m_ready && !m_ready(*window))) return;
        // Set before the press, not after it: if handling the press lets events run, the timer can
        // fire again inside it, and this flag is what keeps that tick from pressing a second time.
        m_pressed = true;
        // The labels are read before the press, so they show the file that was current at that
        // moment. The tests work out from them which results must exist.
        m_count = window->CountText()->GetLabel().utf8_string();
        m_name = window->NameText()->GetLabel().utf8_string();
        switch (m_how) {
        case Press::CancelButton: {
            wxWindow* button = window->FindWindow(wxID_CANCEL);
            wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
            press.SetEventObject(button);
            // ProcessEvent runs the handlers before it returns, so the button's press is dealt
            // with inside this call.
            button->GetEventHandler()->ProcessEvent(press);
            break;
        }
        case Press::EscapeKey: {
            // A real key, through the X server: the window under the pointer gets it.
            wxUIActionSimulator sim;
            // The pointer goes 20 pixels in from the window's top left corner, so that the key
            // sent below arrives at this window and not at another one on the screen.
            sim.MouseMove(window->GetScreenRect().GetPosition() + wxPoint(20, 20));
            window->Raise();
            window->SetFocus();
            sim.Char(WXK_ESCAPE);
            break;
        }
        // Close() sends the same close event as the title bar's box, which the window's handler
        // may refuse.
        case Press::CloseBox: window->Close(); break;
        }
    }

    bool pressed() const { return m_pressed; }
    bool seen() const { return m_seen; }
    // "File 3 of 40" and the name shown when it was pressed.
    const std::string& count() const { return m_count; }
    const std::string& name() const { return m_name; }
    // 0-based index of the file that was current.
    int current() const {
        int n = 0;
        // The label counts from 1: "File 3 of 40" gives 2. The result is -1 when the text has
        // another form, or when nothing was pressed and m_count is still empty; the tests check
        // for that before they use the index.
        return std::sscanf(m_count.c_str(), "File %d of", &n) == 1 ? n - 1 : -1;
    }

private:
    Press m_how;
    // May be empty, which Notify takes as ready at once.
    Ready m_ready;
    // Goes from false to true once and is not reset, so every round of a test needs a presser of
    // its own.
    bool m_pressed = false;
    bool m_seen = false;
    std::string m_count, m_name;
};

// Gives the runs an output folder and a temporary folder of their own under the test's home.
// Because nothing else is put there, a test can compare the whole listing of either folder and so
// notice any file a run left behind.
class CancelDialogsTest : public SynthFrameTest {
protected:
    // The base class goes first because the folders are made under m_home. TMPDIR is set here,
    // before a test opens the frame through OpenFrameFor.
    void SetUp() override {
        SynthFrameTest::SetUp();
        m_out = m_home.root() / "out";
        m_tmp = m_home.root() / "tmp";
        fs::create_directories(m_out);
        fs::create_directories(m_tmp);
        // Left empty when the variable was not set, so that TearDown can tell "not set" from "set
        // to nothing" and put back the right one.
        if (const char* old = std::getenv("TMPDIR")) m_oldTmp = old;
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    // The environment belongs to the whole process, so without this the tests that run later would
    // be pointed at this test's folder.
    void TearDown() override {
        SynthFrameTest::TearDown();
        if (m_oldTmp) setenv("TMPDIR", m_oldTmp->c_str(), 1);
        else unsetenv("TMPDIR");
    }

    // The settings are written before the frame is opened, and the check afterwards proves that
    // the frame took the process type from them. A failed ASSERT leaves this helper but not the
    // test that called it.
    void OpenFrameFor(int processType) {
        WriteSettings("ProcessType=" + std::to_string(processType) + "\nSaveFolder=" + m_out.string() + "\n");
        OpenFrame();
        ASSERT_EQ(m_frame->ProcessType(), processType);
    }
    // Writes song0.mid, song1.mid and so on and drops them in one go. The number in the name is
    // the file's place in the list, which is what lets SongNames and CancelPresser::current() be
    // compared.
    void ListLongSongs(int n) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            const fs::path file = m_home.root() / "songs" / ("song" + std::to_string(i) + ".mid");
            WriteBytes(file, LongSong());
            names.push_back(file.string());
        }
        Drop(names);
    }
    // Packs many short notes over all 16 channels. Each note adds two events and lasts 2 ticks, so
    // the work grows with the number of notes while the playing time stays small: 4000 notes are
    // 8000 ticks, about 42 seconds.
    static Bytes BusySong(int notes) {
        midi_builder::TrackBuilder t;
        for (int i = 0; i < notes; ++i) t.noteOn(0, i % 16, 60 + i % 12).noteOff(2, i % 16, 60 + i % 12);
        t.endOfTrack();
        return midi_builder::FileBuilder(0, 96).track(t).build();
    }
    // How long one conversion of song to format 1 takes in this build.
    double SecondsToConvert(const Bytes& song) {
        // Apart from m_out, so that the trial files never show up in the listings the tests
        // compare.
        const fs::path folder = m_home.root() / "timing";
        fs::create_directories(folder);
        WriteBytes(folder / "song.mid", song);
        const std::unique_ptr<kv::SongEngine> engine = kv::SongEngine::Start();
        // An engine that does not start counts as 0 seconds, which ListBusySongs takes as "too
        // fast": it then goes up to its largest song.
        if (!engine) return 0;
        // The clock starts after the engine does, so the time covers reading and writing alone.
        const auto start = std::chrono::steady_clock::now();
        kv::Failure detail;
        engine->Read(folder / "song.mid", true, &detail);
        // The output belongs to this if statement and is gone before the folder is removed below.
        // If none can be begun, the time covers the reading only.
        if (std::optional<kv::PendingOutput> pending = kv::PendingOutput::Begin(folder, ".mid"))
            engine->Write(*pending, false);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        fs::remove_all(folder);
        return took.count();
    }
    // Songs big enough that a run of them outlasts several refreshes of the run's window, so
    // that the presser's timer gets its turn: an optimised build converts the first size in a
    // few milliseconds, and forty of them could end between two refreshes.
    void ListBusySongs(int n) {
        Bytes song = BusySong(4000);
        // Doubles the song until one conversion takes at least 10 ms. The sizes tried are 4000,
        // 8000, 16000 and 32000 notes; if the last is still too quick, 64000 is used without being
        // timed, and the loop ends there.
        for (int notes = 8000; notes <= 64000 && SecondsToConvert(song) < 0.01; notes *= 2) song = BusySong(notes);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            const fs::path file = m_home.root() / "songs" / ("song" + std::to_string(i) + ".mid");
            WriteBytes(file, song);
            names.push_back(file.string());
        }
        Drop(names);
    }
    // The range leaves out its end: 0 to 3 gives song0, song1 and song2, and 0 to 0 gives the
    // empty set, which is right for a run stopped in its first file.
    static Names SongNames(int from, int to, const char* extension) {
        Names names;
        for (int i = from; i < to; ++i) names.insert("song" + std::to_string(i) + extension);
        return names;
    }
    // Looks at the first dialog shown, since the question comes before the summary. It must run
    // after the menu command has returned, when the answers have been used.
    static void ExpectCancelQuestion(const DialogAnswers& answers) {
        ASSERT_GE(answers.shown().size(), 1u);
        const ShownDialog& q = answers.shown()[0];
        EXPECT_EQ(q.message, kCancelQuestion);
        EXPECT_EQ(q.caption, "Korvanto");
        // Masked with all the button flags, the style must come out as Yes and No alone; an added
        // OK or Cancel button would fail here.
        EXPECT_EQ(q.style & (wxYES_NO | wxOK | wxCANCEL), wxYES_NO);
        EXPECT_TRUE(q.style & wxICON_QUESTION);
        // With No as the default, pressing Enter without reading lets the run go on.
        EXPECT_TRUE(q.style & wxNO_DEFAULT);
        EXPECT_EQ(q.noLabel, "No, go on");
    }
    void ExpectRunOver() {
        EXPECT_EQ(ShownRunWindow(), nullptr) << "the progress window stayed up";
        EXPECT_TRUE(m_frame->IsEnabled()) << "the window takes input again";
    }
    // Needed between rounds: the same songs are converted again, and names from the round before
    // would both spoil the comparison and satisfy a ready condition before the new run has got
    // anywhere.
    void EmptyOutputFolder() {
        for (const auto& e : fs::directory_iterator(m_out)) fs::remove_all(e.path());
    }
    static void RequireLame() {
        if (!LameLoader().Available()) GTEST_SKIP() << "no LAME library";
    }

    // Runs the same list twice in one frame, answering No and then Yes. No must give every result.
    // Yes may give any number below the total, since how far four workers get is a matter of
    // timing, but the results must be the first ones of the list without a gap.
    void CancelSeveralAtOnce(int processType, int songs) {
        const bool audio = processType == kProcessAiff;
        OpenFrameFor(processType);
        m_frame->SetFilesAtOnce(4);
        if (audio)
            ListLongSongs(songs);
        else
            ListBusySongs(songs);
        const char* extension = audio ? ".aiff" : ".mid";
        for (const int answer : {wxID_NO, wxID_YES}) {
            SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
            EmptyOutputFolder();
            DialogAnswers answers;
            // Answers are given in the order they are queued: first the one to the question, then
            // the reader that takes in the summary at the end of the run.
            answers.Expect(answer);
            SummarySeen summary;
            answers.Expect(ReadSummary(summary));
            bool fileGaugeShown = false;
            std::size_t mostRows = 0;
            std::set<std::string> rowNames;
            // Apart from deciding when to press, this looks at the window on every tick before the
            // press: whether the single gauge is ever shown, and which names the lines carry. A
            // line whose label is one blank names no file and is left out.
            CancelPresser presser(Press::CancelButton, [&](RunProgressWindow& w) {
                if (w.FileGauge()) fileGaugeShown = fileGaugeShown || w.FileGauge()->IsShown();
                mostRows = std::max(mostRows, w.FileRowCount());
                for (std::size_t i = 0; i < w.FileRowCount(); ++i)
                    if (w.FileRowName(i)->GetLabel() != " ") rowNames.insert(w.FileRowName(i)->GetLabel().utf8_string());
                // A ".kv-" name in the output folder shows that a result is being written, so the
                // press comes while work is under way.
                return HasNameStartingWith(m_out, ".kv-");
            });
            Menu(wxID_SAVE);
            ASSERT_TRUE(presser.pressed()) << "the run was over before the press";
            ExpectCancelQuestion(answers);
            EXPECT_FALSE(fileGaugeShown) << "no single file's gauge while several files go at once";
            for (const std::string& name : rowNames)
                EXPECT_EQ(name.rfind("song", 0), 0u) << "each line names a listed file: " << name;
            const Names made = NamesIn(m_out);
            // The number of results cannot be known beforehand, so it is taken from the folder and
            // used to build the expected names. If song0 and song2 were there, kept would be 2 and
            // the expected set song0 and song1, so the gap would show. A leftover hidden file
            // fails the comparison in the same way.
            const int kept = int(made.size());
            EXPECT_EQ(made, SongNames(0, answer == wxID_YES ? kept : songs, extension)) << "no gap, nothing hidden";
            if (answer == wxID_YES) {
                // If all songs were there after Yes, the cancel would have had no effect.
                EXPECT_LT(kept, songs);
                EXPECT_EQ(summary.heading, "The run was cancelled.");
                EXPECT_EQ(summary.counts.front(), "Converted: " + std::to_string(kept));
            } else {
                EXPECT_EQ(summary.heading, "All " + std::to_string(songs) + " files were converted.");
            }
            for (const std::string& name : made) {
                if (!audio) {
                    EXPECT_EQ(FormatOf(m_out / name), 1) << name;
                }
            }
            EXPECT_EQ(NamesIn(m_tmp), Names{});
            ExpectRunOver();
        }
    }

    fs::path m_out, m_tmp;
    std::optional<std::string> m_oldTmp;
};

// One file after the other, the file being converted when the question comes is finished.
TEST_F(CancelDialogsTest, CancellingAMidiRunAsksAndOnlyYesEndsItAfterTheCurrentFile) {
    OpenFrameFor(kProcessMidi1);
    m_frame->SetFilesAtOnce(1);
    // The number also stands written out in the expected heading "All 40 files were converted."
    // further down; change both together.
    constexpr int kSongs = 40;
    ListBusySongs(kSongs);
    // Six rounds over one frame and one list: every way of pressing, with each answer. The
    // answers, summary and presser are made anew in each round, so that shown()[0] is that round's
    // question.
    for (const Press how : {Press::CancelButton, Press::EscapeKey, Press::CloseBox}) {
        for (const int answer : {wxID_NO, wxID_YES}) {
            SCOPED_TRACE(std::string(answer == wxID_YES ? "Yes" : "No") + " after press " + std::to_string(int(how)));
            EmptyOutputFolder();
            DialogAnswers answers;
            answers.Expect(answer);
            SummarySeen summary;
            answers.Expect(ReadSummary(summary));
            // Waits for the second result, so that the press falls in the middle of the run and
            // not at its start.
            CancelPresser presser(how, [this](RunProgressWindow&) { return fs::exists(m_out / "song1.mid"); });
            Menu(wxID_SAVE);
            ASSERT_TRUE(presser.pressed()) << "the run was over before the press";
            ExpectCancelQuestion(answers);
            // Read from the window's label at the press; everything expected below follows from
            // it.
            const int current = presser.current();
            ASSERT_GE(current, 0) << presser.count();
            EXPECT_EQ(presser.name(), "song" + std::to_string(current) + ".mid");
            // The file that was current when the question came is finished; no later one starts.
            const Names expected = SongNames(0, answer == wxID_YES ? current + 1 : kSongs, ".mid");
            EXPECT_EQ(NamesIn(m_out), expected);
            for (const std::string& name : expected) EXPECT_EQ(FormatOf(m_out / name), 1) << name;
            EXPECT_EQ(summary.heading, answer == wxID_YES ? "The run was cancelled." : "All 40 files were converted.");
            if (answer == wxID_YES) {
                // The current file is still finished, so current + 1 are done. With current at 2
                // and 40 songs, 40 - 2 - 1 = 37 are left.
                EXPECT_EQ(summary.counts.back(), "Not converted because the run ended first: " +
                                                     std::to_string(kSongs - current - 1));
                // Each file the cancel left unconverted is named.
                std::vector<std::string> unconverted;
                // The summary lists problems of several kinds as pairs of file and reason; this
                // keeps those that the cancel caused. Both lists are vectors, so the comparison
                // below checks the order as well as the names.
                for (const auto& [file, what] : summary.problems)
                    if (what == "the run ended before it was done") unconverted.push_back(fs::path(file).filename());
                std::vector<std::string> expectedLeft;
                for (int i = current + 1; i < kSongs; ++i) expectedLeft.push_back("song" + std::to_string(i) + ".mid");
                EXPECT_EQ(unconverted, expectedLeft);
            }
            ExpectRunOver();
        }
    }
    // A stopped run finished with "Skip files already converted": no numbered copies.
    EmptyOutputFolder();
    // The five files put there are format 0, while the run writes format 1. That difference shows
    // below whether a file was left alone or written again.
    for (int i = 0; i < 5; ++i) WriteBytes(m_out / ("song" + std::to_string(i) + ".mid"), TwoChannelSong(0));
    ASSERT_NE(m_frame->SkipConvertedBox(), nullptr);
    m_frame->SkipConvertedBox()->SetValue(true);
    // SetValue changes the box without sending an event, so the click is sent by hand for the
    // frame to learn of it.
    wxCommandEvent click(wxEVT_CHECKBOX, m_frame->SkipConvertedBox()->GetId());
    click.SetInt(1);
    m_frame->SkipConvertedBox()->GetEventHandler()->ProcessEvent(click);
    // No presser and no answer for a question this time: the run goes through, and the summary is
    // the one dialog expected.
    DialogAnswers answers;
    SummarySeen summary;
    answers.Expect(ReadSummary(summary));
    Menu(wxID_SAVE);
    EXPECT_EQ(NamesIn(m_out), SongNames(0, kSongs, ".mid"));
    EXPECT_EQ(summary.counts, (std::vector<std::string>{"Converted: " + std::to_string(kSongs - 5),
                                                        "Skipped (converted already): 5"}));
    EXPECT_EQ(FormatOf(m_out / "song0.mid"), 0) << "left as it was";
    EXPECT_EQ(FormatOf(m_out / "song5.mid"), 1);
}

// Unlike a MIDI conversion, a render is broken off in the middle of a file. After Yes the stopped
// file has no result, so the expected names end before it and not after it.
TEST_F(CancelDialogsTest, CancellingARenderAsksTheSameQuestionAndYesLeavesNoTemporaryFile) {
    OpenFrameFor(kProcessAiff);
    m_frame->SetFilesAtOnce(1);
    ListLongSongs(3);
    for (const int answer : {wxID_NO, wxID_YES}) {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        EmptyOutputFolder();
        DialogAnswers answers;
        answers.Expect(answer);
        SummarySeen summary;
        answers.Expect(ReadSummary(summary));
        // Pressed half way: the partial AIFF file exists then.
        CancelPresser presser(Press::CancelButton, [this](RunProgressWindow& w) {
            // Both conditions are needed: the gauge shows that some of the file has been rendered,
            // and the ".kv-" name that its partial output is on the disk to be cleaned up.
            return w.FileGauge()->GetValue() > 0 && HasNameStartingWith(m_out, ".kv-");
        });
        Menu(wxID_SAVE);
        ASSERT_TRUE(presser.pressed());
        ExpectCancelQuestion(answers);
        const int stopped = presser.current();
        ASSERT_GE(stopped, 0) << presser.count();
        // With Yes and stopped at 1 just song0.aiff may be there; with stopped at 0 the folder
        // must be empty. A partial file left behind would add a name and fail.
        EXPECT_EQ(NamesIn(m_out), SongNames(0, answer == wxID_YES ? stopped : 3, ".aiff"))
            << "Yes: no result for the stopped file or any later one";
        EXPECT_EQ(NamesIn(m_tmp), Names{});
        EXPECT_EQ(summary.heading, answer == wxID_YES ? "The run was cancelled." : "All 3 files were converted.");
        ExpectRunOver();
    }
}

// Several files at once: the window shows the run's share only, and a confirmed cancel keeps the
// results of the files before the first one not finished, in order, and nothing else.
TEST_F(CancelDialogsTest, CancellingAMidiRunOfSeveralFilesAtOnceKeepsAnUnbrokenRunOfResults) {
    CancelSeveralAtOnce(kProcessMidi1, 200);
}

// Four workers: the window has a line for each file under way, naming it, with its own bar.
TEST_F(CancelDialogsTest, SeveralFilesAtOnceShowALineEachWithItsProgress) {
    OpenFrameFor(kProcessAiff);
    m_frame->SetFilesAtOnce(4);
    // Two minutes of notes each: long enough to be seen part way.
    midi_builder::TrackBuilder t;
    t.program(0, 0, 0);
    for (int s = 0; s < 120; ++s) t.noteOn(0, 0, 60 + s % 12).noteOff(192, 0, 60 + s % 12);
    const Bytes song = midi_builder::FileBuilder(0, 96).track(t.endOfTrack()).build();
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back((m_home.root() / "songs" / ("song" + std::to_string(i) + ".mid")).string());
        WriteBytes(names.back(), song);
    }
    Drop(names);
    DialogAnswers answers;
    SummarySeen summary;
    answers.Expect(ReadSummary(summary));
    std::size_t mostRows = 0, mostNamed = 0;
    bool partway = false;  // a line's bar between empty and full
    // Used as a watcher: its condition is never true, so the kind of press given does not matter
    // and the run goes to its end.
    CancelPresser watcher(Press::CancelButton, [&](RunProgressWindow& w) {
        mostRows = std::max(mostRows, w.FileRowCount());
        std::size_t named = 0;
        for (std::size_t i = 0; i < w.FileRowCount(); ++i) {
            const std::string name = w.FileRowName(i)->GetLabel().utf8_string();
            if (name == " ") continue;
            ++named;
            EXPECT_EQ(name.rfind("song", 0), 0u) << name;
            const int value = w.FileRowGauge(i)->GetValue();
            partway = partway || (value > 0 && value < RunProgressWindow::kGaugeSteps);
        }
        // Counted afresh on each tick, so the maximum is the number of files named at the same
        // time, not the number named over the whole run.
        mostNamed = std::max(mostNamed, named);
        return false;  // never pressed
    });
    Menu(wxID_SAVE);
    EXPECT_FALSE(watcher.pressed());
    EXPECT_EQ(summary.heading, "All 8 files were converted.");
    EXPECT_GE(mostNamed, 2u) << "several files under way, each on its line";
    EXPECT_LE(mostRows, 4u) << "no more lines than workers";
    EXPECT_TRUE(partway) << "each line shows its file's own progress";
}

TEST_F(CancelDialogsTest, CancellingARenderOfSeveralFilesAtOnceKeepsAnUnbrokenRunOfResults) {
    CancelSeveralAtOnce(kProcessAiff, 8);
}

TEST_F(CancelDialogsTest, CancellingAnMp3RunAsksAndYesEndsItWithoutThatMp3) {
    RequireLame();
    OpenFrameFor(kProcessMp3);
    ListLongSongs(2);
    for (const int answer : {wxID_NO, wxID_YES}) {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        EmptyOutputFolder();
        DialogAnswers answers;
        answers.Expect(answer);
        SummarySeen summary;
        answers.Expect(ReadSummary(summary));
        // Pressed while the MP3 being written exists (the spooled render has no name).
        CancelPresser presser(Press::CancelButton, [this](RunProgressWindow& w) {
            // The title holds the press back until the MP3 is being made, and the ".kv-" name
            // until its file exists. A press during the rendering would test another stage.
            return w.GetTitle() == "Converting to MP3" && HasNameStartingWith(m_out, ".kv-");
        });
        Menu(wxID_SAVE);
        ASSERT_TRUE(presser.pressed());
        ExpectCancelQuestion(answers);
        const int cancelled = presser.current();
        ASSERT_GE(cancelled, 0) << presser.count();

        const Names expected = SongNames(0, answer == wxID_YES ? cancelled : 2, ".mp3");
        EXPECT_EQ(NamesIn(m_out), expected);
        for (const std::string& name : expected) {
            const double seconds = DecodedSeconds(m_out / name);
            // The sound must last for all the notes and may go on for the tail the renderer
            // allows, with one second to spare. A file that was cut off, or that the decoder
            // refused, falls below the first bound.
            EXPECT_GE(seconds, kSongSeconds) << name;
            EXPECT_LE(seconds, kSongSeconds + kMaxTailSeconds + 1) << name;
        }
        EXPECT_EQ(NamesIn(m_tmp), Names{});
        if (answer == wxID_YES) {
            EXPECT_EQ(summary.heading, "The run was cancelled.");
            // The index of the stopped file is also the number of files finished before it:
            // stopped at index 1, one file was converted.
            EXPECT_EQ(summary.counts.front(), "Converted: " + std::to_string(cancelled));
        }
        ExpectRunOver();
    }
}

}  // namespace
}  // namespace frame_test
