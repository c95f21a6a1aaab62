/*
 * Collects the name, version and licence of the libraries this process has and turns them, with
 * fixed texts, into the data of the toolkit's About box. LinkedLibraryCredits asks each library
 * for its version, by a direct call or by looking up a symbol it exports, and leaves out the
 * optional ones that give no answer. AboutBoxInfo joins those lines into the description, and
 * ShowAboutBox adds an icon and opens the box. This code keeps no state between calls.
 */
#include "ui/about_box.h"

#include <dlfcn.h>

#include <optional>
#include <string_view>

#include <wx/artprov.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "audio/lame_loader.h"
#include "audio/midi_render.h"
#include "audio/sndfile_writer.h"
#include "build_info.h"

namespace kv {

namespace {

constexpr const char* kDescription = "Converts Standard MIDI Files to MIDI format 0 or 1, or to AIFF, MP3, WAV, FLAC, Ogg Vorbis or Opus, many at a time.";
constexpr const char* kCopyright = "Copyright \u00a9 2026 Velmora";
constexpr const char* kLicenceName = "GNU General Public License, version 3 or later (GPL-3.0-or-later)";
constexpr const char* kLicenceNotice =
    "Korvanto is free software: you can redistribute it and/or modify it\n"
    "under the terms of the GNU General Public License as published by the\n"
    "Free Software Foundation, either version 3 of the License, or (at your\n"
    "option) any later version.\n"
    "\n"
    "Korvanto is distributed in the hope that it will be useful, but\n"
    "WITHOUT ANY WARRANTY; without even the implied warranty of\n"
    "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU\n"
    "General Public License for more details.\n"
    "\n"
    "You should have received a copy of the GNU General Public License\n"
    "along with Korvanto (on Debian in /usr/share/common-licenses/GPL-3).\n"
    "If not, see <https://www.gnu.org/licenses/>.";

// Libraries the program may be linked with, found by a name only they export. Every
// function named here takes nothing and returns a static string.
using VersionText = const char* (*)();

// No value means that no loaded library exports the function; an empty string means that it was
// found but returned null. The caller can thus still credit a library without a version.
std::optional<std::string> LoadedText(const char* function) {
    void* symbol = dlsym(RTLD_DEFAULT, function);
    if (!symbol) return std::nullopt;
    const char* text = reinterpret_cast<VersionText>(symbol)();
    return std::string(text ? text : "");
}

// "libsndfile-1.2.0" -> "1.2.0"; "libcurl/7.88.1 OpenSSL/3.0.15" -> "7.88.1".
std::string VersionAfter(const std::string& text, std::string_view prefix) {
    // A text without the prefix gives an empty version, which LibraryLines then leaves out
    // together with its space.
    if (text.compare(0, prefix.size(), prefix) != 0) return {};
    const std::string rest = text.substr(prefix.size());
    // Without a space find returns npos, and substr then takes the whole rest.
    return rest.substr(0, rest.find(' '));
}

// GLib exports its version as three unsigned variables, not as a function, so the symbols are read
// as data and LoadedText cannot serve here.
std::optional<std::string> GlibVersion() {
    const auto* major = static_cast<const unsigned*>(dlsym(RTLD_DEFAULT, "glib_major_version"));
    const auto* minor = static_cast<const unsigned*>(dlsym(RTLD_DEFAULT, "glib_minor_version"));
    const auto* micro = static_cast<const unsigned*>(dlsym(RTLD_DEFAULT, "glib_micro_version"));
    // All three must be found before any is read; a partial version is never built.
    if (!major || !minor || !micro) return std::nullopt;
    return std::to_string(*major) + "." + std::to_string(*minor) + "." + std::to_string(*micro);
}

std::string LibraryLines(const std::vector<LibraryCredit>& credits) {
    std::string lines;
    for (const LibraryCredit& c : credits) {
        // The break goes before each line but the first, so the list ends without an empty line.
        if (!lines.empty()) lines += "\n";
        // With a version this gives "libcurl 7.88.1: curl licence (MIT-style)", without one
        // "libcurl: curl licence (MIT-style)".
        lines += c.name + (c.version.empty() ? "" : " " + c.version) + ": " + c.licence;
    }
    return lines;
}

}  // namespace

std::vector<LibraryCredit> LinkedLibraryCredits(const LameSearch& lameSearch) {
    std::vector<LibraryCredit> credits;
    const wxVersionInfo wx = wxGetLibraryVersionInfo();
    credits.push_back({"wxWidgets",
                       std::to_string(wx.GetMajor()) + "." + std::to_string(wx.GetMinor()) + "." +
                           std::to_string(wx.GetMicro()),
                       "wxWindows Library Licence"});
    // The audio libraries are loaded at run time; the box names those that load.
    if (const std::string synth = SynthLibraryVersion(); !synth.empty())
        credits.push_back({"FluidSynth", synth, "LGPL-2.1-or-later"});
    // The WAV, FLAC, Ogg and Opus files are written through it.
    if (const std::string text = SndfileWriter::LibraryVersion(); !text.empty())
        credits.push_back({"libsndfile", VersionAfter(text, "libsndfile-"), "LGPL-2.1-or-later"});
    if (const auto lame = FoundLameVersion(lameSearch)) credits.push_back({"LAME", *lame, "LGPL-2.0-or-later"});
    // Asking by symbol needs no link-time reference to libcurl. Its text goes on to name other
    // libraries, which VersionAfter cuts off at the first space.
    if (const auto text = LoadedText("curl_version"))
        credits.push_back({"libcurl", VersionAfter(*text, "libcurl/"), "curl licence (MIT-style)"});
    if (const auto version = GlibVersion()) credits.push_back({"GLib", *version, "LGPL-2.1-or-later"});
    return credits;
}

wxAboutDialogInfo AboutBoxInfo(const LameSearch& lame) {
    wxAboutDialogInfo info;
    info.SetName("Korvanto");
    info.SetVersion(KV_VERSION_STRING);
    info.SetDescription(wxString::FromUTF8(std::string(kDescription) + "\n\nLicence: " + kLicenceName +
                                           "\n\nBuilt with:\n" + LibraryLines(LinkedLibraryCredits(lame))));
    info.SetCopyright(wxString::FromUTF8(kCopyright));
    info.SetLicence(kLicenceNotice);
    return info;
}

void ShowAboutBox(wxWindow* parent, const LameSearch& lame) {
    wxAboutDialogInfo info = AboutBoxInfo(lame);
    // The installed theme icon when there is one, else the window's own.
    wxIcon icon = wxArtProvider::GetIcon("korvanto", wxART_OTHER, wxSize(128, 128));
    // Without a parent the cast is given null and yields null, so the icon simply stays invalid
    // and is not set below.
    if (!icon.IsOk())
        if (auto* top = dynamic_cast<wxTopLevelWindow*>(parent ? wxGetTopLevelParent(parent) : nullptr))
            icon = top->GetIcon();
    if (icon.IsOk()) info.SetIcon(icon);
    wxAboutBox(info, parent);
}

}  // namespace kv
