/*
 * Carries the audio settings between the settings store, the AudioSettings value and the controls
 * of a dialog. AudioSettingsOf reads the store and StoreAudioSettings writes it; the dialog's
 * constructor fills the controls from such a value, and Audio() builds a new one from them. A
 * choice control yields only an index, so each is paired with a list in the same order, and both
 * directions depend on that order. The SoundFonts travel apart from these values, in m_fonts,
 * changed either by picking one file or through SoundFontStackDialog, which edits a copy of its
 * own.
 */
#include "ui/audio_settings_dialog.h"

#include "audio/soundfont.h"

#include <algorithm>
#include <cmath>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace kv {

namespace {

// Room between the controls, in pixels at the normal scale.
constexpr int kGap = 6;
// Used both as the step of the gain control and for the rounding in Audio(), so that a value
// reached with the arrows is kept as it is.
constexpr double kGainStep = 0.05;

wxString RateLabel(unsigned rate) { return wxString::Format("%u Hz", rate); }

// A rate outside the list selects index 1, the second entry, so that the control still shows a
// rate.
int IndexOfRate(unsigned rate) {
    const auto& rates = kv::kAudioSampleRates;
    const auto at = std::find(rates.begin(), rates.end(), rate);
    return at == rates.end() ? 1 : int(at - rates.begin());
}

// The reverb presets the dialog offers beside its switch, in order, then Custom.
constexpr kv::ReverbPreset kReverbOffered[] = {kv::ReverbPreset::Room, kv::ReverbPreset::Hall,
                                                kv::ReverbPreset::LargeHall, kv::ReverbPreset::Custom};
// A selection index is used directly as an index into these lists, so their order must match the
// labels that the constructor adds. A new entry needs its label at the same place.
constexpr kv::ChorusPreset kChorusOffered[] = {kv::ChorusPreset::Light, kv::ChorusPreset::Standard};
constexpr kv::Interpolation kInterpolationOffered[] = {kv::Interpolation::Linear, kv::Interpolation::FourthOrder,
                                                       kv::Interpolation::SeventhOrder};
constexpr kv::PcmDepth kDepthOffered[] = {kv::PcmDepth::Bits16, kv::PcmDepth::Bits24, kv::PcmDepth::Float32};

// Turns a value into the index to select. The fallback is itself an index, used when the value is
// not offered.
template <typename T, std::size_t N>
int IndexIn(const T (&list)[N], T value, int fallback) {
    for (std::size_t i = 0; i < N; ++i)
        if (list[i] == value) return int(i);
    return fallback;
}

// The reverse of IndexIn. A choice with nothing selected reports wxNOT_FOUND, which is -1, and
// gets the fallback, as does an index past the end.
template <typename T, std::size_t N>
T AtIndex(const T (&list)[N], int index, T fallback) {
    return index >= 0 && std::size_t(index) < N ? list[std::size_t(index)] : fallback;
}

// ToCDouble expects a decimal point whatever the user's locale, matching the FromCDouble that
// StoreAudioSettings writes with. Text that is not wholly a number, such as "0.5x", gives the
// fallback.
double StoredDecimal(const Settings& s, SettingId id, double fallback) {
    double value = fallback;
    return s.Text(id).ToCDouble(&value) ? value : fallback;
}

// Two modes count as the same when their names agree, whatever their other fields hold. The name
// is also the form in which the mode is stored.
bool SameMode(const Mp3Settings& a, const Mp3Settings& b) { return kv::Mp3ModeName(a) == kv::Mp3ModeName(b); }

// A label and its control, one row of the grid.
void AddRow(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label, wxWindow* control) {
    // The label and the control fill exactly one row of a two-column grid; a single cell added
    // here would shift the rows after it.
    grid->Add(new wxStaticText(parent, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(control, 0, wxEXPAND);
}

}  // namespace

// Starts from the defaults of AudioSettings. Fields whose stored form may be unreadable, such as
// the gain, the MP3 mode or the depth, are replaced only when it can be read, so an unknown name
// keeps the default.
kv::AudioSettings AudioSettingsOf(const Settings& s) {
    kv::AudioSettings a;
    a.sampleRate = unsigned(s.Int(SettingId::SampleRate));
    double gain = kv::kDefaultGain;
    if (s.Text(SettingId::Gain).ToCDouble(&gain)) a.gain = gain;
    a.normalise = s.Bool(SettingId::Normalise);
    // The store has no way to hold an absent number, so kStoredLoudnessOff stands for no target
    // and leaves the optional empty.
    if (const int lufs = s.Int(SettingId::LoudnessTarget); lufs != kStoredLoudnessOff) a.loudness = lufs;
    a.reverb = s.Bool(SettingId::Reverb);
    a.chorus = s.Bool(SettingId::Chorus);
    if (const auto mode = kv::Mp3ModeFromName(s.Text(SettingId::Mp3Mode).utf8_string())) a.mp3 = *mode;
    a.quality = s.Int(SettingId::EncoderQuality);
    if (const auto depth = kv::DepthFromBits(s.Int(SettingId::SampleDepth))) a.depth = *depth;
    // Each value passes its own default as the fallback, so one bad entry does not disturb the
    // other three.
    a.reverbValues.roomSize = StoredDecimal(s, SettingId::ReverbRoomSize, a.reverbValues.roomSize);
    a.reverbValues.damping = StoredDecimal(s, SettingId::ReverbDamping, a.reverbValues.damping);
    a.reverbValues.width = StoredDecimal(s, SettingId::ReverbWidth, a.reverbValues.width);
    a.reverbValues.level = StoredDecimal(s, SettingId::ReverbLevel, a.reverbValues.level);
    if (const auto chorus = kv::ChorusPresetFromName(s.Text(SettingId::ChorusPreset).utf8_string());
        chorus && *chorus != kv::ChorusPreset::Off)
        a.chorusValues = kv::ChorusPresetValues(*chorus);
    if (const auto method = kv::InterpolationFromName(s.Text(SettingId::Interpolation).utf8_string()))
        a.interpolation = *method;
    a.polyphony = s.Int(SettingId::Polyphony);
    // The window writes the stems beside the mix, so that the song's usual result is always made.
    a.stems = s.Bool(SettingId::Stems) ? kv::StemMode::StemsAndMix : kv::StemMode::Off;
    return a;
}

// The counterpart of AudioSettingsOf: what is written here must be in the form that function
// reads, so a change to one needs the same change in the other.
void StoreAudioSettings(Settings& s, const kv::AudioSettings& a) {
    s.Set(SettingId::SampleRate, int(a.sampleRate));
    s.Set(SettingId::Gain, wxString::FromCDouble(a.gain));
    s.Set(SettingId::Normalise, a.normalise);
    // Only a switch is stored, so a mode other than Off comes back from AudioSettingsOf as
    // StemsAndMix.
    s.Set(SettingId::Stems, a.stems != kv::StemMode::Off);
    // Targets are stored as whole LUFS: -16.4 becomes -16, and -16.5 becomes -17, since lround
    // takes halves away from zero.
    s.Set(SettingId::LoudnessTarget, a.loudness ? int(std::lround(*a.loudness)) : kStoredLoudnessOff);
    s.Set(SettingId::Reverb, a.reverb);
    s.Set(SettingId::Chorus, a.chorus);
    s.Set(SettingId::Mp3Mode, wxString::FromUTF8(kv::Mp3ModeName(a.mp3)));
    s.Set(SettingId::EncoderQuality, a.quality);
    s.Set(SettingId::SampleDepth, kv::DepthBits(a.depth));
    // The four values are written even while the reverb is off, so switching it on later brings
    // them back.
    s.Set(SettingId::ReverbRoomSize, wxString::FromCDouble(a.reverbValues.roomSize));
    s.Set(SettingId::ReverbDamping, wxString::FromCDouble(a.reverbValues.damping));
    s.Set(SettingId::ReverbWidth, wxString::FromCDouble(a.reverbValues.width));
    s.Set(SettingId::ReverbLevel, wxString::FromCDouble(a.reverbValues.level));
    // Chorus values of no preset are not the window's to make; they store as the standard.
    kv::ChorusPreset chorus = kv::ChorusPreset::Standard;
    if (a.chorusValues == kv::ChorusPresetValues(kv::ChorusPreset::Light)) chorus = kv::ChorusPreset::Light;
    s.Set(SettingId::ChorusPreset, wxString::FromUTF8(kv::ChorusPresetName(chorus)));
    s.Set(SettingId::Interpolation, wxString::FromUTF8(kv::InterpolationName(a.interpolation)));
    s.Set(SettingId::Polyphony, a.polyphony);
}

// The constructor and Audio() each call this and share only the index, so the order must be the
// same on each call: first the constant bit rates, then VBR 0 to 9. With n constant rates, VBR 0
// has index n.
std::vector<Mp3Settings> Mp3ModesOffered() {
    std::vector<Mp3Settings> modes;
    for (const int kbps : kMp3CbrRates) modes.push_back({Mp3Mode::Cbr, kbps, 4});
    for (int q = 0; q <= 9; ++q) modes.push_back({Mp3Mode::Vbr, 128, q});
    return modes;
}

wxString SoundFontWildcard() {
    // DLS files are offered only when the synthesizer can read them.
    if (!SynthReadsDls()) return kSoundFontWildcard;
    return "SoundFont and DLS files (*.sf2;*.sf3;*.dls)|*.sf2;*.sf3;*.dls;*.SF2;*.SF3;*.DLS";
}

// Returns an empty string when the user cancels, which the callers take as "change nothing". The
// dialog opens on the folder and name of the current font, if there is one.
wxString AskForSoundFont(wxWindow* parent, const wxString& current) {
    wxString folder, name;
    if (!current.empty()) {
        const wxFileName file(current);
        folder = file.GetPath();
        name = file.GetFullName();
    }
    wxFileDialog dialog(parent, "Choose SoundFont", folder, name, SoundFontWildcard(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.Centre(wxBOTH);
    if (dialog.ShowModal() != wxID_OK) return {};
    return dialog.GetPath();
}

// Creates the controls from the given values, then lets ShowLoudness and ShowReverbPreset set
// which of them are enabled. Those helpers use the controls directly, so each is called only after
// the ones it touches exist. The controls belong to the dialog as its child windows, and the
// sizers pass to it in SetSizerAndFit, so nothing is deleted by hand.
AudioSettingsDialog::AudioSettingsDialog(wxWindow* parent, const kv::AudioSettings& audio,
                                         const wxString& soundFontInUse, const std::vector<wxString>& stackInUse)
    : wxDialog(parent, wxID_ANY, kAudioSettingsTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    const int gap = FromDIP(kGap);

    // The SoundFont: shown in full in its tool tip, shortened in its middle when long.
    auto* fontBox = new wxStaticBoxSizer(wxHORIZONTAL, this, "&SoundFont");
    m_soundFontText = new wxStaticText(fontBox->GetStaticBox(), wxID_ANY, wxString(), wxDefaultPosition,
                                       wxSize(FromDIP(320), -1), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    m_chooseButton = new wxButton(fontBox->GetStaticBox(), wxID_ANY, "&Choose...");
    fontBox->Add(m_soundFontText, 1, wxALIGN_CENTER_VERTICAL | wxALL, gap / 2);
    fontBox->Add(m_chooseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, gap / 2);
    // Several SoundFonts stack, in a dialog of their own.
    m_stackButton = new wxButton(fontBox->GetStaticBox(), wxID_ANY, "S&tack...");
    fontBox->Add(m_stackButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, gap / 2);
    m_stackButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnStackSoundFonts(); });
    m_chooseButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnChooseSoundFont(); });

    // A stack counts only from two fonts on. With a stack of one font and another font in use,
    // m_fonts holds just the one in use, and that is where the stack dialog starts.
    m_fonts = stackInUse.size() > 1 ? stackInUse : std::vector<wxString>{};
    if (m_fonts.empty() && !soundFontInUse.empty()) m_fonts.push_back(soundFontInUse);
    ShowSoundFont(m_fonts.size() > 1 ? StackLabel(m_fonts) : soundFontInUse);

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
    // A loudness target beside it: the usual ones, and the stored one when it is another.
    m_loudnessTargets = {kStoredLoudnessOff, -14, -16, -18, -20, -23};
    const int storedLoudness = audio.loudness ? int(std::lround(*audio.loudness)) : kStoredLoudnessOff;
    // Off must stay first, as ShowLoudness takes index 0 for it. A stored target of -19 is not
    // among the six entries, so it is added as the seventh, index 6, and opening the dialog does
    // not alter it.
    if (std::find(m_loudnessTargets.begin(), m_loudnessTargets.end(), storedLoudness) == m_loudnessTargets.end())
        m_loudnessTargets.push_back(storedLoudness);
    wxArrayString loudnessNames;
    for (const int lufs : m_loudnessTargets)
        loudnessNames.Add(lufs == kStoredLoudnessOff ? wxString("Off") : wxString::Format("%d LUFS", lufs));
    m_loudness = new wxChoice(sound, wxID_ANY, wxDefaultPosition, wxDefaultSize, loudnessNames);
    // The search cannot miss, since a missing target was added just above.
    m_loudness->SetSelection(
        int(std::find(m_loudnessTargets.begin(), m_loudnessTargets.end(), storedLoudness) - m_loudnessTargets.begin()));
    m_loudness->SetToolTip("Scale each render to this loudness (EBU R128), its true peak at most -1 dBTP");
    auto* levelRow = new wxBoxSizer(wxHORIZONTAL);
    levelRow->Add(m_normalise, 0, wxALIGN_CENTER_VERTICAL);
    levelRow->AddSpacer(3 * gap);
    levelRow->Add(new wxStaticText(sound, wxID_ANY, "or Lou&dness:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, gap);
    levelRow->Add(m_loudness, 0, wxALIGN_CENTER_VERTICAL);
    soundBox->Add(levelRow, 0, wxALL, gap / 2);
    m_loudness->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ShowLoudness(); });
    // Setting a selection from code sends no event, so the first state is set by a direct call.
    ShowLoudness();
    m_stems = new wxCheckBox(sound, wxID_ANY, "One file per &instrument");
    m_stems->SetValue(audio.stems != kv::StemMode::Off);
    m_stems->SetToolTip("Besides the mix, one file for each MIDI channel that plays a note, in a folder named "
                        "after the song");
    soundBox->Add(m_stems, 0, wxALL, gap / 2);

    // The effects: each switch with its preset; the reverb's values below it.
    auto* effectGrid = new wxFlexGridSizer(2, gap, 2 * gap);
    effectGrid->AddGrowableCol(1);
    wxArrayString reverbNames;
    for (const char* name : {"Room", "Hall", "Large hall", "Custom"}) reverbNames.Add(name);
    m_reverbPreset = new wxChoice(sound, wxID_ANY, wxDefaultPosition, wxDefaultSize, reverbNames);
    // The offered list has no entry for a reverb that is off. The preset is therefore asked of a
    // copy with the reverb on, and the choice shows the stored values even while the switch is
    // off.
    kv::AudioSettings shown = audio;
    shown.reverb = true;
    // Index 3 is Custom, the right entry for values that match no offered preset.
    m_reverbPreset->SetSelection(IndexIn(kReverbOffered, kv::ReverbPresetOf(shown), 3));
    // Must be set before ShowReverbPreset runs, which fills the controls from it when Custom is
    // selected. When a preset is selected, these are the values that a later switch to Custom
    // first shows.
    m_customReverb = audio.reverbValues;
    effectGrid->Add(m_reverb, 0, wxALIGN_CENTER_VERTICAL);
    effectGrid->Add(m_reverbPreset, 0, wxEXPAND);
    const char* const valueLabels[4] = {"Room si&ze:", "&Damping:", "&Width:", "Reverb l&evel:"};
    // Upper limits in the order of the labels. Only the width runs to 100, and it moves in steps
    // of 0.5 where the others use 0.05.
    const double valueTops[4] = {1.0, 1.0, 100.0, 1.0};
    for (int i = 0; i < 4; ++i) {
        // The starting 0.0 is a placeholder; ShowReverbPreset puts in the real value below.
        m_reverbValue[i] = new wxSpinCtrlDouble(sound, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                                wxSP_ARROW_KEYS, 0.0, valueTops[i], 0.0, i == 2 ? 0.5 : 0.05);
        m_reverbValue[i]->SetDigits(2);
        AddRow(sound, effectGrid, valueLabels[i], m_reverbValue[i]);
    }
    wxArrayString chorusNames;
    chorusNames.Add("Light");
    chorusNames.Add("Standard");
    m_chorusPreset = new wxChoice(sound, wxID_ANY, wxDefaultPosition, wxDefaultSize, chorusNames);
    // Values other than the light preset's show as Standard, just as StoreAudioSettings stores
    // them.
    m_chorusPreset->SetSelection(audio.chorusValues == kv::ChorusPresetValues(kv::ChorusPreset::Light) ? 0 : 1);
    effectGrid->Add(m_chorus, 0, wxALIGN_CENTER_VERTICAL);
    effectGrid->Add(m_chorusPreset, 0, wxEXPAND);
    wxArrayString methods;
    for (const char* name : {"Linear", "4th order", "7th order"}) methods.Add(name);
    m_interpolation = new wxChoice(sound, wxID_ANY, wxDefaultPosition, wxDefaultSize, methods);
    m_interpolation->SetSelection(IndexIn(kInterpolationOffered, audio.interpolation, 1));
    AddRow(sound, effectGrid, "&Interpolation:", m_interpolation);
    m_polyphony = new wxSpinCtrl(sound, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                 kv::kMinPolyphony, kv::kMaxPolyphony, audio.polyphony);
    AddRow(sound, effectGrid, "&Polyphony (voices):", m_polyphony);
    soundBox->Add(effectGrid, 0, wxEXPAND | wxALL, gap / 2);
    // This first call needs m_showingCustom to be false still. Otherwise the zeros that the
    // controls start with would be read as the user's values and overwrite m_customReverb.
    ShowReverbPreset();
    m_reverbPreset->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ShowReverbPreset(); });
    m_reverb->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ShowReverbPreset(); });
    m_chorus->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_chorusPreset->Enable(m_chorus->GetValue()); });
    // The handler above runs only on a click, so the first state is set here.
    m_chorusPreset->Enable(audio.chorus);

    // The encoders.
    auto* codecBox = new wxStaticBoxSizer(wxVERTICAL, this, "Encoding");
    wxWindow* codec = codecBox->GetStaticBox();
    auto* codecGrid = new wxFlexGridSizer(2, gap, 2 * gap);
    codecGrid->AddGrowableCol(1);
    wxArrayString modes;
    // Stays 0, the first constant bit rate, when the given mode is not among those offered.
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
    depths.Add("32-bit float (FLAC: 24-bit)");
    m_depth = new wxChoice(codec, wxID_ANY, wxDefaultPosition, wxDefaultSize, depths);
    m_depth->SetSelection(IndexIn(kDepthOffered, audio.depth, 0));
    AddRow(codec, codecGrid, "Sample &depth (WAV, FLAC; AIFF in float):", m_depth);
    codecBox->Add(codecGrid, 0, wxEXPAND | wxALL, gap / 2);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(fontBox, 0, wxEXPAND | wxALL, gap);
    column->Add(soundBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    column->Add(codecBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, gap);
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, gap);
    SetSizerAndFit(column);
    // The fitted size becomes the smallest one, so that dragging the resizable border cannot cut
    // controls off. Centring comes last because it depends on the final size.
    SetMinSize(GetSize());
    CentreOnParent();
}

// Builds the settings afresh from the controls, using the same lists as the constructor. Where a
// choice has no valid selection, the rate and the MP3 mode keep their defaults and the others take
// a named fallback. The SoundFonts are not part of the result.
kv::AudioSettings AudioSettingsDialog::Audio() const {
    kv::AudioSettings a;
    const int rate = m_rate->GetSelection();
    if (rate >= 0 && std::size_t(rate) < kv::kAudioSampleRates.size()) a.sampleRate = kv::kAudioSampleRates[std::size_t(rate)];
    // Held to the steps the control shows, so that what is stored is what was seen.
    a.gain = std::clamp(std::round(m_gain->GetValue() / kGainStep) * kGainStep, 0.0, kv::kMaxGain);
    const int loudness = m_loudness->GetSelection();
    // With Off selected a.loudness stays empty, which the next step relies on.
    if (loudness >= 0 && std::size_t(loudness) < m_loudnessTargets.size() &&
        m_loudnessTargets[std::size_t(loudness)] != kStoredLoudnessOff)
        a.loudness = m_loudnessTargets[std::size_t(loudness)];
    // A loudness target wins over peak normalising, so the result never asks for both. It must
    // follow the loudness step, and it matters because the disabled check box keeps its tick.
    a.normalise = !a.loudness && m_normalise->GetValue();
    a.stems = m_stems->GetValue() ? kv::StemMode::StemsAndMix : kv::StemMode::Off;
    a.reverb = m_reverb->GetValue();
    a.chorus = m_chorus->GetValue();
    const std::vector<Mp3Settings> offered = Mp3ModesOffered();
    const int mode = m_mp3->GetSelection();
    if (mode >= 0 && std::size_t(mode) < offered.size()) a.mp3 = offered[std::size_t(mode)];
    a.quality = std::clamp(m_quality->GetValue(), 0, kv::kMaxEncoderQuality);
    a.depth = AtIndex(kDepthOffered, m_depth->GetSelection(), PcmDepth::Bits16);
    const kv::ReverbPreset preset = AtIndex(kReverbOffered, m_reverbPreset->GetSelection(), kv::ReverbPreset::Room);
    // Only Custom is read from the spin controls. A preset's values come from its table, since the
    // controls show just two digits and might not give them back exactly.
    if (preset == kv::ReverbPreset::Custom) {
        a.reverbValues = {m_reverbValue[0]->GetValue(), m_reverbValue[1]->GetValue(), m_reverbValue[2]->GetValue(),
                          m_reverbValue[3]->GetValue()};
    } else {
        a.reverbValues = kv::ReverbPresetValues(preset);
    }
    a.chorusValues = kv::ChorusPresetValues(AtIndex(kChorusOffered, m_chorusPreset->GetSelection(),
                                                    kv::ChorusPreset::Standard));
    a.interpolation = AtIndex(kInterpolationOffered, m_interpolation->GetSelection(), kv::Interpolation::FourthOrder);
    a.polyphony = std::clamp(m_polyphony->GetValue(), kv::kMinPolyphony, kv::kMaxPolyphony);
    return a;
}

// Disables the peak check box while a loudness target is chosen, without clearing it, so the
// user's tick is back in force once Off is selected again.
void AudioSettingsDialog::ShowLoudness() {
    const int chosen = m_loudness->GetSelection();
    const bool target = chosen > 0 && std::size_t(chosen) < m_loudnessTargets.size() &&
                        m_loudnessTargets[std::size_t(chosen)] != kStoredLoudnessOff;
    m_normalise->Enable(!target);
}

// Runs when the preset changes and when the reverb is switched. Say the user has set a room size
// of 0.7 under Custom and picks Hall: m_showingCustom is still true, so 0.7 is saved before Hall's
// values replace it. On the return to Custom the flag is false, so Hall's values are not saved,
// and 0.7 is shown again.
void AudioSettingsDialog::ShowReverbPreset() {
    const kv::ReverbPreset preset = AtIndex(kReverbOffered, m_reverbPreset->GetSelection(), kv::ReverbPreset::Room);
    const bool custom = preset == kv::ReverbPreset::Custom;
    // The user's own values survive a look at a preset.
    if (m_showingCustom)
        m_customReverb = {m_reverbValue[0]->GetValue(), m_reverbValue[1]->GetValue(), m_reverbValue[2]->GetValue(),
                          m_reverbValue[3]->GetValue()};
    // From here on the flag describes what the controls are about to hold, so it may change only
    // after the saving step above.
    m_showingCustom = custom;
    const kv::ReverbValues v = custom ? m_customReverb : kv::ReverbPresetValues(preset);
    const double values[4] = {v.roomSize, v.damping, v.width, v.level};
    const bool on = m_reverb->GetValue();
    m_reverbPreset->Enable(on);
    for (int i = 0; i < 4; ++i) {
        m_reverbValue[i]->SetValue(values[i]);
        // A preset's values are shown for information; they can be edited only under Custom with
        // the reverb on.
        m_reverbValue[i]->Enable(on && custom);
    }
}

void AudioSettingsDialog::OnChooseSoundFont() {
    const wxString current = m_chosenSoundFont.empty() ? m_soundFontText->GetToolTipText() : m_chosenSoundFont;
    const wxString chosen = AskForSoundFont(this, current);
    // A cancelled dialog leaves the font, the stack and the changed flag as they were.
    if (chosen.empty()) return;
    m_chosenSoundFont = chosen;
    // One font chosen is the whole stack.
    m_fonts = {chosen};
    m_fontsChanged = true;
    ShowSoundFont(chosen);
}

// The stack dialog works on its own copy of m_fonts, so Cancel loses its edits and OK replaces the
// whole list at once.
void AudioSettingsDialog::OnStackSoundFonts() {
    SoundFontStackDialog dialog(this, m_fonts);
    if (dialog.ShowModal() != wxID_OK) return;
    m_fonts = dialog.Fonts();
    m_fontsChanged = true;
    // The first font, which has priority, stands for the stack as the chosen one; an emptied stack
    // clears the choice.
    m_chosenSoundFont = m_fonts.empty() ? wxString() : m_fonts.front();
    ShowSoundFont(m_fonts.size() > 1 ? StackLabel(m_fonts) : m_chosenSoundFont);
}

void AudioSettingsDialog::ShowSoundFont(const wxString& path) {
    m_soundFontText->SetLabel(path.empty() ? wxString("(none found)") : path);
    m_soundFontText->SetToolTip(path);
}

// Three fonts give the first one's path followed by " (+2 stacked)"; a single font gives its bare
// path, and an empty list an empty string.
wxString StackLabel(const std::vector<wxString>& fonts) {
    if (fonts.empty()) return {};
    if (fonts.size() == 1) return fonts.front();
    return wxString::Format("%s (+%zu stacked)", fonts.front(), fonts.size() - 1);
}

// Edits an ordered list of SoundFonts, the first having priority. m_fonts is the real list and the
// list box only mirrors it: OnAdd and OnMove change m_fonts and then call ShowFonts, which
// refreshes the box and the buttons. Since the fonts are taken by value, the caller's list changes
// only when it fetches the result after OK.
SoundFontStackDialog::SoundFontStackDialog(wxWindow* parent, std::vector<wxString> fonts)
    : wxDialog(parent, wxID_ANY, kSoundFontStackTitle, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_fonts(std::move(fonts)) {
    const int gap = FromDIP(kGap);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(FromDIP(360), FromDIP(120)), 0, nullptr,
                           wxLB_SINGLE | wxLB_HSCROLL);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    m_add = new wxButton(this, wxID_ANY, "&Add...");
    m_remove = new wxButton(this, wxID_ANY, "&Remove");
    m_up = new wxButton(this, wxID_ANY, "Move &up");
    m_down = new wxButton(this, wxID_ANY, "Move &down");
    for (wxButton* b : {m_add, m_remove, m_up, m_down}) buttons->Add(b, 0, wxEXPAND | wxBOTTOM, gap / 2);
    row->Add(m_list, 1, wxEXPAND | wxALL, gap);
    row->Add(buttons, 0, wxTOP | wxRIGHT | wxBOTTOM, gap);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND);
    auto* hint = new wxStaticText(this, wxID_ANY,
                                  "An instrument comes from the first SoundFont in the list that has it. A song's "
                                  "own SoundFont (song.sf2 beside song.mid, or the only one in its folder) goes "
                                  "before them all. An empty list uses the installed General MIDI SoundFont.");
    hint->Wrap(FromDIP(460));
    column->Add(hint, 0, wxLEFT | wxRIGHT, gap);
    column->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, gap);
    m_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); });
    m_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnMove(0); });
    m_up->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnMove(-1); });
    m_down->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnMove(1); });
    // A click changes no font, but the buttons depend on which row is selected.
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { ShowFonts(m_list->GetSelection()); });
    // Needs the list and all four buttons to exist, as it also sets which buttons are enabled.
    ShowFonts(m_fonts.empty() ? wxNOT_FOUND : 0);
    SetSizerAndFit(column);
    SetMinSize(GetSize());
    CentreOnParent();
}

void SoundFontStackDialog::OnAdd() {
    const wxString chosen = AskForSoundFont(this, m_fonts.empty() ? wxString() : m_fonts.back());
    if (chosen.empty()) return;
    const auto same = std::find(m_fonts.begin(), m_fonts.end(), chosen);
    // A font already in the list is selected instead of added twice. Paths are compared as text,
    // so the same file reached by another path counts as a different font.
    if (same != m_fonts.end()) return ShowFonts(int(same - m_fonts.begin()));
    m_fonts.push_back(chosen);
    ShowFonts(int(m_fonts.size()) - 1);
}

// Step 0 removes the selected font, -1 moves it up and 1 moves it down.
void SoundFontStackDialog::OnMove(int step) {
    const int at = m_list->GetSelection();
    if (at == wxNOT_FOUND || at >= int(m_fonts.size())) return;
    if (step == 0) {
        m_fonts.erase(m_fonts.begin() + at);
        // After the removal the same index names the font that followed. Removing index 2 of three
        // gives min(2, 1) = 1, the new last one; removing the only font gives min(0, -1) = -1,
        // which is wxNOT_FOUND.
        return ShowFonts(std::min(at, int(m_fonts.size()) - 1));
    }
    const int to = at + step;
    // The first font cannot go up nor the last one down; without this check the swap would reach
    // outside the list.
    if (to < 0 || to >= int(m_fonts.size())) return;
    std::swap(m_fonts[std::size_t(at)], m_fonts[std::size_t(to)]);
    // The selection follows the moved font, so repeated clicks carry it further.
    ShowFonts(to);
}

void SoundFontStackDialog::ShowFonts(int selected) {
    wxArrayString items;
    for (const wxString& font : m_fonts) items.Add(font);
    // Refilling the box drops its selection, so it is done only when the fonts have changed; a
    // mere click then leaves the rows alone.
    if (m_list->GetStrings() != items) m_list->Set(items);
    if (selected != wxNOT_FOUND && selected < int(m_fonts.size())) m_list->SetSelection(selected);
    // The selection is read back from the box, not taken from the argument, so the buttons match
    // the row that is really selected, or are all disabled when there is none.
    const int at = m_list->GetSelection();
    m_remove->Enable(at != wxNOT_FOUND);
    m_up->Enable(at != wxNOT_FOUND && at > 0);
    // With three fonts, index 2 gives 2 + 1 < 3, which is false, so the last font cannot move
    // down.
    m_down->Enable(at != wxNOT_FOUND && at + 1 < int(m_fonts.size()));
}

}  // namespace kv
