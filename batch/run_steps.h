#pragma once
// Steps that both batch runs take for every file.
#include <filesystem>
#include <string>

#include "batch/batch_run.h"
#include "batch/output_naming.h"
#include "batch/safe_output.h"

namespace kv {

// UTF-8 text of a name or path for messages (bytes that are not UTF-8 become U+FFFD).
std::string MessageText(const std::string& text);
inline std::string MessageText(const std::filesystem::path& path) { return MessageText(path.native()); }

// The folder that receives the results of this source.
std::filesystem::path OutputFolderFor(const SourceParts& source, const BatchOptions& options);

// True when folder is an absolute path that names an existing item, or one that cannot be
// looked at for a reason other than its absence.
bool OutputFolderExists(const std::filesystem::path& folder);

// Marks the outcome as a result for target that could not be written, for the cause err gives.
void FailWrite(FileOutcome& outcome, int err, const std::filesystem::path& target);
// The same for a failure noted where it happened.
void FailWrite(FileOutcome& outcome, const Failure& failure, const std::filesystem::path& target);

}  // namespace kv
