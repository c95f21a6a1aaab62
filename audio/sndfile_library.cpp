/*
 * Fills one table with libsndfile's functions and wraps it in a static built at the first call.
 * Entries go in by position, so their order must match SndfileApi's fields.
 */
#include "audio/sndfile_library.h"

namespace kv {

const LibraryBinding<SndfileApi>& SndfileLibrary() {
    static const LibraryBinding<SndfileApi> binding(SndfileApi{
        &::sf_version_string,
        &::sf_open,
        &::sf_open_fd,
        &::sf_open_virtual,
        &::sf_close,
        &::sf_command,
        &::sf_error,
        &::sf_error_number,
        &::sf_strerror,
        &::sf_set_string,
        &::sf_seek,
        &::sf_readf_float,
        &::sf_writef_float,
        &::sf_writef_short,
        &::sf_writef_int,
    });
    return binding;
}

}  // namespace kv
