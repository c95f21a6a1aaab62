#include "app/system_version.h"

#include <gnu/libc-version.h>

#include <cstdio>

#include <wx/platinfo.h>
#include <wx/utils.h>
#include <wx/version.h>
#include <wx/versioninfo.h>

namespace kv {

namespace {

std::function<std::uint32_t()>& QueryOverride() {
    static std::function<std::uint32_t()> query;
    return query;
}

bool LibcNewEnough(bool* known) {
    int major = 0, minor = 0;
    *known = std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) == 2;
    return major > __GLIBC__ || (major == __GLIBC__ && minor >= __GLIBC_MINOR__);
}

}  // namespace

std::uint32_t QuerySystemVersion() {
    if (QueryOverride()) return QueryOverride()();
    bool known = false;
    const bool libc = LibcNewEnough(&known);
    if (!known) return 0;
    // The toolkit library loaded now must be at least the one the program was compiled against,
    // on the GTK generation it was built for.
    const wxVersionInfo running = wxGetLibraryVersionInfo();
    const long runningPacked = running.GetMajor() * 10000L + running.GetMinor() * 100L + running.GetMicro();
    const bool toolkit = runningPacked >= wxMAJOR_VERSION * 10000L + wxMINOR_VERSION * 100L + wxRELEASE_NUMBER;
    const int gtk = wxPlatformInfo::Get().GetToolkitMajorVersion();
    if (gtk <= 0) return 0;
    return libc && toolkit && gtk == 3 ? kSystemNewEnough : kSystemTooOld;
}

void SetSystemVersionQueryForTesting(std::function<std::uint32_t()> query) {
    QueryOverride() = std::move(query);
}

}  // namespace kv
