#include "help/help_documents.h"

#include <sys/stat.h>

#include <utility>

#include <wx/string.h>
#include <wx/utils.h>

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

bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool IsWebAddress(const std::string& url) {
    std::size_t rest = 0;
    if (StartsWithNoCase(url, "http://"))
        rest = 7;
    else if (StartsWithNoCase(url, "https://"))
        rest = 8;
    else
        return false;
    // Printable ASCII only: no spaces, control characters or bytes a launcher could misread.
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    // There must be somewhere to go: "http:///x" or "http://?q" names no host.
    const std::size_t end = url.find_first_of("/?#", rest);
    std::string authority = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    return !authority.empty() && authority[0] != ':';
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
        if (first == kNoErr) first = st;
    }
    return first;
}

void OpenResourceDocument(const std::wstring& name) {
    const auto platformName = ToPlatformString(name);
    if (!platformName) return;
    FSSpec spec;
    if (ResourceFileSpec(*platformName, &spec) != kNoErr) return;
    (void)SendOpenDocuments({spec});
}

Status OpenUrl(const std::string& url) {
    if (!IsWebAddress(url)) return kParamErr;
    return UrlLaunch()(url) ? kNoErr : kGenericErr;
}

void SetLauncherForTesting(DocumentLauncher documents, UrlLauncher urls) {
    DocumentLaunch() = documents ? std::move(documents) : DocumentLauncher(LaunchWithDesktop);
    UrlLaunch() = urls ? std::move(urls) : UrlLauncher(LaunchWithBrowser);
}
