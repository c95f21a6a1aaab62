#pragma once
// Steps that both batch runs take for every file.
#include <string>

#include "batch/batch_run.h"
#include "batch/output_naming.h"
#include "batch/safe_output.h"

// UTF-8 text of an application string for messages (characters that cannot be carried become '?').
std::string MessageText(const std::wstring& text);

// The folder that receives the results of this source.
std::wstring OutputFolderFor(const SourceParts& source, const BatchOptions& options);

// Resolves the source (probing its header when asked) and reads it into the song.
// Converted on success, otherwise why not; detail may get more.
FileResult ReadSourceIntoSong(const std::wstring& source, bool probeFirst, std::string* detail);

// Moves a finished result to folder/base.ext (replacing) or to the first free numbered name,
// taking the next number when another file took the chosen one meanwhile. On success *written
// holds the final path; on failure the pending file is still there for its owner to drop and
// *detail says why.
bool CommitResult(PendingOutput& pending, const std::wstring& folder, const std::wstring& baseName,
                  const std::wstring& extension, bool overwrite, std::wstring* written, std::string* detail);

// The reason errno gives, as text.
std::string ErrnoText(int err);
