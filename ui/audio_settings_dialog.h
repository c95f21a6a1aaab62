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
    // soundFontInUse: the SoundFont the renders use now (shown; empty when none is found).
    AudioSettingsDialog(wxWindow* parent, const kv::AudioSettings& audio, const wxString& soundFontInUse);

    kv::AudioSettings Audio() const;
    // The SoundFont picked with "Choose...", empty when none was picked.
    const wxString& ChosenSoundFont() const { return m_chosenSoundFont; }

    wxStaticText* SoundFontText() const { return m_soundFontText; }
    wxButton* ChooseSoundFontButton() const { return m_chooseButton; }
    wxChoice* SampleRateChoice() const { return m_rate; }
    wxChoice* Mp3ModeChoice() const { return m_mp3; }
    wxSpinCtrl* QualitySpin() const { return m_quality; }
    wxChoice* DepthChoice() const { return m_depth; }
    wxSpinCtrlDouble* GainSpin() const { return m_gain; }
    wxCheckBox* NormaliseBox() const { return m_normalise; }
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
};

// The MP3 modes in the order the dialog offers them: CBR 128 to 320, then VBR 0 to 9.
std::vector<Mp3Settings> Mp3ModesOffered();

inline constexpr const char* kSoundFontWildcard = "SoundFont files (*.sf2;*.sf3)|*.sf2;*.sf3;*.SF2;*.SF3";
// Asks for a SoundFont file, starting at current; empty when the user cancels.
wxString AskForSoundFont(wxWindow* parent, const wxString& current);

}  // namespace kv
