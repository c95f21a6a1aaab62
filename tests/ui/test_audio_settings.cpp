// The sound formats in the Output Format choice and the "Audio Settings..." dialog: what it
// shows, what it stores, and what the next run makes of it.
#include <wx/listbox.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <cstdio>

#include "audio/midi_render.h"
#include "ui/audio_settings_dialog.h"
#include "ui/dialog_answers.h"
#include "ui/frame_fixture.h"
#include "ui/gtk_chooser.h"

using namespace kv;

namespace frame_test {
namespace {

// Standard output of a shell command.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// What the dialog's controls show, in the settings' own terms.
struct Shown {
    unsigned rate;
    double gain;
    bool normalise, reverb, chorus;
    std::string mp3;
    int quality;
    int bits;
};

Shown Read(AudioSettingsDialog& d) {
    const kv::AudioSettings a = d.Audio();
    return {a.sampleRate, a.gain, a.normalise, a.reverb, a.chorus, kv::Mp3ModeName(a.mp3), a.quality, kv::DepthBits(a.depth)};
}

void Set(wxSpinCtrlDouble* spin, double value) { spin->SetValue(value); }

class AudioSettingsTest : public SynthFrameTest {
protected:
    void SetUp() override {
        SynthFrameTest::SetUp();
        m_out = m_home.root() / "out";
        fs::create_directories(m_out);
    }
    std::vector<std::string> OutputNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_out)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Opens the dialog from the File menu and hands it to act, which answers it.
    void WithDialog(std::function<int(AudioSettingsDialog&)> act) {
        DialogAnswers answers;
        answers.Expect([act](wxDialog* dialog) {
            auto* audio = dynamic_cast<AudioSettingsDialog*>(dialog);
            EXPECT_NE(audio, nullptr);
            return audio ? act(*audio) : int(wxID_CANCEL);
        });
        Menu(ID_AUDIO_SETTINGS);
        ASSERT_EQ(answers.shown().size(), 1u);
        EXPECT_EQ(answers.shown()[0].caption, kAudioSettingsTitle);
    }
    void ConvertAll() {
        DialogAnswers answers;
        SummarySeen summary;
        answers.Expect(ReadSummary(summary));
        Menu(wxID_SAVE);
    }

    fs::path m_out;
};

TEST_F(AudioSettingsTest, EveryNewFormatIsOfferedAndRendersItsFile) {
    WriteSettings("SaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    ListSongs(1, 0);
    const struct {
        int index;
        const char* name;
        const char* file;
    } formats[] = {{kProcessWav, "WAV", "song0.wav"},
                   {kProcessFlac, "FLAC", "song0.flac"},
                   {kProcessOgg, "Ogg Vorbis", "song0.ogg"},
                   {kProcessOpus, "Opus", "song0.opus"}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        {
            DialogAnswers none;  // no question: the synthesiser is there
            ChooseFormat(f.index);
        }
        EXPECT_EQ(m_frame->ProcessType(), f.index);
        EXPECT_EQ(m_frame->FormatChoice()->GetValue(), f.name);
        ConvertAll();
        EXPECT_EQ(OutputNames(), std::vector<std::string>{f.file});
        fs::remove(m_out / f.file);
    }
    CloseFrame();
    EXPECT_NE(SavedSettings().find("\nProcessType=7\n"), std::string::npos);
}

TEST_F(AudioSettingsTest, AStoredNewFormatIsShownAndWithoutTheSynthesiserFallsBack) {
    WriteSettings("ProcessType=5\n");
    OpenFrame();
    EXPECT_EQ(m_frame->FormatChoice()->GetValue(), "FLAC");
    CloseFrame();
    // Without a SoundFont a sound format cannot be chosen: it says why and stays.
    UseSoundFonts({});
    SetTestAppFlags(true, false);
    WriteSettings("ProcessType=6\n");
    OpenFrame();
    EXPECT_EQ(m_frame->ProcessType(), kProcessMidi1);
    DialogAnswers answers;
    answers.Expect(wxID_OK);
    ChooseFormat(kProcessOpus);
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_NE(answers.shown()[0].message.find("SoundFont"), std::string::npos) << answers.shown()[0].message;
    EXPECT_EQ(m_frame->ProcessType(), kProcessMidi1);
}

// The dialog shows what is stored, keeps what OK takes, and the next start shows it again.
// The sound presets: the reverb's preset shows its values and only Custom lets them be edited,
// the user's own values survive a look at a preset; chorus, interpolation, polyphony and float
// output are stored under their own keys and read back.
TEST_F(AudioSettingsTest, SoundPresetsShowTheirValuesAndAreStoredAndReadBack) {
    WriteSettings("Reverb=1\nReverbRoomSize=0.7\nReverbDamping=0.1\nReverbWidth=20\nReverbLevel=0.3\n"
                  "ChorusPreset=light\nInterpolation=7th\nPolyphony=300\nSampleDepth=32\n");
    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        EXPECT_EQ(d.ReverbPresetChoice()->GetStringSelection(), "Custom");
        EXPECT_NEAR(d.ReverbValueSpin(0)->GetValue(), 0.7, 1e-9);
        EXPECT_NEAR(d.ReverbValueSpin(2)->GetValue(), 20, 1e-9);
        EXPECT_TRUE(d.ReverbValueSpin(1)->IsEnabled());
        EXPECT_EQ(d.ChorusPresetChoice()->GetStringSelection(), "Light");
        EXPECT_EQ(d.InterpolationChoice()->GetStringSelection(), "7th order");
        EXPECT_EQ(d.PolyphonySpin()->GetValue(), 300);
        EXPECT_EQ(d.Audio().depth, kv::PcmDepth::Float32);
        // A preset shows its own values, fixed; back on Custom the user's are there again.
        d.ReverbPresetChoice()->SetStringSelection("Large hall");
        wxCommandEvent pick(wxEVT_CHOICE, d.ReverbPresetChoice()->GetId());
        d.ReverbPresetChoice()->GetEventHandler()->ProcessEvent(pick);
        EXPECT_NEAR(d.ReverbValueSpin(0)->GetValue(), 0.9, 1e-9);
        EXPECT_FALSE(d.ReverbValueSpin(0)->IsEnabled());
        EXPECT_EQ(d.Audio().reverbValues, kv::ReverbPresetValues(kv::ReverbPreset::LargeHall));
        d.ReverbPresetChoice()->SetStringSelection("Custom");
        d.ReverbPresetChoice()->GetEventHandler()->ProcessEvent(pick);
        EXPECT_NEAR(d.ReverbValueSpin(0)->GetValue(), 0.7, 1e-9);
        EXPECT_EQ(d.Audio().reverbValues, (kv::ReverbValues{0.7, 0.1, 20, 0.3}));
        d.ReverbPresetChoice()->SetStringSelection("Hall");
        d.ChorusPresetChoice()->SetStringSelection("Standard");
        d.InterpolationChoice()->SetStringSelection("Linear");
        d.PolyphonySpin()->SetValue(4096);
        d.DepthChoice()->SetSelection(0);
        return int(wxID_OK);
    });
    CloseFrame();
    const std::string saved = SavedSettings();
    for (const char* line : {"\nReverbRoomSize=0.6\n", "\nReverbDamping=0.4\n", "\nReverbWidth=0.8\n",
                             "\nReverbLevel=0.7\n", "\nChorusPreset=standard\n", "\nInterpolation=linear\n",
                             "\nPolyphony=4096\n", "\nSampleDepth=16\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        EXPECT_EQ(d.ReverbPresetChoice()->GetStringSelection(), "Hall");
        EXPECT_EQ(d.InterpolationChoice()->GetStringSelection(), "Linear");
        return int(wxID_CANCEL);
    });
    CloseFrame();
}

TEST_F(AudioSettingsTest, TheDialogShowsStoresAndReadsBackEverySetting) {
    WriteSettings("SampleRate=48000\nGain=0.35\nNormalisePeak=0\nReverb=1\nChorus=0\nMp3Mode=cbr256\n"
                  "VorbisOpusQuality=3\nSampleDepth=16\n");
    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        const Shown s = Read(d);
        EXPECT_EQ(s.rate, 48000u);
        EXPECT_NEAR(s.gain, 0.35, 1e-9);
        EXPECT_FALSE(s.normalise);
        EXPECT_TRUE(s.reverb);
        EXPECT_FALSE(s.chorus);
        EXPECT_EQ(s.mp3, "cbr256");
        EXPECT_EQ(s.quality, 3);
        EXPECT_EQ(s.bits, 16);
        EXPECT_EQ(d.SampleRateChoice()->GetStringSelection(), "48000 Hz");
        EXPECT_EQ(d.Mp3ModeChoice()->GetStringSelection(), "CBR 256 kbit/s");
        EXPECT_EQ(d.NormaliseBox()->GetLabel(), "&Normalise to -1 dBFS peak");
        EXPECT_EQ(d.SoundFontText()->GetLabel(), kSmallSoundFont);
        // Every choice the dialog offers.
        EXPECT_EQ(d.SampleRateChoice()->GetCount(), 4u);
        EXPECT_EQ(d.Mp3ModeChoice()->GetCount(), 14u);
        EXPECT_EQ(d.DepthChoice()->GetCount(), 3u);
        EXPECT_EQ(d.QualitySpin()->GetMax(), 10);

        d.SampleRateChoice()->SetSelection(3);
        Set(d.GainSpin(), 1.5);
        d.NormaliseBox()->SetValue(true);
        d.ReverbBox()->SetValue(false);
        d.ChorusBox()->SetValue(true);
        d.Mp3ModeChoice()->SetStringSelection("VBR quality 2");
        d.QualitySpin()->SetValue(9);
        d.DepthChoice()->SetSelection(1);
        return int(wxID_OK);
    });
    CloseFrame();
    const std::string saved = SavedSettings();
    for (const char* line : {"\nSampleRate=96000\n", "\nGain=1.5\n", "\nNormalisePeak=1\n", "\nReverb=0\n",
                             "\nChorus=1\n", "\nMp3Mode=v2\n", "\nVorbisOpusQuality=9\n", "\nSampleDepth=24\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;

    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        const Shown s = Read(d);
        EXPECT_EQ(s.rate, 96000u);
        EXPECT_NEAR(s.gain, 1.5, 1e-9);
        EXPECT_TRUE(s.normalise);
        EXPECT_FALSE(s.reverb);
        EXPECT_TRUE(s.chorus);
        EXPECT_EQ(s.mp3, "v2");
        EXPECT_EQ(s.quality, 9);
        EXPECT_EQ(s.bits, 24);
        // Cancel keeps everything as it was.
        d.SampleRateChoice()->SetSelection(0);
        d.ReverbBox()->SetValue(true);
        return int(wxID_CANCEL);
    });
    CloseFrame();
    EXPECT_NE(SavedSettings().find("\nSampleRate=96000\n"), std::string::npos);
    EXPECT_NE(SavedSettings().find("\nReverb=0\n"), std::string::npos);
}

// The next run renders with what the dialog took: a 24-bit WAV file at 22050 Hz whose peak
// is at -1 dBFS.
TEST_F(AudioSettingsTest, TheRunRendersWithTheSettings) {
    if (Shell("command -v soxi").empty()) GTEST_SKIP() << "sox not installed";
    WriteSettings("ProcessType=4\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        d.SampleRateChoice()->SetStringSelection("22050 Hz");
        d.DepthChoice()->SetStringSelection("24-bit");
        d.NormaliseBox()->SetValue(true);
        return int(wxID_OK);
    });
    ListSongs(1, 0);
    ConvertAll();
    ASSERT_EQ(OutputNames(), std::vector<std::string>{"song0.wav"});
    const fs::path wav = m_out / "song0.wav";
    EXPECT_EQ(Shell("soxi -r " + Quoted(wav)), "22050\n");
    EXPECT_EQ(Shell("soxi -b " + Quoted(wav)), "24\n");
    const std::string stats = Shell("sox " + Quoted(wav) + " -n stat 2>&1");
    const auto at = stats.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stats;
    EXPECT_NEAR(std::stod(stats.substr(at + 18)), 0.891, 0.011);
}

// "One file per instrument" is kept, and the run writes the stems in a folder named after the
// song beside the mix.
TEST_F(AudioSettingsTest, OneFilePerInstrumentWritesStemsBesideTheMix) {
    WriteSettings("ProcessType=4\nSaveFolder=" + m_out.string() + "\n");
    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        EXPECT_EQ(d.StemsBox()->GetLabelText(), "One file per instrument");
        EXPECT_FALSE(d.StemsBox()->GetValue());
        d.StemsBox()->SetValue(true);
        return int(wxID_OK);
    });
    ListSongs(1, 0);
    ConvertAll();
    ASSERT_EQ(OutputNames(), (std::vector<std::string>{"song0", "song0.wav"}));
    std::vector<std::string> stems;
    for (const auto& e : fs::directory_iterator(m_out / "song0")) stems.push_back(e.path().filename().string());
    ASSERT_FALSE(stems.empty());
    for (const auto& name : stems) EXPECT_EQ(name.rfind("song0 - ", 0), 0u) << name;
    CloseFrame();
    EXPECT_NE(SavedSettings().find("\nOneFilePerInstrument=1\n"), std::string::npos);
}

// The loudness choice beside normalise: a stored target of its own shows among the usual ones,
// a chosen one turns normalising off, and the next run renders at it (ffmpeg measures).
TEST_F(AudioSettingsTest, TheLoudnessChoiceTakesThePlaceOfNormalising) {
    WriteSettings("ProcessType=4\nSaveFolder=" + m_out.string() + "\nNormalisePeak=1\nLoudnessTarget=-30\n");
    OpenFrame();
    WithDialog([](AudioSettingsDialog& d) {
        EXPECT_EQ(d.LoudnessChoice()->GetStringSelection(), "-30 LUFS");
        EXPECT_FALSE(d.NormaliseBox()->IsEnabled());
        EXPECT_EQ(d.LoudnessChoice()->GetString(0), "Off");
        d.LoudnessChoice()->SetStringSelection("Off");
        wxCommandEvent chose(wxEVT_CHOICE, d.LoudnessChoice()->GetId());
        d.LoudnessChoice()->GetEventHandler()->ProcessEvent(chose);
        EXPECT_TRUE(d.NormaliseBox()->IsEnabled());
        d.LoudnessChoice()->SetStringSelection("-20 LUFS");
        d.LoudnessChoice()->GetEventHandler()->ProcessEvent(chose);
        EXPECT_FALSE(d.NormaliseBox()->IsEnabled());
        EXPECT_EQ(d.Audio().loudness, -20.0);
        EXPECT_FALSE(d.Audio().normalise);
        return int(wxID_OK);
    });
    ListSongs(1, 0);
    ConvertAll();
    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("\nLoudnessTarget=-20\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nNormalisePeak=0\n"), std::string::npos) << saved;
    ASSERT_EQ(OutputNames(), std::vector<std::string>{"song0.wav"});
    if (Shell("command -v ffmpeg").empty()) GTEST_SKIP() << "ffmpeg not installed";
    const std::string measured =
        Shell("ffmpeg -hide_banner -nostats -i " + Quoted(m_out / "song0.wav") + " -af ebur128 -f null - 2>&1");
    const auto at = measured.rfind("I:");
    ASSERT_NE(at, std::string::npos) << measured;
    EXPECT_NEAR(std::stod(measured.substr(at + 2)), -20.0, 0.5) << measured.substr(at);
}

// The SoundFont is chosen in the dialog (the File menu keeps its shortcut): a usable one is
// taken when OK is pressed, one that is no SoundFont is refused with the reason.
TEST_F(AudioSettingsTest, TheDialogChoosesTheSoundFont) {
    const fs::path fonts = m_home.root() / "fonts";
    fs::create_directories(fonts);
    fs::create_symlink(kSmallSoundFont, fonts / "small.sf2");
    WriteBytes(fonts / "broken.sf2", midi_builder::bytesOf("not a SoundFont"));
    OpenFrame();
    // One script for the dialog, the file chooser it opens and what comes after.
    auto choose = [this](const fs::path& file, bool refused) {
        DialogAnswers answers;
        answers.Expect([file](wxDialog* dialog) {
            auto* d = dynamic_cast<AudioSettingsDialog*>(dialog);
            if (!d) return int(wxID_CANCEL);
            wxCommandEvent press(wxEVT_BUTTON, d->ChooseSoundFontButton()->GetId());
            press.SetEventObject(d->ChooseSoundFontButton());
            d->ChooseSoundFontButton()->GetEventHandler()->ProcessEvent(press);
            EXPECT_EQ(d->ChosenSoundFont().utf8_string(), file.string());
            EXPECT_EQ(d->SoundFontText()->GetLabel().utf8_string(), file.string());
            return int(wxID_OK);
        });
        answers.Expect(GtkChooserScript::ChooseFile(file.string()));
        if (refused) answers.Expect(wxID_OK);  // "Korvanto cannot use this file as a SoundFont"
        Menu(ID_AUDIO_SETTINGS);
        ASSERT_EQ(answers.shown().size(), refused ? 3u : 2u);
        if (refused) {
            EXPECT_NE(answers.shown()[2].message.find("broken.sf2"), std::string::npos);
        }
    };
    choose(fonts / "broken.sf2", true);
    EXPECT_EQ(m_frame->SoundFont(), "");
    EXPECT_EQ(Render().SoundFontPath(), kSmallSoundFont);

    choose(fonts / "small.sf2", false);
    EXPECT_EQ(m_frame->SoundFont().utf8_string(), (fonts / "small.sf2").string());
    EXPECT_EQ(Render().SoundFontPath(), (fonts / "small.sf2").string());
    EXPECT_TRUE(s_converter->SynthesizerReady());
    CloseFrame();
    EXPECT_NE(SavedSettings().find("SoundFont=" + (fonts / "small.sf2").string() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace frame_test

namespace frame_test {
namespace {

void Press(wxButton* button) {
    wxCommandEvent press(wxEVT_BUTTON, button->GetId());
    press.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(press);
}

// "Stack...": fonts added go last, the selected one moves up; OK makes the list the stack of
// every render (the first with priority) and of both settings keys, and the dialog shows it
// when opened again. Removing every font goes back to the default search.
TEST_F(AudioSettingsTest, TheDialogStacksSoundFontsInTheirOrder) {
    const fs::path fonts = m_home.root() / "fonts";
    fs::create_directories(fonts);
    fs::create_symlink(kSmallSoundFont, fonts / "small.sf2");
    fs::create_symlink(kSmallSoundFont, fonts / "second.sf2");
    const std::string small = (fonts / "small.sf2").string(), second = (fonts / "second.sf2").string();
    OpenFrame();
    {
        DialogAnswers answers;
        answers.Expect([&](wxDialog* dialog) {
            auto* d = dynamic_cast<AudioSettingsDialog*>(dialog);
            if (!d) return int(wxID_CANCEL);
            Press(d->StackSoundFontsButton());
            EXPECT_EQ(d->SoundFontText()->GetLabel().utf8_string(), second + " (+1 stacked)");
            EXPECT_EQ(d->SoundFontText()->GetToolTipText().utf8_string(), second + " (+1 stacked)");
            return int(wxID_OK);
        });
        answers.Expect([&](wxDialog* dialog) {
            auto* s = dynamic_cast<SoundFontStackDialog*>(dialog);
            if (!s) return int(wxID_CANCEL);
            EXPECT_EQ(s->GetTitle(), kSoundFontStackTitle);
            // The stack in use: the default font alone.
            EXPECT_EQ(s->List()->GetCount(), 1u);
            EXPECT_EQ(s->List()->GetString(0).utf8_string(), kSmallSoundFont);
            Press(s->RemoveButton());
            EXPECT_EQ(s->List()->GetCount(), 0u);
            EXPECT_FALSE(s->RemoveButton()->IsEnabled());
            Press(s->AddButton());
            Press(s->AddButton());
            EXPECT_EQ(s->List()->GetSelection(), 1);
            EXPECT_FALSE(s->DownButton()->IsEnabled());
            Press(s->UpButton());
            EXPECT_EQ(s->List()->GetSelection(), 0);
            EXPECT_FALSE(s->UpButton()->IsEnabled());
            EXPECT_EQ(s->Fonts(), (std::vector<wxString>{wxString::FromUTF8(second), wxString::FromUTF8(small)}));
            return int(wxID_OK);
        });
        answers.Expect(GtkChooserScript::ChooseFile(small));
        answers.Expect(GtkChooserScript::ChooseFile(second));
        Menu(ID_AUDIO_SETTINGS);
        EXPECT_EQ(answers.shown().size(), 4u);
    }
    EXPECT_EQ(Render().SoundFontPaths(), (std::vector<std::string>{second, small}));
    EXPECT_TRUE(s_converter->SynthesizerReady());
    EXPECT_EQ(m_frame->SoundFont().utf8_string(), second);
    // Opened again, it shows the stack.
    WithDialog([&](AudioSettingsDialog& d) {
        EXPECT_EQ(d.SoundFontText()->GetLabel().utf8_string(), second + " (+1 stacked)");
        EXPECT_FALSE(d.SoundFontsChanged());
        return int(wxID_CANCEL);
    });
    CloseFrame();
    const std::string saved = SavedSettings();
    EXPECT_NE(saved.find("\nSoundFont=" + second + "\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nSoundFonts=" + second + "\\n" + small + "\n"), std::string::npos) << saved;
    std::vector<std::string> stored;
    for (const wxString& f : ReadStoredSoundFonts()) stored.push_back(f.utf8_string());
    EXPECT_EQ(stored, (std::vector<std::string>{second, small}));
}

}  // namespace
}  // namespace frame_test
