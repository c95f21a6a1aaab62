/*
 * Gathers the libmpg123 functions in one table, built on the first call and then shared; the
 * entries are positional and must keep the order of Mpg123Api's members.
 */
#include "audio/mpg123_library.h"

namespace kv {

const LibraryBinding<Mpg123Api>& Mpg123Library() {
    static const LibraryBinding<Mpg123Api> binding(Mpg123Api{
        &::mpg123_new,
        &::mpg123_delete,
        &::mpg123_param,
        &::mpg123_open,
        &::mpg123_open_fd,
        &::mpg123_close,
        &::mpg123_getformat,
        &::mpg123_read,
        &::mpg123_scan,
        &::mpg123_length,
        &::mpg123_encsize,
        &::mpg123_strerror,
        &::mpg123_plain_strerror,
    });
    return binding;
}

}  // namespace kv
