#pragma once
// Steps that both batch runs take for every file.
#include <filesystem>
#include <string>

#include "batch/batch_run.h"
#include "batch/output_naming.h"
#include "batch/safe_output.h"

// UTF-8 text of a name or path for messages (bytes that are not UTF-8 become U+FFFD).
std::string MessageText(const std::string& text);
inline std::string MessageText(const std::filesystem::path& path) { return MessageText(path.native()); }

// The folder that receives the results of this source.
std::filesystem::path OutputFolderFor(const SourceParts& source, const BatchOptions& options);

// True when folder is an absolute path that names an existing item.
bool OutputFolderExists(const std::filesystem::path& folder);

// Moves a finished result to folder/base.ext (replacing) or to the first free numbered name,
// taking the next number when another file took the chosen one meanwhile. On success *written
// holds the final path; on failure the pending file is still there for its owner to drop,
// *detail says why and errno holds the cause.
bool CommitResult(PendingOutput& pending, const std::filesystem::path& folder, const std::string& baseName,
                  const std::string& extension, bool overwrite, std::filesystem::path* written,
                  std::string* detail);

// The reason errno gives, as text.
std::string ErrnoText(int err);

// Marks the outcome as a result for target that could not be written, for the cause err gives.
void FailWrite(FileOutcome& outcome, int err, const std::filesystem::path& target);
