/*
 * Puts the version report together from the program's own version and what the two audio libraries
 * answer at the time of the call.
 */
#include "cli/version_text.h"

#include "audio/lame_loader.h"
#include "audio/midi_render.h"
#include "build_info.h"

namespace kv {

std::string VersionText() {
    std::string text = std::string("korvanto-batch ") + KV_VERSION_STRING + "\n";
    text += "FluidSynth " + SynthLibraryVersion() + "\n";
    const std::optional<std::string> lame = FoundLameVersion();
    // No value means that no library was found; an empty string means one was found without a
    // version.
    if (!lame)
        text += std::string("LAME not found (MP3 output needs ") + kLameLibraryName + ")\n";
    else if (lame->empty())
        text += "LAME (version unknown)\n";
    else
        text += "LAME " + *lame + "\n";
    return text;
}

}  // namespace kv
