#pragma once
// GLib, for the one thing the synthesiser needs of it: keeping the log of the SoundFont loaders
// quiet while a SoundFont loads.
#include <glib.h>


#include "audio/library_binding.h"

namespace kv {

struct GlibApi {
    decltype(&::g_log_set_default_handler) logSetDefaultHandler;
};

const LibraryBinding<GlibApi>& GlibLibrary();

}  // namespace kv
