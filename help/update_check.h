#pragma once
// Asks the maker's web server whether a newer release exists.
#include <cstddef>
#include <string>

#include "build_info.h"

namespace kv {

inline constexpr const char* kVersionFilePath = "/download/versioninfo/kvo_any.txt";
inline constexpr const char* kDownloadPagePath = "/download.htm";
inline constexpr std::size_t kVersionAnswerLimit = 1024;

struct UpdateCheckConfig {
    // Host name, optionally with a port: "www.velmora.example" or "127.0.0.1:8080".
    std::string host = "www.velmora.example";
    // Page opened when a newer version exists; empty means http://<host>/download.htm.
    std::string downloadPage;
    std::string appVersion = KV_VERSION_STRING;
};

// "http://<host>/download/versioninfo/kvo_any.txt".
std::string VersionFileUrl(const std::string& host);
// "http://<host>/download.htm".
std::string DownloadPageUrl(const std::string& host);

// 100*(c0-'0') + 10*(c2-'0') + (c4-'0') over the first five characters; the
// separators are not looked at. Characters past the end of a shorter text count as 0 bytes.
int VersionNumber(const std::string& text);

// The whole interactive check: fetch the version file (gives up after about two
// seconds), then tell the user there is nothing new, or offer the download page.
// The fetch runs on a thread of its own while the calling (user-interface) thread keeps
// drawing the windows (which take no input meanwhile); alerts go through ShowNoteAlert/AskAlert
// once it is over.
void CheckForUpdates(const UpdateCheckConfig& config);

}  // namespace kv
