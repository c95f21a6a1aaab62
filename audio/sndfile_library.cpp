#include "audio/sndfile_library.h"

namespace kv {

LibraryBinding<SndfileApi> BindSndfile(const std::string& soname) {
    return BindLibrary<SndfileApi>("libsndfile", soname, [](SharedLibrary& lib, SndfileApi& s) {
        lib.Bind("sf_version_string", s.versionString);
        lib.Bind("sf_open", s.open);
        lib.Bind("sf_open_virtual", s.openVirtual);
        lib.Bind("sf_close", s.close);
        lib.Bind("sf_command", s.command);
        lib.Bind("sf_error", s.error);
        lib.Bind("sf_error_number", s.errorNumber);
        lib.Bind("sf_strerror", s.strerror);
        lib.Bind("sf_set_string", s.setString);
        lib.Bind("sf_seek", s.seek);
        lib.Bind("sf_readf_float", s.readfFloat);
        lib.Bind("sf_writef_float", s.writefFloat);
        lib.Bind("sf_writef_short", s.writefShort);
        lib.Bind("sf_writef_int", s.writefInt);
    });
}

const LibraryBinding<SndfileApi>& SndfileLibrary() {
    static const LibraryBinding<SndfileApi> binding = BindSndfile(kSndfileLibraryName);
    return binding;
}

}  // namespace kv
