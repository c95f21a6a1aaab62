#include "batch/run_steps.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.h"

std::string MessageText(const std::string& text) {
    return ToPlatformString(FromPlatformString(text)).value_or(std::string());
}

std::filesystem::path OutputFolderFor(const SourceParts& source, const BatchOptions& options) {
    return options.saveInSourceFolder ? source.folder : options.saveFolder;
}

bool OutputFolderExists(const std::filesystem::path& folder) {
    const std::string& text = folder.native();
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(text.c_str(), &st) == 0;
}

bool CommitResult(PendingOutput& pending, const std::filesystem::path& folder, const std::string& baseName,
                  const std::string& extension, bool overwrite, std::filesystem::path* written,
                  std::string* detail) {
    int err = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::filesystem::path target = OutputPathFor(folder, baseName, extension, overwrite);
        if (pending.Commit(target.native(), overwrite)) {
            if (written) *written = target;
            return true;
        }
        err = errno;
        // Only a name taken since it was chosen is worth another try.
        if (overwrite || err != EEXIST) break;
    }
    if (detail) *detail = ErrnoText(err);
    errno = err;
    return false;
}

std::string ErrnoText(int err) {
    return err ? std::string(std::strerror(err)) : std::string();
}

void FailWrite(FileOutcome& outcome, int err, const std::filesystem::path& target) {
    outcome.result = FileResult::WriteFailed;
    outcome.cause = CauseOfErrno(err);
    outcome.detail = ErrnoText(err);
    outcome.attempted = target;
}
