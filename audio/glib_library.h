#pragma once
// GLib, bound at run time for the one thing the synthesiser needs of it: keeping the log of
// the SoundFont loaders quiet while a SoundFont loads.
#include <glib.h>

#include <string>

#include "audio/shared_library.h"

namespace kv {

constexpr const char* kGlibLibraryName = "libglib-2.0.so.0";

struct GlibApi {
    decltype(&::g_log_set_default_handler) logSetDefaultHandler;
};

// The process's binding, made on the first call (from any thread) and kept.
const LibraryBinding<GlibApi>& GlibLibrary();
LibraryBinding<GlibApi> BindGlib(const std::string& soname);

}  // namespace kv
