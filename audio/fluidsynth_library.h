#pragma once
// FluidSynth: the entry points the synthesiser uses, typed by the library's own header.
#include <fluidsynth.h>

#include "audio/audio_settings.h"
#include "audio/library_binding.h"

namespace kv {

struct FluidSynthApi {
    decltype(&::fluid_version_str) versionStr;
    decltype(&::fluid_set_log_function) setLogFunction;
    decltype(&::new_fluid_settings) newSettings;
    decltype(&::delete_fluid_settings) deleteSettings;
    decltype(&::fluid_settings_setint) settingsSetInt;
    decltype(&::fluid_settings_setnum) settingsSetNum;
    decltype(&::new_fluid_synth) newSynth;
    decltype(&::delete_fluid_synth) deleteSynth;
    decltype(&::fluid_synth_sfload) sfload;
    decltype(&::fluid_synth_get_sfont_by_id) getSfontById;
    decltype(&::fluid_synth_add_sfont) addSfont;
    decltype(&::fluid_synth_remove_sfont) removeSfont;
    decltype(&::fluid_synth_noteon) noteOn;
    decltype(&::fluid_synth_noteoff) noteOff;
    decltype(&::fluid_synth_key_pressure) keyPressure;
    decltype(&::fluid_synth_cc) cc;
    decltype(&::fluid_synth_program_change) programChange;
    decltype(&::fluid_synth_channel_pressure) channelPressure;
    decltype(&::fluid_synth_pitch_bend) pitchBend;
    decltype(&::fluid_synth_sysex) sysex;
    decltype(&::fluid_synth_all_notes_off) allNotesOff;
    decltype(&::fluid_synth_write_float) writeFloat;
    decltype(&::fluid_synth_process) process;
    decltype(&::fluid_synth_get_program) getProgram;
    decltype(&::fluid_synth_reverb_on) reverbOn;
    decltype(&::fluid_synth_chorus_on) chorusOn;
    decltype(&::fluid_synth_set_interp_method) setInterpMethod;
    decltype(&::fluid_synth_get_active_voice_count) activeVoiceCount;
    decltype(&::fluid_synth_get_voicelist) voiceList;
    decltype(&::fluid_voice_get_id) voiceId;
    decltype(&::fluid_synth_set_channel_type) setChannelType;
    decltype(&::fluid_synth_bank_select) bankSelect;
};

const LibraryBinding<FluidSynthApi>& FluidSynthLibrary();

// The sound of a render, for a synthesiser about to be made with these settings: its level,
// polyphony and every effect value (so that no library version's defaults decide the sound).
// Renders and the window's Play sound alike through it.
void SetSynthSound(fluid_settings_t* settings, const AudioSettings& sound);
// The interpolation of a render, on a synthesiser made.
void SetSynthInterpolation(fluid_synth_t* synth, const AudioSettings& sound);

}  // namespace kv
