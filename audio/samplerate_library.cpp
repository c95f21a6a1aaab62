/*
 * Fills the table of libsamplerate functions by symbol name; a missing symbol makes the whole
 * binding fail.
 */
#include "audio/samplerate_library.h"

namespace kv {

LibraryBinding<SamplerateApi> BindSamplerate(const std::string& soname) {
    return BindLibrary<SamplerateApi>("libsamplerate", soname, [](SharedLibrary& lib, SamplerateApi& s) {
        lib.Bind("src_new", s.newState);
        lib.Bind("src_delete", s.deleteState);
        lib.Bind("src_process", s.process);
        lib.Bind("src_reset", s.reset);
        lib.Bind("src_is_valid_ratio", s.isValidRatio);
        lib.Bind("src_strerror", s.strerror);
    });
}

const LibraryBinding<SamplerateApi>& SamplerateLibrary() {
    // A local static is initialised once even with several threads calling. A failed binding is
    // kept too, so loading is not tried again.
    static const LibraryBinding<SamplerateApi> binding = BindSamplerate(kSamplerateLibraryName);
    return binding;
}

}  // namespace kv
