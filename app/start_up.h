#pragma once
// What the korvanto program does before the toolkit starts: it takes the user's locale, and
// answers --help without needing a display.
#include <filesystem>
#include <optional>
#include <vector>

namespace kv {

// The user's locale for everything; where that locale's characters are not UTF-8 (the C
// locale of a bare container), the characters of file names and arguments are read as UTF-8
// all the same, which is what this system's file names are.
void TakeUserLocale();

// --help or -h among the arguments (before any --): the usage goes to standard output and the
// exit status is returned; otherwise nothing.
std::optional<int> AnswerHelp(int argc, char** argv);

// Keeps the arguments as the bytes main was given: the toolkit decodes them with the locale it
// finds, which may not be UTF-8, and drops those it cannot decode.
void KeepArguments(int argc, char** argv);
// The files and folders named by the kept arguments (options left out, all after --), made
// absolute against the folder the program was started in; nothing when none were kept.
std::vector<std::filesystem::path> KeptFileArguments();

// The whole program: the locale, the kept arguments, --help, then the toolkit's run.
int RunWindowProgram(int argc, char** argv);

inline constexpr const char* kWindowUsage =
    "Usage: korvanto [FILE|FOLDER...]\n"
    "Opens the Korvanto window with the given MIDI files listed; a folder adds every MIDI file\n"
    "(.mid, .midi, .kar, .rmi) under it. The window converts them to MIDI format 0 or 1, or\n"
    "renders them to AIFF, MP3, WAV, FLAC, Ogg Vorbis or Opus.\n"
    "\n"
    "  -h, --help   show this help and exit\n"
    "  --           the arguments after it are files, even those whose names begin with -\n"
    "\n"
    "For scripts and servers, korvanto-batch does the same without a window (see\n"
    "korvanto-batch --help).\n";

}  // namespace kv
