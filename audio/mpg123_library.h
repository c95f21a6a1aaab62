#pragma once
// libmpg123, bound at run time: decoding MP3 results back to check their length.
#include <mpg123.h>

#include <string>

#include "audio/shared_library.h"

namespace kv {

constexpr const char* kMpg123LibraryName = "libmpg123.so.0";

struct Mpg123Api {
    decltype(&::mpg123_new) newHandle;
    decltype(&::mpg123_delete) deleteHandle;
    decltype(&::mpg123_param) param;
    decltype(&::mpg123_open) open;
    decltype(&::mpg123_close) close;
    decltype(&::mpg123_getformat) getFormat;
    decltype(&::mpg123_read) read;
    decltype(&::mpg123_scan) scan;
    decltype(&::mpg123_length) length;
    decltype(&::mpg123_encsize) encsize;
    decltype(&::mpg123_strerror) strerror;
    decltype(&::mpg123_plain_strerror) plainStrerror;
};

// The process's binding, made on the first call (from any thread) and kept.
const LibraryBinding<Mpg123Api>& Mpg123Library();
LibraryBinding<Mpg123Api> BindMpg123(const std::string& soname);

}  // namespace kv
