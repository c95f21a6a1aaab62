/*
 * Builds one table of libsamplerate's functions on the first call and hands out that same table
 * ever after.
 */
#include "audio/samplerate_library.h"

namespace kv {

const LibraryBinding<SamplerateApi>& SamplerateLibrary() {
    static const LibraryBinding<SamplerateApi> binding(SamplerateApi{
        &::src_new,
        &::src_delete,
        &::src_process,
        &::src_reset,
        &::src_is_valid_ratio,
        &::src_strerror,
    });
    return binding;
}

}  // namespace kv
