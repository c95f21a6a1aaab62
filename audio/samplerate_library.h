#pragma once
// libsamplerate: the rate change for formats that take only some rates.
#include <samplerate.h>


#include "audio/library_binding.h"

namespace kv {

struct SamplerateApi {
    decltype(&::src_new) newState;
    decltype(&::src_delete) deleteState;
    decltype(&::src_process) process;
    decltype(&::src_reset) reset;
    decltype(&::src_is_valid_ratio) isValidRatio;
    decltype(&::src_strerror) strerror;
};

const LibraryBinding<SamplerateApi>& SamplerateLibrary();

}  // namespace kv
