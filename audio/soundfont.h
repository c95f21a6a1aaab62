#pragma once
// Where the synthesiser's instruments come from: the default search over the SoundFonts that
// Debian's packages install, and the reasons why no SoundFont may be usable.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv {

// The places searched, in order, when no SoundFont has been chosen.
const std::vector<std::string>& DefaultSoundFontCandidates();

// True when path names a regular file (links followed). *err, when given, gets the errno of a
// path that cannot be looked at, EISDIR for one that names anything but a file, else 0.
bool IsRegularFile(const std::string& path, int* err = nullptr);

// First candidate that is an existing regular file (links followed); empty when none is.
std::string FirstExistingSoundFont(const std::vector<std::string>& candidates);

// True when the FluidSynth in use reads DLS files too (Debian builds it with libinstpatch,
// which reads them); SF2 and SF3 it always reads.
bool SynthReadsDls();
// True when the name ends in a SoundFont extension the synthesiser reads (.sf2, .sf3, and .dls
// where SynthReadsDls), in any case.
bool IsSoundFontName(const std::filesystem::path& name);

// The SoundFont that a song brings: song.sf2 or song.sf3 (or song.dls) beside song.mid, else the
// only SoundFont in the song's folder. Each folder is looked through once, however many songs
// it holds; safe to use from several threads.
class SongSoundFonts {
public:
    // Empty when the song brings none.
    std::string For(const std::filesystem::path& song);

private:
    struct Folder {
        std::map<std::string, std::string> byStem;  // the folder's SoundFonts by name without extension
        std::string only;                           // the one SoundFont of the folder, when it holds one
    };
    const Folder& Look(const std::filesystem::path& folder);

    std::mutex m_mutex;
    std::map<std::filesystem::path, Folder> m_folders;
};

enum class SoundFontIssue {
    None,            // a SoundFont is loaded, or found and not yet tried
    NotStarted,      // the synthesiser is not running
    NoneInstalled,   // nothing chosen and none of the default places holds a SoundFont
    ChosenMissing,   // the chosen file no longer exists
    ChosenNotAFile,  // the chosen path names a folder or a device
    NotLoadable,     // the synthesiser could not read the file as a SoundFont
};

// One or two sentences for the user: what is wrong and how to put it right.
std::string SoundFontIssueText(SoundFontIssue issue, const std::string& path);

// While it lives, this thread loads a SoundFont alone: no other thread of the process loads
// one meanwhile, and the OpenMP regions that this thread starts (FluidSynth loads a font's
// samples in one) run on it alone.
// - One load at a time: FluidSynth's sample cache, which gives every load of a file the samples
//   read by the first, is guarded by a GLib mutex that the thread sanitizer cannot see; our own
//   lock orders the loads where it can. The first load of a file reads it, and every later one
//   of the same file only reads its presets, so a batch's workers lose little by waiting.
// - One thread: OpenMP reads its wait policy as the library comes in, before main, and by
//   default a team's idle threads spin after each region: a team of every core per load burns
//   the cores that the renders of a batch need, and on one thread the load is no slower. The
//   thread's own team size is restored afterwards. A FluidSynth built without OpenMP brings no
//   runtime, and this part does nothing.
class SingleThreadedLoad {
public:
    SingleThreadedLoad();
    ~SingleThreadedLoad();
    SingleThreadedLoad(const SingleThreadedLoad&) = delete;
    SingleThreadedLoad& operator=(const SingleThreadedLoad&) = delete;

private:
    std::unique_lock<std::mutex> m_one;
    int m_previous = 0;
};

}  // namespace kv
