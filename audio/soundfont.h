#pragma once
// Where the synthesiser's instruments come from: the default search over the SoundFonts that
// Debian's packages install, and the reasons why no SoundFont may be usable.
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

// While it lives, the OpenMP regions that this thread starts (FluidSynth loads a SoundFont's
// samples in one) run in this thread alone. OpenMP reads its wait policy as the library comes
// in, before main, and by default a team's idle threads spin after each region: a team of every
// core per load burns the cores that the renders of a batch need, and on one thread the load is
// no slower. The thread's own team size is restored afterwards. A FluidSynth built without
// OpenMP brings no runtime, and this does nothing.
class SingleThreadedLoad {
public:
    SingleThreadedLoad();
    ~SingleThreadedLoad();
    SingleThreadedLoad(const SingleThreadedLoad&) = delete;
    SingleThreadedLoad& operator=(const SingleThreadedLoad&) = delete;

private:
    int m_previous = 0;
};

}  // namespace kv
