#include "audio/mpg123_library.h"

// The header may rename the functions that take file offsets (mpg123_open to mpg123_open_64)
// for the large-file build; the symbol looked up is the name the header chose.
#define KV_MPG123_NAME_OF(function) KV_MPG123_TEXT(function)
#define KV_MPG123_TEXT(name) #name

namespace kv {

LibraryBinding<Mpg123Api> BindMpg123(const std::string& soname) {
    return BindLibrary<Mpg123Api>("libmpg123", soname, [](SharedLibrary& lib, Mpg123Api& m) {
        lib.Bind(KV_MPG123_NAME_OF(mpg123_new), m.newHandle);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_delete), m.deleteHandle);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_param), m.param);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_open), m.open);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_close), m.close);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_getformat), m.getFormat);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_read), m.read);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_scan), m.scan);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_length), m.length);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_encsize), m.encsize);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_strerror), m.strerror);
        lib.Bind(KV_MPG123_NAME_OF(mpg123_plain_strerror), m.plainStrerror);
    });
}

const LibraryBinding<Mpg123Api>& Mpg123Library() {
    static const LibraryBinding<Mpg123Api> binding = BindMpg123(kMpg123LibraryName);
    return binding;
}

}  // namespace kv
