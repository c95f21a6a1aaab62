/*
 * Fills a one-entry table of GLib functions from a library opened at run time, and keeps one
 * binding for the process.
 */
#include "audio/glib_library.h"

namespace kv {

LibraryBinding<GlibApi> BindGlib(const std::string& soname) {
    return BindLibrary<GlibApi>("GLib", soname, [](SharedLibrary& lib, GlibApi& g) {
        lib.Bind("g_log_set_default_handler", g.logSetDefaultHandler);
    });
}

const LibraryBinding<GlibApi>& GlibLibrary() {
    static const LibraryBinding<GlibApi> binding = BindGlib(kGlibLibraryName);
    return binding;
}

}  // namespace kv
