/*
 * Hands out one table, built on first use, with GLib's default log handler setter.
 */
#include "audio/glib_library.h"

namespace kv {

const LibraryBinding<GlibApi>& GlibLibrary() {
    static const LibraryBinding<GlibApi> binding(GlibApi{&::g_log_set_default_handler});
    return binding;
}

}  // namespace kv
