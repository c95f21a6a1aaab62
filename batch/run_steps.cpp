#include "batch/run_steps.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/paths.h"

namespace kv {

std::string MessageText(const std::string& text) {
    return ToPlatformString(FromPlatformString(text)).value_or(std::string());
}

std::filesystem::path OutputFolderFor(const SourceParts& source, const BatchOptions& options) {
    if (options.saveInSourceFolder) return source.folder;
    const auto kept = options.subFolders.find(source.folder);
    if (kept == options.subFolders.end() || kept->second.empty()) return options.saveFolder;
    return options.saveFolder / kept->second;
}

bool OutputFolderExists(const std::filesystem::path& folder) {
    const std::string& text = folder.native();
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return false;
    struct stat st {};
    // Only a folder that is not there is missing; one that cannot be looked at for another
    // reason (a path too long) is left to the write to say why.
    return ::stat(text.c_str(), &st) == 0 || CauseOfErrno(errno) != FailureCause::NotFound;
}

void FailWrite(FileOutcome& outcome, const Failure& failure, const std::filesystem::path& target) {
    outcome.result = FileResult::WriteFailed;
    outcome.failure = failure;
    outcome.attempted = target;
}

void FailWrite(FileOutcome& outcome, int err, const std::filesystem::path& target) {
    FailWrite(outcome, Failure::FromErrno(err), target);
}

}  // namespace kv
