#pragma once
// libmpg123: decoding MP3 results back to check their length. The header may rename the
// functions that take file offsets (mpg123_open to mpg123_open_64) for the large-file build;
// the entries are then the functions it chose.
#include <mpg123.h>


#include "audio/library_binding.h"

namespace kv {

struct Mpg123Api {
    decltype(&::mpg123_new) newHandle;
    decltype(&::mpg123_delete) deleteHandle;
    decltype(&::mpg123_param) param;
    decltype(&::mpg123_open) open;
    decltype(&::mpg123_open_fd) openFd;
    decltype(&::mpg123_close) close;
    decltype(&::mpg123_getformat) getFormat;
    decltype(&::mpg123_read) read;
    decltype(&::mpg123_scan) scan;
    decltype(&::mpg123_length) length;
    decltype(&::mpg123_encsize) encsize;
    decltype(&::mpg123_strerror) strerror;
    decltype(&::mpg123_plain_strerror) plainStrerror;
};

const LibraryBinding<Mpg123Api>& Mpg123Library();

}  // namespace kv
