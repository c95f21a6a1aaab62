#pragma once
// libsndfile: writing the containers beyond AIFF and MP3, and reading results back to check
// them.
#include <sndfile.h>


#include "audio/library_binding.h"

namespace kv {

struct SndfileApi {
    decltype(&::sf_version_string) versionString;
    decltype(&::sf_open) open;
    decltype(&::sf_open_fd) openFd;
    decltype(&::sf_open_virtual) openVirtual;
    decltype(&::sf_close) close;
    decltype(&::sf_command) command;
    decltype(&::sf_error) error;
    decltype(&::sf_error_number) errorNumber;
    decltype(&::sf_strerror) strerror;
    decltype(&::sf_set_string) setString;
    decltype(&::sf_seek) seek;
    decltype(&::sf_readf_float) readfFloat;
    decltype(&::sf_writef_float) writefFloat;
    decltype(&::sf_writef_short) writefShort;
    decltype(&::sf_writef_int) writefInt;
};

const LibraryBinding<SndfileApi>& SndfileLibrary();

}  // namespace kv
