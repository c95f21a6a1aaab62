#pragma once
// The documents that come with the application and the web addresses it opens.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "help/web_address.h"
#include "platform/paths.h"
#include "platform/status.h"

namespace kv {

enum class DocumentOpening { Opened, Missing, LaunchFailed };

// Opens a document of the resources folder ("KVOHelp.htm", "History.txt") in the
// user's chosen application; *path, when given, gets where the document is.
DocumentOpening OpenResourceDocument(const std::wstring& name, std::filesystem::path* path = nullptr);

enum class FolderOpening { Opened, NotAbsolute, NotAFolder, LaunchFailed };

// Shows the folder in the file manager (the desktop's application for folders).
FolderOpening OpenFolder(const std::filesystem::path& folder);

// Hands the documents to the desktop, which opens each in its application.
// kParamErr (-50) when there is none; otherwise the first failing status.
Status SendOpenDocuments(const std::vector<FSSpec>& documents);

// Opens an address that passes IsWebAddress in the default web browser. Anything else
// (no scheme, file:, javascript:, control characters, ...) is refused with kParamErr
// and never reaches the browser.
Status OpenUrl(const std::string& url);

// Replaces the desktop launchers, so tests can see what would be opened without
// opening it. Each returns true when the launch was accepted. An empty function
// restores the real launcher for that kind.
using DocumentLauncher = std::function<bool(const std::string& path)>;
using UrlLauncher = std::function<bool(const std::string& url)>;
void SetLauncherForTesting(DocumentLauncher documents, UrlLauncher urls);

}  // namespace kv
