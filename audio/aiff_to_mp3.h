#pragma once
// Encodes a rendered AIFF file into an MP3 file under a progress display that can be cancelled.
#include <string>

#include "platform/progress.h"

// aiffPath and mp3Folder are absolute paths; mp3Name is the bare name with its ".mp3" ending.
// True when the batch is to go on with its next file (also when the AIFF file cannot be
// opened or read), false when it is to stop: the encoder cannot be opened or fails, or
// the user confirmed the cancel question. A partly written MP3 file is left in place.
bool TranscodeAiffToMp3(ProgressHost& host, const std::wstring& aiffPath,
                        const std::wstring& mp3Folder, const std::wstring& mp3Name);
