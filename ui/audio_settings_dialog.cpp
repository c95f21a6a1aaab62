/*
 * Moves the sound settings between the settings store, a plain AudioSettings value and the
 * dialog's controls. AudioSettingsOf reads the store, the dialog's constructor fills the controls
 * from the value, Audio reads them back and StoreAudioSettings writes the result. The dialog
 * itself never touches the store, so dropping it after Cancel changes nothing. A newly picked
 * SoundFont is not part of AudioSettings and is kept separately as a path. The choice controls are
 * tied to their values by index alone, so filling and reading must use the same lists in the same
 * order.
 */
#include "ui/audio_settings_dialog.h"

#include <algorithm>
#include <cmath>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace kv {

namespace {

// Room between the controls, in pixels at the normal scale.
constexpr int kGap = 6;
// Serves both as the step of the gain control and as the grid to which Audio rounds a typed value:
// 0.52 / 0.05 = 10.4, rounded to 10, gives 0.5. A finer step would also need more than the two
// digits the control is set to show.
constexpr double kGainStep = 0.05;

wxString RateLabel(unsigned rate) { return wxString::Format("%u Hz", rate); }

// A rate missing from the table, for instance from an edited settings file, selects the second
// entry, so the table must keep at least two. The index is also the position in the choice
// control, which is filled from the same table.
int IndexOfRate(unsigned rate) {
    const auto& rates = kv::kAudioSampleRates;
    const auto at = std::find(rates.begin(), rates.end(), rate);
    return at == rates.end() ? 1 : int(at - rates.begin());
}

// Compares the names under which modes are stored, so a field that does not show in the name
// cannot stop a match.
bool SameMode(const Mp3Settings& a, const Mp3Settings& b) { return kv::Mp3ModeName(a) == kv::Mp3ModeName(b); }

// A label and its control, one row of the grid.
void AddRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label, wxWindow* control) {
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(control, 0, wxEXPAND);
}

}  // namespace

// Starts from the defaults of AudioSettings. A gain, MP3 mode or sample depth that cannot be
// understood leaves its default in place, while the sample rate and the encoder quality are taken
// as stored.
kv::AudioSettings AudioSettingsOf(const Settings& s) {
    kv::AudioSettings a;
    a.sampleRate = unsigned(s.Int(SettingId::SampleRate));
    double gain = kv::kDefaultGain;
    if (s.Text(SettingId::Gain).ToCDouble(&gain)) a.gain = gain;
    a.normalise = s.Bool(SettingId::Normalise);
    a.reverb = s.Bool(SettingId::Reverb);
    a.chorus = s.Bool(SettingId::Chorus);
    if (const auto mode = kv::Mp3ModeFromName(s.Text(SettingId::Mp3Mode).utf8_string())) a.mp3 = *mode;
    a.quality = s.Int(SettingId::EncoderQuality);
    if (const auto depth = kv::DepthFromBits(s.Int(SettingId::SampleDepth))) a.depth = *depth;
    return a;
}

// The inverse of AudioSettingsOf, so the two must change together. The gain is written in the C
// locale, with a point as decimal mark whatever the user's language, because ToCDouble expects
// that when reading it.
void StoreAudioSettings(Settings& s, const kv::AudioSettings& a) {
    s.Set(SettingId::SampleRate, int(a.sampleRate));
    s.Set(SettingId::Gain, wxString::FromCDouble(a.gain));
    s.Set(SettingId::Normalise, a.normalise);
    s.Set(SettingId::Reverb, a.reverb);
    s.Set(SettingId::Chorus, a.chorus);
    s.Set(SettingId::Mp3Mode, wxString::FromUTF8(kv::Mp3ModeName(a.mp3)));
    s.Set(SettingId::EncoderQuality, a.quality);
    s.Set(SettingId::SampleDepth, kv::DepthBits(a.depth));
}

// Both the constructor and Audio call this and match entries by index, so the order must be the
// same at each call. The entries fill all three fields: the CBR ones carry a fixed 4 where the VBR
// ones count 0 to 9, and the VBR ones a fixed 128 where the CBR ones hold their rate.
std::vector<Mp3Settings> Mp3ModesOffered() {
    std::vector<Mp3Settings> modes;
    for (const int kbps : kMp3CbrRates) modes.push_back({Mp3Mode::Cbr, kbps, 4});
    for (int q = 0; q <= 9; ++q) modes.push_back({Mp3Mode::Vbr, 128, q});
    return modes;
}

wxString AskForSoundFont(wxWindow* parent, const wxString& current) {
    wxString folder, name;
    // For "/data/fonts/a.sf2" the dialog opens in "/data/fonts" with "a.sf2" filled in. With no
    // current file both stay empty and the toolkit picks the folder.
    if (!current.empty()) {
        const wxFileName file(current);
        folder = file.GetPath();
        name = file.GetFullName();
    }
    wxFileDialog dialog(parent, "Choose SoundFont", folder, name, kSoundFontWildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.Centre(wxBOTH);
    if (dialog.ShowModal() != wxID_OK) return {};
    return dialog.GetPath();
}

AudioSettingsDialog::AudioSettingsDialog(wxWindow* parent, const kv::AudioSettings& audio,
                                         const wxString& soundFontInUse)
    : wxDialog(parent, wxID_ANY, kAudioSettingsTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    const int gap = FromDIP(kGap);

    // The SoundFont: shown in full in its tool tip, shortened in its middle when long.
    auto* fontBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "&SoundFont");
    // The fixed width and wxST_NO_AUTORESIZE keep a long path from stretching the dialog when
    // ShowSoundFont changes the label.
    m_soundFontText = new wxStaticText(fontBox->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition,
                                       wxSize(FromDIP(320), -1), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_chooseButton = new wxButton(fontBox->GetStaticBox(), wxID_ANY, "&Choose...");
    fontBox->Add(m_soundFontText, 1, wxALIGN_CENTER_VERTICAL | wxALL, gap / 2);
    fontBox->Add(m_chooseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, gap / 2);
    // Needs m_soundFontText, so it comes after the control is created.
    ShowSoundFont(soundFontInUse);
    m_chooseButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseSoundFont(); });

    // The sound: rate, level and effects.
    auto* soundBox = new wxStaticBoxSizer(wxVERTICAL, this, "Sound");
    wxWindow* sound = soundBox->GetStaticBox();
    auto* soundGrid = new wxFlexGridSizer(2, gap, 2 * gap);
    soundGrid->AddGrowableCol(1);
    wxArrayString rates;
    for (const unsigned rate : kv::kAudioSampleRates) rates.Add(RateLabel(rate));
    m_rate = new wxChoice(sound, wxID_ANY, wxDefaultPosition, wxDefaultSize, rates);
    m_rate->SetSelection(IndexOfRate(audio.sampleRate));
    AddRow(sound, soundGrid, "Sample &rate:", m_rate);
    m_gain = new wxSpinCtrlDouble(sound, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0.0,
                                  kv::kMaxGain, audio.gain, kGainStep);
    m_gain->SetDigits(2);
    AddRow(sound, soundGrid, "&Level (gain):", m_gain);
    soundBox->Add(soundGrid, 0, wxEXPAND | wxALL, gap / 2);
    m_normalise = new wxCheckBox(sound, wxID_ANY, "&Normalise to -1 dBFS peak");
    m_normalise->SetValue(audio.normalise);
    m_reverb = new wxCheckBox(sound, wxID_ANY, "Re&verb");
    m_reverb->SetValue(audio.reverb);
    m_chorus = new wxCheckBox(sound, wxID_ANY, "C&horus");
    m_chorus->SetValue(audio.chorus);
    auto* effects = new wxBoxSizer(wxHORIZONTAL);
    effects->Add(m_reverb, 0, wxRIGHT, 2 * gap);
    effects->Add(m_chorus);
    soundBox->Add(m_normalise, 0, wxALL, gap / 2);
    soundBox->Add(effects, 0, wxALL, gap / 2);

    // The encoders.
    auto* codecBox = new wxStaticBoxSizer(wxVERTICAL, this, "Encoding");
    wxWindow* codec = codecBox->GetStaticBox();
    auto* codecGrid = new wxFlexGridSizer(2, gap, 2 * gap);
    codecGrid->AddGrowableCol(1);
    wxArrayString modes;
    // Stays at 0, the first CBR mode, when the given mode is not among those offered.
    int selected = 0;
    const std::vector<Mp3Settings> offered = Mp3ModesOffered();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        modes.Add(wxString::FromUTF8(kv::Mp3ModeLabel(offered[i])));
        if (SameMode(offered[i], audio.mp3)) selected = int(i);
    }
    m_mp3 = new wxChoice(codec, wxID_ANY, wxDefaultPosition, wxDefaultSize, modes);
    m_mp3->SetSelection(selected);
    AddRow(codec, codecGrid, "&MP3 mode:", m_mp3);
    m_quality = new wxSpinCtrl(codec, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                               kv::kMaxEncoderQuality, audio.quality);
    AddRow(codec, codecGrid, "Vorbis/Opus &quality (0-10):", m_quality);
    wxArrayString depths;
    depths.Add("16-bit");
    depths.Add("24-bit");
    m_depth = new wxChoice(codec, wxID_ANY, wxDefaultPosition, wxDefaultSize, depths);
    // Index 1 is 24-bit, following the order of the two labels added above; Audio relies on the
    // same order.
    m_depth->SetSelection(audio.depth == PcmDepth::Bits24 ? 1 : 0);
    AddRow(codec, codecGrid, "WAV/FLAC &depth:", m_depth);
    codecBox->Add(codecGrid, 0, wxEXPAND | wxALL, gap / 2);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(fontBox, 0, wxEXPAND | wxALL, gap);
    column->Add(soundBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    column->Add(codecBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, gap);
    SetSizerAndFit(column);
    // The fitted size becomes the minimum, so the resizable border can only enlarge the dialog and
    // no control gets cut off. Centring comes last because it depends on the final size.
    SetMinSize(GetSize());
    CentreOnParent();
}

kv::AudioSettings AudioSettingsDialog::Audio() const {
    kv::AudioSettings a;
    const int rate = m_rate->GetSelection();
    // A choice without a selection returns -1; the default rate then stands instead of an index
    // outside the table. The MP3 mode below is guarded in the same way.
    if (rate >= 0 && std::size_t(rate) < kv::kAudioSampleRates.size()) a.sampleRate = kv::kAudioSampleRates[std::size_t(rate)];
    // Held to the steps the control shows, so that what is stored is what was seen.
    a.gain = std::clamp(std::round(m_gain->GetValue() / kGainStep) * kGainStep, 0.0, kv::kMaxGain);
    a.normalise = m_normalise->GetValue();
    a.reverb = m_reverb->GetValue();
    a.chorus = m_chorus->GetValue();
    const std::vector<Mp3Settings> offered = Mp3ModesOffered();
    const int mode = m_mp3->GetSelection();
    if (mode >= 0 && std::size_t(mode) < offered.size()) a.mp3 = offered[std::size_t(mode)];
    a.quality = std::clamp(m_quality->GetValue(), 0, kv::kMaxEncoderQuality);
    a.depth = m_depth->GetSelection() == 1 ? PcmDepth::Bits24 : PcmDepth::Bits16;
    return a;
}

void AudioSettingsDialog::OnChooseSoundFont() {
    // Before the first pick the path comes from the tool tip, not from the label, since the label
    // may hold "(none found)" where the tool tip is empty.
    const wxString current = m_chosenSoundFont.empty() ? m_soundFontText->GetToolTipText() : m_chosenSoundFont;
    const wxString chosen = AskForSoundFont(this, current);
    // An empty result means the user cancelled, so an earlier pick and the text on show both stay.
    if (chosen.empty()) return;
    m_chosenSoundFont = chosen;
    ShowSoundFont(chosen);
}

// The tool tip holds the plain path, even when empty, because OnChooseSoundFont reads it back as
// its starting point.
void AudioSettingsDialog::ShowSoundFont(const wxString& path) {
    m_soundFontText->SetLabel(path.empty() ? wxString("(none found)") : path);
    m_soundFontText->SetToolTip(path);
}

}  // namespace kv
