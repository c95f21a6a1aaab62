// Pictures of the main window, the run's progress window, the end-of-run summary and the audio
// settings, saved for
// review under shots/<variant>/ in the build tree. The test command runs this program once per
// variant: the plain theme, a dark GTK theme, and a display of double scale (GDK_SCALE=2).
#include <cstdio>
#include <cstdlib>

#include <wx/gauge.h>
#include <wx/stattext.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>

#include "batch/run_report.h"
#include "ui/audio_settings_dialog.h"
#include "ui/frame_fixture.h"
#include "ui/run_progress.h"
#include "ui/run_summary.h"

using namespace kv;

namespace frame_test {
namespace {

// An unset variable and an empty one both count as "light". The value names the folder that Save
// writes to, and DarkTheme reads it to choose the expected background.
std::string Variant() {
    const char* v = std::getenv("KV_SHOT_VARIANT");
    return v && *v ? v : "light";
}
// Matches "dark" anywhere in the variant's name, so a name like "dark-2x" would also be held to a
// dark background.
bool DarkTheme() { return Variant().find("dark") != std::string::npos; }
// Without GDK_SCALE the display is expected at 1.0. Text that is not a number becomes 0 through
// atof, which no window's scale will match in ExpectVariant.
double ExpectedScale() {
    const char* scale = std::getenv("GDK_SCALE");
    return scale ? std::atof(scale) : 1.0;
}

// Shoot reads the whole screen, so the window has to be on top and fully drawn first. Thirty
// rounds of handling events and sleeping 10 ms give the X server and the toolkit at least 300 ms
// to map, lay out and paint it.
void Settle(wxWindow* window) {
    window->Raise();
    for (int i = 0; i < 30; ++i) {
        Pump();
        wxMilliSleep(10);
    }
    // Paints at once whatever is still marked for redrawing; the last Pump then handles the events
    // that are left.
    window->Update();
    Pump();
}

// The window as the X server shows it, in physical pixels (the whole screen is read with
// ImageMagick's import, as a person taking a screenshot would).
wxImage Shoot(wxWindow* window) {
    Settle(window);
    // The process id in the name keeps two variants running at the same time from overwriting each
    // other's raw picture.
    const fs::path raw = fs::temp_directory_path() / ("kv-shot-" + std::to_string(::getpid()) + ".png");
    // The quotes keep a path with spaces as one argument. Error output is thrown away, so the exit
    // status checked next is the sign of failure, and the command is printed with it.
    const std::string command = "import -window root '" + raw.string() + "' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    wxImage screen;
    EXPECT_TRUE(screen.LoadFile(wxString::FromUTF8(raw.string()), wxBITMAP_TYPE_PNG));
    fs::remove(raw);
    // The raw file is already removed by now, whether or not it loaded. The empty image returned
    // here is what each test's IsOk assertion stops on.
    if (!screen.IsOk()) return {};
    // wxWidgets gives the window's rectangle in logical pixels while the picture is in physical
    // ones. At scale 2, a window at 100,100 of 720 by 460 is cut out at 200,200 with 1440 by 920.
    const double scale = window->GetContentScaleFactor();
    const wxRect logical = window->GetScreenRect();
    wxRect physical(int(logical.x * scale), int(logical.y * scale), int(logical.width * scale),
                    int(logical.height * scale));
    // GetSubImage needs a rectangle that lies inside the image. A window partly off the screen
    // therefore gives a smaller picture, and the width check in ExpectVariant notices if it lost
    // width.
    physical.Intersect(wxRect(0, 0, screen.GetWidth(), screen.GetHeight()));
    return screen.GetSubImage(physical);
}

void Save(const wxImage& image, const std::string& name) {
    const fs::path folder = fs::path(KV_TEST_SHOTS) / Variant();
    fs::create_directories(folder);
    const fs::path file = folder / (name + ".png");
    // A failed ASSERT leaves only this function, not the calling test, and it compiles here
    // because the function returns void. It also keeps file_size from being asked about a file
    // that was not written.
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(file.string()), wxBITMAP_TYPE_PNG));
    EXPECT_GT(fs::file_size(file), 1000u);
    std::printf("shot: %s\n", file.c_str());
}

// The weights add up to 1000, so the result stays within 0 to 255: white gives 255, and a grey of
// 48,48,48 gives 48. The point must lie inside the image, which the caller checks.
int Luminance(const wxImage& image, wxPoint at) {
    return (image.GetRed(at.x, at.y) * 299 + image.GetGreen(at.x, at.y) * 587 + image.GetBlue(at.x, at.y) * 114) / 1000;
}

// The picture is of the variant it claims: the scale of the display, and a light or dark theme
// in the window's own background at the given place (logical pixels, relative to the window).
void ExpectVariant(wxWindow* window, const wxImage& image, wxPoint background) {
    const double scale = window->GetContentScaleFactor();
    EXPECT_DOUBLE_EQ(scale, ExpectedScale());
    // One pixel of slack covers the rounding down in Shoot when the scale is not a whole number.
    EXPECT_NEAR(image.GetWidth(), window->GetSize().x * scale, 1.0) << "physical pixels";
    const wxPoint at(int(background.x * scale), int(background.y * scale));
    // Reading a pixel outside the image is not allowed, so a picture cut too small stops here.
    ASSERT_TRUE(wxRect(image.GetSize()).Contains(at));
    // The limits leave a gap: a mid-grey of 130 passes neither as dark nor as light.
    if (DarkTheme()) {
        EXPECT_LT(Luminance(image, at), 100) << "a dark theme draws a dark background";
    } else {
        EXPECT_GT(Luminance(image, at), 160) << "a light theme draws a light background";
    }
}

// Both positions are taken on the screen, so this works however deeply the inner window is nested.
// The result is in logical pixels, as ExpectVariant expects.
wxPoint RelativeTo(wxWindow* window, wxWindow* inner, wxPoint offset) {
    return inner->GetScreenPosition() - window->GetScreenPosition() + offset;
}

// Each picture in a window of its own, with the program's real windows.
class Screenshot : public FrameTest {};

TEST_F(Screenshot, MainWindow) {
    OpenFrame();
    m_frame->SetSize(100, 100, 720, 460);
    const fs::path songs = m_home.root() / "Music";
    WriteBytes(songs / "Bach - Invention 1.mid", TwoChannelSong(0));
    WriteBytes(songs / "Satie - Gymnopedie.mid", TwoChannelSong(1));
    WriteBytes(songs / "Karaoke Night.kar", TwoChannelSong(1));
    Drop({(songs / "Bach - Invention 1.mid").string(), (songs / "Satie - Gymnopedie.mid").string(),
          (songs / "Karaoke Night.kar").string()});
    // Selects the second row so that the picture also shows how a selected song looks.
    List()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const wxImage image = Shoot(m_frame);
    ASSERT_TRUE(image.IsOk());
    // The sample is taken just inside the panel, because the frame also carries a tool bar that
    // need not have the plain background colour.
    ExpectVariant(m_frame, image, RelativeTo(m_frame, m_frame->Panel(), wxPoint(2, 2)));
    Save(image, "main_window");
}

// The window while a song plays: the Play tool has become Stop.
class PlayShot : public SynthFrameTest {};

TEST_F(PlayShot, PlayButtonWhilePlaying) {
    OpenFrame();
    m_frame->SetSize(100, 100, 720, 460);
    const fs::path songs = m_home.root() / "Music";
    midi_builder::TrackBuilder t;
    // Each note lasts 48 ticks with 48 ticks of rest before the next, 3792 ticks in all, with
    // pitches going round from 60 to 71. The song has to outlast the wait in Shoot, or the button
    // would be Play again in the picture.
    for (int i = 0; i < 40; ++i) t.noteOn(i ? 48 : 0, 0, 60 + i % 12).noteOff(48, 0, 60 + i % 12);
    WriteBytes(songs / "Satie - Gymnopedie.mid", midi_builder::FileBuilder(0, 96).track(t.endOfTrack()).build());
    WriteBytes(songs / "Karaoke Night.kar", TwoChannelSong(1));
    Drop({(songs / "Satie - Gymnopedie.mid").string(), (songs / "Karaoke Night.kar").string()});
    // Row 0 is the long song written above, so that is the one selected when play is toggled.
    List()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_frame->SetPlayerOptions({"file", m_home.root() / "played.raw"});
    m_frame->TogglePlay();
    ASSERT_TRUE(m_frame->Playing());
    EXPECT_EQ(m_frame->GetToolBar()->FindById(ID_PLAY)->GetLabel(), "Stop");
    const wxImage image = Shoot(m_frame);
    ASSERT_TRUE(image.IsOk());
    Save(image, "play_button");
    // The picture is taken between the two toggles; this one stops the song and must bring the old
    // label back.
    m_frame->TogglePlay();
    EXPECT_EQ(m_frame->GetToolBar()->FindById(ID_PLAY)->GetLabel(), "Play");
}

TEST_F(Screenshot, ProgressWindow) {
    OpenFrame();
    // The window is a local variable, so it is destroyed at the end of the test, before its parent
    // frame is taken down by the fixture.
    RunProgressWindow window(m_frame, kv::OutputFormat::Mp3, 400);
    // The index counts from zero: 11 is shown as "File 12 of 400". The long title shows how the
    // window copes with a name of that length.
    window.ShowFile(11, "Bach - Brandenburg Concerto No. 3 in G major, BWV 1048 - I. Allegro (remastered).mid",
                    "/home/user/Music/Bach - Brandenburg Concerto No. 3.mid");
    // The run's share counts 11 finished files and 0.4 of the twelfth, 11.4 / 400 = 0.0285.
    window.ShowProgress(0.4, 11.4 / 400, "About 3 minutes left");
    window.CentreOnParent();
    window.Show();
    const wxImage image = Shoot(&window);
    ASSERT_TRUE(image.IsOk());
    ExpectVariant(&window, image, wxPoint(4, 4));
    EXPECT_EQ(window.CountText()->GetLabel(), "File 12 of 400");
    Save(image, "progress_window");
}

// Several files at once: the run's bar and the time left, no bar for a single file.
TEST_F(Screenshot, ProgressWindowOfSeveralFilesAtOnce) {
    OpenFrame();
    RunProgressWindow window(m_frame, kv::OutputFormat::Aiff, 400);
    // Measured before the file's bar is hidden, so that the later check can show the window
    // shrank.
    const int fullHeight = window.GetClientSize().y;
    window.ShowWholeRunOnly();
    window.ShowFile(11, "Bach - Brandenburg Concerto No. 3.mid", "/home/user/Music/Bach - Brandenburg Concerto No. 3.mid");
    window.ShowProgress(0, 0.1, "About 3 minutes left");
    window.CentreOnParent();
    window.Show();
    const wxImage image = Shoot(&window);
    ASSERT_TRUE(image.IsOk());
    EXPECT_FALSE(window.FileGauge()->IsShown());
    EXPECT_LT(window.GetClientSize().y, fullHeight) << "no empty room where the file's bar was";
    EXPECT_TRUE(window.TimeLeft()->IsShown());
    Save(image, "progress_window_several_at_once");
}

// Four workers: the run's bar, the time left, and a line with its own bar for each file under way.
TEST_F(Screenshot, ProgressOfFourWorkers) {
    OpenFrame();
    RunProgressWindow window(m_frame, kv::OutputFormat::Flac, 400);
    // The height with the single file's bar; four lines must make the window taller than this even
    // though that bar is gone.
    const int before = window.GetClientSize().y;
    window.ShowWholeRunOnly();
    window.ShowFile(11, "Bach - Invention 1.mid", "/home/user/Music/Bach - Invention 1.mid");
    window.ShowFiles({{"Bach - Invention 1.mid", 0.82}, {"Satie - Gymnopedie 1.mid", 0.55},
                      {"Karaoke Night.kar", 0.31}, {"Chopin - Nocturne Op. 9 No. 2.mid", 0.07}});
    window.ShowProgress(0, 0.12, "About 3 minutes left");
    window.CentreOnParent();
    window.Show();
    const wxImage image = Shoot(&window);
    ASSERT_TRUE(image.IsOk());
    // The checks below index rows 0 to 3, so a wrong count has to stop the test first.
    ASSERT_EQ(window.FileRowCount(), 4u);
    EXPECT_EQ(window.FileRowName(2)->GetLabel(), "Karaoke Night.kar");
    // The share 0.82 comes out as 820, so the bar counts in thousandths.
    EXPECT_EQ(window.FileRowGauge(0)->GetValue(), 820);
    EXPECT_GT(window.GetClientSize().y, before) << "room for the lines";
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(window.GetClientRect().Contains(window.FileRowGauge(i)->GetRect())) << i << " is inside the window";
    Save(image, "progress_four_workers");
}

TEST_F(Screenshot, SummaryWindow) {
    OpenFrame();
    // Builds one file's result. Only a converted file gets an output path, made from the name
    // after the last slash: "/home/user/Music/song0.mid" becomes "/home/user/Converted/song0.mid".
    auto outcome = [](const std::wstring& source, FileResult result, std::string detail = {}) {
        FileOutcome o;
        o.source = source;
        o.result = result;
        o.failure.detail = std::move(detail);
        if (result == FileResult::Converted) o.output = L"/home/user/Converted/" + source.substr(source.rfind(L'/') + 1);
        return o;
    };
    // The total matches what is added below: 398 plain songs and six special cases make 404.
    RunReport report(404);
    for (int i = 0; i < 398; ++i)
        report.Add(outcome(L"/home/user/Music/song" + std::to_wstring(i) + L".mid", FileResult::Converted));
    report.Add(outcome(L"/home/user/Music/Broken/cut short.mid", FileResult::UnreadableMidi));
    report.Add(outcome(L"/home/user/Music/Broken/two tracks promised.mid", FileResult::UnreadableMidi),
               {PlainEngineMessage({EngineCause::MissingTrackHeader, "Invalid MIDI file! Missing MTrk header."})});
    FileOutcome formatTwo = outcome(L"/home/user/Music/Old/format two.mid", FileResult::UnsupportedFormat);
    formatTwo.failure.libraryCode = 2;  // the declared format
    report.Add(formatTwo);
    report.Add(outcome(L"/home/user/Music/notes.mid", FileResult::NotStandardMidi));
    // A repaired file still counts as converted, which is why the summary is expected to say 398 +
    // 1 = 399.
    FileOutcome repaired = outcome(L"/home/user/Music/Big/orchestra.mid", FileResult::Converted);
    repaired.repairs = {"closed 3 hanging notes (they had no note-off)",
                        "removed 12 duplicates sent twice at one instant"};
    report.Add(repaired);
    report.Add(outcome(L"/home/user/Music/locked.mid", FileResult::WriteFailed, "Permission denied"));
    // Called after the last Add and before the dialog is built from the report.
    report.Finish({}, false);
    RunSummaryInfo info;
    info.kind = kv::OutputFormat::Mp3;
    info.saveFolder = "/home/user/Converted";
    info.notes.push_back("The SoundFont \"/home/user/fonts/Piano.sf2\" is missing or unusable, so "
                         "\"/usr/share/sounds/sf2/FluidR3_GM.sf2\" was used instead.");
    RunSummaryDialog summary(m_frame, report, info);
    // Show returns at once, where ShowModal would hold the test in the dialog until someone closed
    // it.
    summary.Show();
    const wxImage image = Shoot(&summary);
    ASSERT_TRUE(image.IsOk());
    ExpectVariant(&summary, image, wxPoint(4, 4));
    EXPECT_EQ(summary.CountLines().front(), "Converted: 399");
    Save(image, "summary_window");
}

TEST_F(Screenshot, AudioSettingsDialog) {
    OpenFrame();
    kv::AudioSettings audio;
    audio.normalise = true;
    audio.mp3 = {Mp3Mode::Vbr, 128, 2};
    AudioSettingsDialog dialog(m_frame, audio, "/usr/share/sounds/sf2/FluidR3_GM.sf2");
    dialog.Show();
    const wxImage image = Shoot(&dialog);
    ASSERT_TRUE(image.IsOk());
    ExpectVariant(&dialog, image, wxPoint(4, 4));
    // Every control gets at least the room it asks for: no label is cut.
    for (wxWindow* control : std::initializer_list<wxWindow*>{
             dialog.ChooseSoundFontButton(), dialog.SampleRateChoice(), dialog.GainSpin(), dialog.NormaliseBox(),
             dialog.StemsBox(), dialog.ReverbBox(), dialog.ChorusBox(), dialog.Mp3ModeChoice(), dialog.QualitySpin(),
             dialog.DepthChoice()}) {
        // These checks do not stop the test, so one run names every control that is too small and
        // still saves the picture to look at.
        EXPECT_GE(control->GetSize().x, control->GetBestSize().x) << control->GetLabel();
        EXPECT_GE(control->GetSize().y, control->GetBestSize().y) << control->GetLabel();
    }
    Save(image, "audio_settings");
}

TEST_F(Screenshot, SoundFontStackDialog) {
    OpenFrame();
    // Two fonts in the list, so the picture shows a stack with an order to change.
    SoundFontStackDialog dialog(m_frame, {"/home/user/fonts/Piano.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2"});
    dialog.Show();
    const wxImage image = Shoot(&dialog);
    ASSERT_TRUE(image.IsOk());
    ExpectVariant(&dialog, image, wxPoint(4, 4));
    for (wxWindow* control : std::initializer_list<wxWindow*>{dialog.AddButton(), dialog.RemoveButton(), dialog.UpButton(),
                                                             dialog.DownButton()}) {
        // As in the audio settings, a button narrower or lower than its best size would have its
        // label cut, for example under a larger theme font.
        EXPECT_GE(control->GetSize().x, control->GetBestSize().x) << control->GetLabel();
        EXPECT_GE(control->GetSize().y, control->GetBestSize().y) << control->GetLabel();
    }
    Save(image, "soundfont_stack");
}

}  // namespace
}  // namespace frame_test
