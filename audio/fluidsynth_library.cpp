/*
 * Fills one table with the addresses of FluidSynth functions and hands out that same table on each
 * call. The program links these functions directly, so nothing is looked up by name at run time.
 */
#include "audio/fluidsynth_library.h"

namespace kv {

const LibraryBinding<FluidSynthApi>& FluidSynthLibrary() {
    // Entries match the fields of FluidSynthApi by position alone, so an addition goes at the same
    // place in both lists. The static is built once, on the first call, even when several threads
    // arrive together.
    static const LibraryBinding<FluidSynthApi> binding(FluidSynthApi{
        &::fluid_version_str,
        &::fluid_set_log_function,
        &::new_fluid_settings,
        &::delete_fluid_settings,
        &::fluid_settings_setint,
        &::fluid_settings_setnum,
        &::new_fluid_synth,
        &::delete_fluid_synth,
        &::fluid_synth_sfload,
        &::fluid_synth_get_sfont_by_id,
        &::fluid_synth_add_sfont,
        &::fluid_synth_remove_sfont,
        &::fluid_synth_noteon,
        &::fluid_synth_noteoff,
        &::fluid_synth_key_pressure,
        &::fluid_synth_cc,
        &::fluid_synth_program_change,
        &::fluid_synth_channel_pressure,
        &::fluid_synth_pitch_bend,
        &::fluid_synth_sysex,
        &::fluid_synth_all_notes_off,
        &::fluid_synth_write_float,
        &::fluid_synth_process,
        &::fluid_synth_get_program,
        &::fluid_synth_reverb_on,
        &::fluid_synth_chorus_on,
        &::fluid_synth_set_interp_method,
        &::fluid_synth_get_active_voice_count,
        &::fluid_synth_get_voicelist,
        &::fluid_voice_get_id,
        &::fluid_synth_set_channel_type,
        &::fluid_synth_bank_select,
    });
    return binding;
}

}  // namespace kv
