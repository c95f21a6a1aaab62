#pragma once
// libsamplerate, bound at run time: the rate change for formats that take only some rates.
#include <samplerate.h>

#include <string>

#include "audio/shared_library.h"

namespace kv {

constexpr const char* kSamplerateLibraryName = "libsamplerate.so.0";

struct SamplerateApi {
    decltype(&::src_new) newState;
    decltype(&::src_delete) deleteState;
    decltype(&::src_process) process;
    decltype(&::src_reset) reset;
    decltype(&::src_is_valid_ratio) isValidRatio;
    decltype(&::src_strerror) strerror;
};

// The process's binding, made on the first call (from any thread) and kept.
const LibraryBinding<SamplerateApi>& SamplerateLibrary();
LibraryBinding<SamplerateApi> BindSamplerate(const std::string& soname);

}  // namespace kv
