/*
 * Puts the application's main window under test over a converter that a whole test suite shares,
 * while each test gets a fresh temporary home and opens its own window. Input reaches the window
 * as hand-made wx events, drops and item states, and results are read back from its controls, its
 * list and its settings file. The end-of-run summary is read through an answer queued in
 * DialogAnswers, which has to be queued before the run that brings the summary up. Closing a
 * window is deferred work, so Pump has to run before a test can tell that it is gone.
 */
#pragma once
// A real main window in a user account of its own, with the engine running and the
// resources of the build tree; helpers to drive it as its menus, tools and controls do.
#include <sys/stat.h>

#include <array>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <memory>

#include "audio/midi_render.h"
#include "batch/converter.h"
#include "build_info.h"
#include "batch/song_engine.h"
#include "engine/engine.h"
#include "platform/paths.h"
#include "support/midi_builder.h"
#include "ui/dialog_answers.h"
#include "ui/file_list.h"
#include "ui/gui_test_app.h"
#include "ui/main_frame.h"
#include "ui/run_summary.h"
#include "ui/temp_home.h"

namespace frame_test {

using namespace kv;

namespace fs = std::filesystem;
using midi_builder::Bytes;

// Lets pending events, idle handlers and deferred deletions run.
inline void Pump() {
    // Several rounds, because a handler run in one round may queue events or deletions that only
    // the next one reaches. Nothing here sleeps, so work still going on in another thread is not
    // waited for. Yield(true) returns quietly when a yield is already under way.
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        wxTheApp->Yield(true);
    }
}

inline Bytes TwoChannelSong(std::uint16_t format = 0, std::uint16_t division = 96) {
    // Channels count from 0, so 9 is the General MIDI percussion channel. At the default division
    // of 96 both notes last one quarter note: the first note-off comes 96 ticks on, the second 0
    // ticks after it. At division 480 the same 96 ticks are a fifth of a quarter.
    midi_builder::TrackBuilder t;
    t.noteOn(0, 0, 60).noteOn(0, 9, 36).noteOff(96, 0, 60).noteOff(0, 9, 36).endOfTrack();
    return midi_builder::FileBuilder(format, division).track(t).build();
}

inline void WriteBytes(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a caller hands its path on.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// What the end-of-run summary showed, read while it was up.
struct SummarySeen {
    // Counts up over all summaries read into this object; the other fields hold the latest one
    // only.
    int times = 0;
    std::string heading;
    std::vector<std::string> notes;
    std::vector<std::string> counts;
    bool hasList = false;
    std::vector<std::pair<std::string, std::string>> problems;  // full path, what happened
    // Every row with "Only problems" unticked (the same rows when there is no such box):
    // full path, what happened, result.
    std::vector<std::array<std::string, 3>> everyRow;
    bool onlyProblemsBox = false;
    std::string report;  // the JSON lines "Save Report..." writes
    std::string folder;
    bool openFolder = false;  // it offers "Open Folder"
    bool closeIsDefault = false;

    std::string ProblemFor(const std::string& path) const {
        for (const auto& [p, what] : problems)
            if (p == path) return what;
        return "(not listed)";
    }
};

// The answer for DialogAnswers: reads the summary, then presses the chosen button (Close by
// default; "Open Folder" first when openFolder is set).
inline DialogAnswers::Answer ReadSummary(SummarySeen& seen, bool openFolder = false) {
    // Holds seen by reference, so seen must outlive the queued answer. It runs inside the modal
    // hook before the dialog shows, and the id it returns becomes the result of ShowModal.
    return [&seen, openFolder](wxDialog* dialog) {
        auto* summary = dynamic_cast<RunSummaryDialog*>(dialog);
        EXPECT_NE(summary, nullptr) << "expected the run summary, got \"" << dialog->GetTitle() << "\"";
        if (summary == nullptr) return int(wxID_CANCEL);
        ++seen.times;
        seen.heading = summary->Heading().utf8_string();
        seen.notes.clear();
        for (const wxString& note : summary->Notes()) seen.notes.push_back(note.utf8_string());
        seen.counts.clear();
        for (const wxString& line : summary->CountLines()) seen.counts.push_back(line.utf8_string());
        seen.problems.clear();
        seen.hasList = summary->ProblemList() != nullptr;
        if (wxListCtrl* list = summary->ProblemList())
            for (int i = 0; i < list->GetItemCount(); ++i)
                seen.problems.emplace_back(list->GetItemText(i, 0).utf8_string(), list->GetItemText(i, 1).utf8_string());
        seen.onlyProblemsBox = summary->OnlyProblemsBox() != nullptr;
        seen.everyRow.clear();
        // The problems were copied above while the filter was still on; unticking it now lets the
        // loop below collect the remaining rows too.
        if (summary->OnlyProblemsBox()) {
            EXPECT_TRUE(summary->OnlyProblemsBox()->GetValue()) << "problems alone at first";
            summary->ShowOnlyProblems(false);
        }
        if (wxListCtrl* list = summary->ProblemList())
            for (int i = 0; i < list->GetItemCount(); ++i)
                seen.everyRow.push_back({list->GetItemText(i, 0).utf8_string(), list->GetItemText(i, 1).utf8_string(),
                                         list->GetItemText(i, 2).utf8_string()});
        // Puts the filter back, so that the reads below and the button press meet the dialog as it
        // opened.
        if (summary->OnlyProblemsBox()) summary->ShowOnlyProblems(true);
        seen.report = summary->ReportText();
        seen.folder = summary->Folder().utf8_string();
        seen.openFolder = summary->OpenFolderButton() != nullptr;
        auto* close = dynamic_cast<wxButton*>(summary->FindWindow(wxID_CLOSE));
        seen.closeIsDefault = close != nullptr && summary->GetDefaultItem() == close;
        if (openFolder && summary->OpenFolderButton()) {
            // ProcessEvent runs the handler at once, so the folder action has been carried out
            // before the dialog is answered with Close.
            wxCommandEvent press(wxEVT_BUTTON, summary->OpenFolderButton()->GetId());
            press.SetEventObject(summary->OpenFolderButton());
            summary->OpenFolderButton()->GetEventHandler()->ProcessEvent(press);
        }
        return int(wxID_CLOSE);
    };
}

class FrameTest : public testing::Test {
protected:
    static void SetUpTestSuite() { StartConverter(false); }
    static void TearDownTestSuite() {
        // The converter goes first, so that it never outlives the folder override it was started
        // under.
        s_converter.reset();
        SetResourcesFolderOverride("");
    }
    static void StartConverter(bool synthesizer) {
        // Has to come before Start, so that the converter starts with the build tree's resources.
        SetResourcesFolderOverride(KV_BUILD_RESOURCES);
        kv::ConverterSetup setup;
        setup.synthesizer = synthesizer;
        s_converter = kv::Converter::Start(setup);
        ASSERT_TRUE(s_converter);
    }

    void SetUp() override { SetTestAppFlags(true, true); }
    void TearDown() override {
        CloseFrame();
        // The engine lives on into the next test, so a quit request left by this one must not
        // carry over. Clearing it after the window has closed also covers a request raised by the
        // closing.
        s_converter->engine().ClearQuitRequest();
    }

    void WriteSettings(const std::string& body) { TempHome::WriteAll(ConfigFile(), "[General]\n" + body); }
    fs::path ConfigFile() const { return m_home.home() / ".config" / "Korvanto.conf"; }
    std::string SavedSettings() const { return TempHome::ReadAll(ConfigFile()); }

    MyFrame* OpenFrame() {
        // The window is not owned here: wx deletes it after Close, and the weak reference then
        // turns null by itself.
        m_frame = new MyFrame(*s_converter, nullptr, wxID_ANY, "Korvanto", wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE);
        m_frame->Show();
        wxTheApp->SetTopWindow(m_frame);
        Pump();
        return m_frame;
    }
    void CloseFrame() {
        if (m_frame) {
            // Forced, so a close handler cannot veto it. The window is deleted later, from the
            // event loop, hence the Pump before the check. With no window open, or one already
            // closed by the test, this step is skipped.
            m_frame->Close(true);
            Pump();
        }
        EXPECT_FALSE(m_frame) << "the window was not destroyed";
        wxTheApp->SetTopWindow(nullptr);
    }

    // A menu command as the menu bar delivers it.
    void Menu(int id) { ASSERT_TRUE(m_frame->ProcessCommand(id)) << id; }
    // A tool click as the tool bar delivers it.
    void Tool(int id) { m_frame->GetToolBar()->OnLeftClick(id, false); }

    void ChooseFormat(int index) {
        wxComboBox* choice = m_frame->FormatChoice();
        // SetSelection sends no event, so the one a user's choice would cause is built by hand,
        // with the index and text a handler may read from it.
        choice->SetSelection(index);
        wxCommandEvent event(wxEVT_COMBOBOX, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(index);
        event.SetString(choice->GetString(index));
        choice->GetEventHandler()->ProcessEvent(event);
    }
    void Tick(wxCheckBox* box, bool on) {
        // SetValue changes the box silently too; the event below is what makes the window react.
        box->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetEventObject(box);
        event.SetInt(on ? 1 : 0);
        box->GetEventHandler()->ProcessEvent(event);
    }

    MyListCtrl* List() const { return m_frame->ListCtrl(); }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int i = 0; i < List()->GetItemCount(); ++i) texts.push_back(List()->GetItemText(i, column).utf8_string());
        return texts;
    }
    void Drop(const std::vector<std::string>& names) {
        wxArrayString files;
        for (const std::string& n : names) files.Add(wxString::FromUTF8(n));
        // Calls the list's own drop target directly, so no real drag is needed. The names are
        // taken as UTF-8.
        auto* target = dynamic_cast<myDropFile*>(List()->GetDropTarget());
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    }
    void Select(std::initializer_list<int> items) {
        // Only adds to the selection; no other row is deselected first.
        for (int i : items) List()->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    std::vector<int> Selected() const {
        std::vector<int> out;
        for (int i = 0; i < List()->GetItemCount(); ++i)
            if (List()->GetItemState(i, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) out.push_back(i);
        return out;
    }
    // n listed entries with distinct names in a folder of their own.
    std::vector<std::string> ListSongs(int n, std::uint16_t format = 0) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            // Names count from 0: n = 2 gives song0.mid and song1.mid. A second call starts at
            // song0.mid again and drops the same paths once more.
            const fs::path file = m_home.root() / "songs" / ("song" + std::to_string(i) + ".mid");
            WriteBytes(file, TwoChannelSong(format));
            names.push_back(file.string());
        }
        Drop(names);
        return names;
    }

    // Shared with derived fixtures as well: each suite's set-up fills it and the inherited
    // tear-down empties it, which works because suites run one after another.
    static inline std::unique_ptr<kv::Converter> s_converter;
    // The window's engine.
    static Engine& TheEngine() { return s_converter->engine().engine(); }
    // Declared before the window reference and made anew for each test, so settings saved by one
    // test are not seen by the next.
    TempHome m_home;
    wxWeakRef<MyFrame> m_frame;
};

inline constexpr const char* kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A window with the synthesiser running and the small SoundFont as the only one found.
class SynthFrameTest : public FrameTest {
protected:
    // Hides the base version, so the converter is started once, with the synthesiser; the base
    // tear-down still applies.
    static void SetUpTestSuite() { StartConverter(true); }
    void SetUp() override {
        FrameTest::SetUp();
        // Repeated for every test, since the render service is shared by the suite and would
        // otherwise keep the fonts an earlier test chose.
        UseSoundFonts({kSmallSoundFont});
    }
    // The window's synthesiser and SoundFont choice.
    static RenderService& Render() { return s_converter->render(); }
    static void UseSoundFonts(std::vector<std::string> list) {
        Render().SetSearchList(std::move(list));
        Render().SetSoundFont("");
    }
};

}  // namespace frame_test
