/*
 * Passes local paths and web addresses to the desktop through two launcher functions, each held in
 * a function-local static that tests can replace. Paths are checked with stat before launching, so
 * a path that isn't there is told apart from a refused launch. A resource document is resolved
 * from its name to a path, sent as a list of one, and the returned status is folded into the three
 * outcomes the caller sees.
 */
#include "help/help_documents.h"

#include <sys/stat.h>

#include <utility>

#include <wx/string.h>
#include <wx/utils.h>

namespace kv {

namespace {

bool LaunchWithDesktop(const std::string& path) {
    return wxLaunchDefaultApplication(wxString::FromUTF8(path.c_str(), path.size()));
}

bool LaunchWithBrowser(const std::string& url) {
    return wxLaunchDefaultBrowser(wxString::FromUTF8(url.c_str(), url.size()));
}

DocumentLauncher& DocumentLaunch() {
    static DocumentLauncher launch = LaunchWithDesktop;
    return launch;
}

UrlLauncher& UrlLaunch() {
    static UrlLauncher launch = LaunchWithBrowser;
    return launch;
}

}  // namespace

FolderOpening OpenFolder(const std::filesystem::path& path) {
    const std::string& folder = path.native();
    // stat reads only up to the first NUL, so a path containing one would be checked as a shorter,
    // different path.
    if (folder.empty() || folder[0] != '/' || folder.find('\0') != std::string::npos) return FolderOpening::NotAbsolute;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return FolderOpening::NotAFolder;
    return DocumentLaunch()(folder) ? FolderOpening::Opened : FolderOpening::LaunchFailed;
}

Status SendOpenDocuments(const std::vector<FSSpec>& documents) {
    if (documents.empty()) return kParamErr;
    Status first = kNoErr;
    for (const FSSpec& spec : documents) {
        Status st = kNoErr;
        struct stat info {};
        if (spec.path.empty() || spec.path[0] != '/' || spec.path.find('\0') != std::string::npos)
            st = kParamErr;
        else if (::stat(spec.path.c_str(), &info) != 0)
            st = kFnfErr;
        else if (!DocumentLaunch()(spec.path))
            st = kGenericErr;
        // A failure doesn't stop the loop: with a missing file, a good one and a refused launch,
        // the good one still opens and kFnfErr is returned.
        if (first == kNoErr) first = st;
    }
    return first;
}

DocumentOpening OpenResourceDocument(const std::wstring& name, std::filesystem::path* path) {
    const auto platformName = ToPlatformString(name);
    if (!platformName) return DocumentOpening::Missing;
    FSSpec spec;
    if (ResourceFileSpec(*platformName, &spec) != kNoErr) return DocumentOpening::Missing;
    // Set before launching, so the caller has the location even when the launch fails.
    if (path) *path = spec.path;
    switch (SendOpenDocuments({spec})) {
        case kNoErr: return DocumentOpening::Opened;
        case kFnfErr:
        case kParamErr: return DocumentOpening::Missing;
        default: return DocumentOpening::LaunchFailed;
    }
}

Status OpenUrl(const std::string& url) {
    if (!IsWebAddress(url)) return kParamErr;
    return UrlLaunch()(url) ? kNoErr : kGenericErr;
}

void SetLauncherForTesting(DocumentLauncher documents, UrlLauncher urls) {
    DocumentLaunch() = documents ? std::move(documents) : DocumentLauncher(LaunchWithDesktop);
    UrlLaunch() = urls ? std::move(urls) : UrlLauncher(LaunchWithBrowser);
}

}  // namespace kv
