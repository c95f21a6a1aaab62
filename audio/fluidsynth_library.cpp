#include "audio/fluidsynth_library.h"

#include <cstdlib>

#include "audio/synthesizer.h"

namespace kv {

LibraryBinding<FluidSynthApi> BindFluidSynth(const std::string& soname) {
    return BindLibrary<FluidSynthApi>("FluidSynth", soname, [](SharedLibrary& lib, FluidSynthApi& f) {
        lib.Bind("fluid_version_str", f.versionStr);
        lib.Bind("fluid_set_log_function", f.setLogFunction);
        lib.Bind("new_fluid_settings", f.newSettings);
        lib.Bind("delete_fluid_settings", f.deleteSettings);
        lib.Bind("fluid_settings_setint", f.settingsSetInt);
        lib.Bind("fluid_settings_setnum", f.settingsSetNum);
        lib.Bind("new_fluid_synth", f.newSynth);
        lib.Bind("delete_fluid_synth", f.deleteSynth);
        lib.Bind("fluid_synth_sfload", f.sfload);
        lib.Bind("fluid_synth_get_sfont_by_id", f.getSfontById);
        lib.Bind("fluid_synth_add_sfont", f.addSfont);
        lib.Bind("fluid_synth_remove_sfont", f.removeSfont);
        lib.Bind("fluid_synth_noteon", f.noteOn);
        lib.Bind("fluid_synth_noteoff", f.noteOff);
        lib.Bind("fluid_synth_key_pressure", f.keyPressure);
        lib.Bind("fluid_synth_cc", f.cc);
        lib.Bind("fluid_synth_program_change", f.programChange);
        lib.Bind("fluid_synth_channel_pressure", f.channelPressure);
        lib.Bind("fluid_synth_pitch_bend", f.pitchBend);
        lib.Bind("fluid_synth_sysex", f.sysex);
        lib.Bind("fluid_synth_all_notes_off", f.allNotesOff);
        lib.Bind("fluid_synth_write_float", f.writeFloat);
        lib.Bind("fluid_synth_set_interp_method", f.setInterpMethod);
        lib.Bind("fluid_synth_get_active_voice_count", f.activeVoiceCount);
        lib.Bind("fluid_synth_get_voicelist", f.voiceList);
        lib.Bind("fluid_voice_get_id", f.voiceId);
    });
}

const LibraryBinding<FluidSynthApi>& FluidSynthLibrary() {
    static const LibraryBinding<FluidSynthApi> binding = [] {
        // FluidSynth loads a SoundFont in OpenMP regions, and OpenMP's idle threads spin by
        // default: with a synthesiser per worker, a team per load burns the cores the renders
        // need. Read once, as the library comes in; a policy the user set stays.
        setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
        return BindFluidSynth(kFluidSynthLibraryName);
    }();
    return binding;
}

}  // namespace kv
