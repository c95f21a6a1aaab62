// Cancelling a run from the window's own progress dialogs, as the user does: a timer finds the
// dialog among the top-level windows while the run goes on and presses its cancel button; the
// question that follows is answered through the modal dialog hook.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include <wx/progdlg.h>
#include <wx/timer.h>

#include "audio/midi_render.h"
#include "audio/mp3_encoder.h"
#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"

namespace frame_test {
namespace {

constexpr const char* kCancelQuestion = "Do you really want to cancel?";
constexpr const char* kRenderTitle = "Rendering to AIFF";
constexpr int kSongSeconds = 20;

using Names = std::set<std::string>;

Names NamesIn(const fs::path& folder) {
    Names names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

bool HasNameStartingWith(const fs::path& folder, const std::string& prefix) {
    for (const std::string& name : NamesIn(folder))
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

int FormatOf(const fs::path& file) {
    const Bytes b = midi_builder::readFileBytes(file.string());
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") return -1;
    return b[8] << 8 | b[9];
}

// Seconds of sound an independent decoder gets out of the file (44100 Hz, two 16-bit channels).
double DecodedSeconds(const fs::path& mp3) {
    const std::string cmd = "mpg123 -q -s '" + mp3.string() + "' 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[65536];
    std::size_t bytes = 0;
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes += n;
    return pclose(pipe) == 0 ? double(bytes) / (44100.0 * 4) : -1;
}

// One note a second on a piano for kSongSeconds (division 96 at the default 120 bpm).
Bytes LongSong() {
    midi_builder::TrackBuilder t;
    t.program(0, 0, 0);
    for (int s = 0; s < kSongSeconds; ++s) t.noteOn(0, 0, 60 + s % 12).noteOff(192, 0, 60 + s % 12);
    t.endOfTrack();
    return midi_builder::FileBuilder(0, 96).track(t).build();
}

wxProgressDialog* ShownProgressDialog(const wxString& title = {}) {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* p = dynamic_cast<wxProgressDialog*>(w);
            p != nullptr && p->IsShown() && (title.empty() || p->GetTitle() == title))
            return p;
    return nullptr;
}

// Presses cancel once on the first shown progress dialog with the given title, as soon as
// ready() holds. The run keeps the thread; the timer fires while a dialog handles its events.
class CancelPresser : public wxTimer {
public:
    using Ready = std::function<bool(wxProgressDialog&)>;
    explicit CancelPresser(const wxString& title, Ready ready = {}) : m_title(title), m_ready(std::move(ready)) {
        Start(10);
    }

    void Notify() override {
        if (wxProgressDialog* any = ShownProgressDialog()) m_seen.insert(any->GetTitle().utf8_string());
        if (m_pressed) return;
        wxProgressDialog* dialog = ShownProgressDialog(m_title);
        if (dialog == nullptr || (m_ready && !m_ready(*dialog))) return;
        wxWindow* button = dialog->FindWindow(wxID_CANCEL);
        if (button == nullptr || !button->IsEnabled()) return;
        m_pressed = true;
        m_message = dialog->GetMessage().utf8_string();
        wxCommandEvent press(wxEVT_BUTTON, wxID_CANCEL);
        press.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(press);
    }

    bool pressed() const { return m_pressed; }
    // The dialog's message when it was pressed.
    const std::string& message() const { return m_message; }
    std::string seen() const {
        std::string all;
        for (const std::string& t : m_seen) all += "\"" + t + "\" ";
        return "progress dialogs seen: " + all;
    }

private:
    wxString m_title;
    Ready m_ready;
    bool m_pressed = false;
    std::string m_message;
    std::set<std::string> m_seen;
};

class CancelDialogsTest : public SynthFrameTest {
protected:
    void SetUp() override {
        SynthFrameTest::SetUp();
        m_out = m_home.root() / "out";
        m_tmp = m_home.root() / "tmp";
        fs::create_directories(m_out);
        fs::create_directories(m_tmp);
        if (const char* old = std::getenv("TMPDIR")) m_oldTmp = old;
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    void TearDown() override {
        SynthFrameTest::TearDown();
        if (m_oldTmp) setenv("TMPDIR", m_oldTmp->c_str(), 1);
        else unsetenv("TMPDIR");
    }

    void OpenFrameFor(int processType) {
        WriteSettings("ProcessType=" + std::to_string(processType) + "\nSaveFolder=" + m_out.string() + "\n");
        OpenFrame();
        ASSERT_EQ(m_frame->ProcessType(), processType);
    }
    void ListLongSongs(int n) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            const fs::path file = m_home.root() / "songs" / ("song" + std::to_string(i) + ".mid");
            WriteBytes(file, LongSong());
            names.push_back(file.string());
        }
        Drop(names);
    }
    // Index of the listed song a dialog message names ("song1.mid", "song1.mp3"); -1 if none.
    static int SongIndexIn(const std::string& message) {
        if (message.rfind("song", 0) != 0 || message.size() < 5) return -1;
        return message[4] - '0';
    }
    static void ExpectCancelQuestion(const DialogAnswers& answers) {
        ASSERT_EQ(answers.shown().size(), 1u);
        const ShownDialog& q = answers.shown()[0];
        EXPECT_EQ(q.message, kCancelQuestion);
        EXPECT_EQ(q.caption, "Korvanto");
        EXPECT_EQ(q.style & (wxYES_NO | wxOK | wxCANCEL), wxYES_NO);
        EXPECT_TRUE(q.style & wxICON_QUESTION);
    }
    void ExpectRunOver() {
        EXPECT_EQ(ShownProgressDialog(), nullptr) << "a progress dialog stayed up";
        EXPECT_TRUE(m_frame->IsEnabled()) << "the window takes input again";
    }
    void EmptyOutputFolder() {
        for (const auto& e : fs::directory_iterator(m_out)) fs::remove_all(e.path());
    }
    static void RequireLame() {
        if (!ProbeMp3Available()) GTEST_SKIP() << "no LAME library";
    }

    fs::path m_out, m_tmp;
    std::optional<std::string> m_oldTmp;
};

TEST_F(CancelDialogsTest, CancellingAMidiRunAsksAndOnlyYesEndsItAfterTheCurrentFile) {
    OpenFrameFor(kProcessMidi1);
    ListSongs(3, 0);
    struct Case {
        int answer;
        Names results;
    };
    const Case cases[] = {
        {wxID_NO, {"song0.mid", "song1.mid", "song2.mid"}},
        {wxID_YES, {"song0.mid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer == wxID_YES ? "Yes" : "No");
        EmptyOutputFolder();
        DialogAnswers answers;
        answers.Expect(c.answer);
        // Cancel is noticed between files: pressed before the second result exists, it
        // belongs to the first file.
        CancelPresser presser("Converting to format 1",
                              [this](wxProgressDialog&) { return !fs::exists(m_out / "song1.mid"); });
        Menu(wxID_SAVE);
        ASSERT_TRUE(presser.pressed()) << presser.seen();
        ExpectCancelQuestion(answers);
        EXPECT_EQ(NamesIn(m_out), c.results);
        for (const std::string& name : c.results) EXPECT_EQ(FormatOf(m_out / name), 1) << name;
        ExpectRunOver();
    }
}

TEST_F(CancelDialogsTest, StoppingARenderEndsTheRunAndLeavesNoTemporaryFile) {
    OpenFrameFor(kProcessAiff);
    ListLongSongs(3);
    DialogAnswers answers;  // a stopped render asks nothing
    // Stopped half way: the temporary MIDI copy and the partial AIFF file, under its pending
    // name, both exist then.
    CancelPresser presser(kRenderTitle, [this](wxProgressDialog& d) {
        return d.GetValue() > 0 && HasNameStartingWith(m_tmp, "zwx") && HasNameStartingWith(m_out, ".kv-");
    });
    Menu(wxID_SAVE);
    ASSERT_TRUE(presser.pressed()) << presser.seen();
    const int stopped = SongIndexIn(presser.message());
    ASSERT_GE(stopped, 0) << presser.message();
    Names before;
    for (int i = 0; i < stopped; ++i) before.insert("song" + std::to_string(i) + ".aiff");
    EXPECT_EQ(NamesIn(m_out), before) << "no result for the stopped file or any later one";
    EXPECT_EQ(NamesIn(m_tmp), Names{});
    ExpectRunOver();
}

TEST_F(CancelDialogsTest, CancellingAnMp3EncodingAsksAndYesEndsTheRunWithoutItsMp3) {
    RequireLame();
    OpenFrameFor(kProcessMp3);
    ListLongSongs(2);
    for (const int answer : {wxID_NO, wxID_YES}) {
        SCOPED_TRACE(answer == wxID_YES ? "Yes" : "No");
        EmptyOutputFolder();
        DialogAnswers answers;
        answers.Expect(answer);
        // Pressed while the MP3 being written exists (the spooled render has no name).
        CancelPresser presser("Converting to MP3",
                              [this](wxProgressDialog&) { return HasNameStartingWith(m_out, ".kv-"); });
        Menu(wxID_SAVE);
        ASSERT_TRUE(presser.pressed()) << presser.seen();
        ExpectCancelQuestion(answers);
        const int cancelled = SongIndexIn(presser.message());
        ASSERT_GE(cancelled, 0) << presser.message();
        EXPECT_EQ(presser.message(), "song" + std::to_string(cancelled) + ".mp3");

        Names expected;
        const int done = answer == wxID_YES ? cancelled : 2;
        for (int i = 0; i < done; ++i) expected.insert("song" + std::to_string(i) + ".mp3");
        EXPECT_EQ(NamesIn(m_out), expected);
        for (const std::string& name : expected) {
            const double seconds = DecodedSeconds(m_out / name);
            EXPECT_GE(seconds, kSongSeconds) << name;
            EXPECT_LE(seconds, kSongSeconds + kMaxTailSeconds + 1) << name;
        }
        EXPECT_EQ(NamesIn(m_tmp), Names{});
        ExpectRunOver();
    }
}

}  // namespace
}  // namespace frame_test
