#pragma once
// "Audio Settings...": how the sound formats sound and are encoded. The dialog edits a copy;
// its owner takes the values when it ends with OK.
#include <vector>

#include <wx/dialog.h>
#include <wx/string.h>

#include "audio/audio_settings.h"
#include "settings/settings_store.h"

class wxButton;
class wxCheckBox;
class wxListBox;
class wxChoice;
class wxSpinCtrl;
class wxSpinCtrlDouble;
class wxStaticText;

namespace kv {

// The sound settings the window keeps, as the renderer takes them, and back.
kv::AudioSettings AudioSettingsOf(const Settings& settings);
void StoreAudioSettings(Settings& settings, const kv::AudioSettings& audio);

inline constexpr const char* kAudioSettingsTitle = "Audio Settings";

class AudioSettingsDialog : public wxDialog {
public:
    // soundFontInUse: the SoundFont the renders use now (shown; empty when none is found);
    // stackInUse: the whole stack, when it is more than that one.
    AudioSettingsDialog(wxWindow* parent, const kv::AudioSettings& audio, const wxString& soundFontInUse,
                        const std::vector<wxString>& stackInUse = {});

    kv::AudioSettings Audio() const;
    // The SoundFont picked with "Choose...", empty when none was picked.
    const wxString& ChosenSoundFont() const { return m_chosenSoundFont; }
    // The stack as edited, the first with priority (empty: the default search), and whether it
    // was changed at all.
    const std::vector<wxString>& ChosenSoundFonts() const { return m_fonts; }
    bool SoundFontsChanged() const { return m_fontsChanged; }

    wxStaticText* SoundFontText() const { return m_soundFontText; }
    wxButton* ChooseSoundFontButton() const { return m_chooseButton; }
    // Opens the stack of SoundFonts (SoundFontStackDialog).
    wxButton* StackSoundFontsButton() const { return m_stackButton; }
    wxChoice* SampleRateChoice() const { return m_rate; }
    wxChoice* Mp3ModeChoice() const { return m_mp3; }
    wxSpinCtrl* QualitySpin() const { return m_quality; }
    wxChoice* DepthChoice() const { return m_depth; }
    wxSpinCtrlDouble* GainSpin() const { return m_gain; }
    wxCheckBox* NormaliseBox() const { return m_normalise; }
    wxCheckBox* StemsBox() const { return m_stems; }  // one file per instrument
    // Off, or a loudness target in LUFS (LoudnessTargets); normalising is off while one is chosen.
    wxChoice* LoudnessChoice() const { return m_loudness; }
    wxCheckBox* ReverbBox() const { return m_reverb; }
    wxCheckBox* ChorusBox() const { return m_chorus; }
    // Room, Hall, Large hall, Custom: the reverb's values while it is on.
    wxChoice* ReverbPresetChoice() const { return m_reverbPreset; }
    // Room size, damping, width, level; editable for Custom only.
    wxSpinCtrlDouble* ReverbValueSpin(int i) const { return m_reverbValue[i]; }
    wxChoice* ChorusPresetChoice() const { return m_chorusPreset; }  // Light, Standard
    wxChoice* InterpolationChoice() const { return m_interpolation; }
    wxSpinCtrl* PolyphonySpin() const { return m_polyphony; }

private:
    void OnChooseSoundFont();
    void OnStackSoundFonts();
    // Normalising and a loudness target exclude each other.
    void ShowLoudness();
    void ShowSoundFont(const wxString& path);
    // Shows a preset's values, or lets the user's own be edited.
    void ShowReverbPreset();

    wxStaticText* m_soundFontText = nullptr;
    wxButton* m_chooseButton = nullptr;
    wxChoice* m_rate = nullptr;
    wxChoice* m_mp3 = nullptr;
    wxSpinCtrl* m_quality = nullptr;
    wxChoice* m_depth = nullptr;
    wxSpinCtrlDouble* m_gain = nullptr;
    wxCheckBox* m_normalise = nullptr;
    wxCheckBox* m_stems = nullptr;
    wxChoice* m_loudness = nullptr;
    std::vector<int> m_loudnessTargets;  // what each of m_loudness's items stands for; 0: off
    wxCheckBox* m_reverb = nullptr;
    wxCheckBox* m_chorus = nullptr;
    wxChoice* m_reverbPreset = nullptr;
    wxSpinCtrlDouble* m_reverbValue[4] = {};
    wxChoice* m_chorusPreset = nullptr;
    wxChoice* m_interpolation = nullptr;
    wxSpinCtrl* m_polyphony = nullptr;
    kv::ReverbValues m_customReverb;  // kept while a preset is shown
    bool m_showingCustom = false;
    wxString m_chosenSoundFont;
    wxButton* m_stackButton = nullptr;
    std::vector<wxString> m_fonts;
    bool m_fontsChanged = false;
};

inline constexpr const char* kSoundFontStackTitle = "SoundFonts";

// "Stack...": the SoundFonts stacked for every render, the first with priority. "Add..." puts
// a font last; the other buttons act on the selected one.
class SoundFontStackDialog : public wxDialog {
public:
    SoundFontStackDialog(wxWindow* parent, std::vector<wxString> fonts);
    const std::vector<wxString>& Fonts() const { return m_fonts; }

    wxListBox* List() const { return m_list; }
    wxButton* AddButton() const { return m_add; }
    wxButton* RemoveButton() const { return m_remove; }
    wxButton* UpButton() const { return m_up; }
    wxButton* DownButton() const { return m_down; }

private:
    void OnAdd();
    // Moves the selected font by step (-1 up, +1 down); 0 removes it.
    void OnMove(int step);
    // Shows the fonts with selected chosen, and the buttons that can act.
    void ShowFonts(int selected);

    std::vector<wxString> m_fonts;
    wxListBox* m_list = nullptr;
    wxButton* m_add = nullptr;
    wxButton* m_remove = nullptr;
    wxButton* m_up = nullptr;
    wxButton* m_down = nullptr;
};

// The first font of a stack, and how many more are stacked below it.
wxString StackLabel(const std::vector<wxString>& fonts);

// The MP3 modes in the order the dialog offers them: CBR 128 to 320, then VBR 0 to 9.
std::vector<Mp3Settings> Mp3ModesOffered();

inline constexpr const char* kSoundFontWildcard = "SoundFont files (*.sf2;*.sf3)|*.sf2;*.sf3;*.SF2;*.SF3";
// The files offered: kSoundFontWildcard, and DLS where the synthesiser reads it.
wxString SoundFontWildcard();
// Asks for a SoundFont file, starting at current; empty when the user cancels.
wxString AskForSoundFont(wxWindow* parent, const wxString& current);

}  // namespace kv
