/*
 * Finds SoundFont files and keeps their loading to one thread at a time. The default search takes
 * the first usable candidate, while SongSoundFonts scans a song's folder once, filters it by
 * extension and file type, and answers later songs from its cache. What FluidSynth brought into
 * the process (OpenMP, DLS support) is learnt by looking up symbols with dlsym, once, and the
 * answer is kept. SingleThreadedLoad must live for the whole of a load, since its destructor gives
 * back both the lock and the thread count.
 */
#include "audio/soundfont.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>

namespace kv {

const std::vector<std::string>& DefaultSoundFontCandidates() {
    static const std::vector<std::string> candidates = {
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        "/usr/share/sounds/sf3/default-GM.sf3",
    };
    return candidates;
}

// Writes *err on success too, so a caller need not clear it first; a missing file gives ENOENT.
bool IsRegularFile(const std::string& path, int* err) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        if (err) *err = errno;
        return false;
    }
    if (err) *err = S_ISREG(st.st_mode) ? 0 : EISDIR;
    return S_ISREG(st.st_mode);
}

std::string FirstExistingSoundFont(const std::vector<std::string>& candidates) {
    for (const auto& path : candidates)
        if (!path.empty() && IsRegularFile(path)) return path;
    return {};
}

namespace {

// The OpenMP runtime that FluidSynth brings into the process, when it brings one.
struct OpenMpTeam {
    // Either both are set or both are null, so testing one is enough.
    void (*setNumThreads)(int) = nullptr;
    int (*getMaxThreads)() = nullptr;
};

const OpenMpTeam& OpenMp() {
    static const OpenMpTeam team = [] {
        OpenMpTeam t;
        t.setNumThreads = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
        t.getMaxThreads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
        // One without the other is useless: the count could not be read before the change, or not
        // be set at all.
        if (!t.setNumThreads || !t.getMaxThreads) t = {};
        return t;
    }();
    return team;
}

std::mutex& LoadLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

// The lock is taken in the initialiser, before the thread count is touched. With a count of 8,
// m_previous becomes 8 and the load runs on 1; without OpenMP it stays 0, which tells the
// destructor to restore nothing.
SingleThreadedLoad::SingleThreadedLoad() : m_one(LoadLock()) {
    if (const OpenMpTeam& omp = OpenMp(); omp.setNumThreads) {
        m_previous = omp.getMaxThreads();
        omp.setNumThreads(1);
    }
}

SingleThreadedLoad::~SingleThreadedLoad() {
    // Runs before the members are destroyed, so the count is back before m_one releases the lock.
    if (m_previous > 0) OpenMp().setNumThreads(m_previous);
}

bool SynthReadsDls() {
    // libinstpatch is in the process when FluidSynth was built with it.
    static const bool reads = dlsym(RTLD_DEFAULT, "ipatch_init") != nullptr;
    return reads;
}

namespace {

// The extension of name in lower case, with its dot.
std::string LowerExtension(const std::filesystem::path& name) {
    std::string ext = name.extension().string();
    // tolower is undefined for negative values, which a plain char may hold for bytes beyond
    // ASCII; hence the cast.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool IsSoundFontName(const std::filesystem::path& name) {
    const std::string ext = LowerExtension(name);
    return ext == ".sf2" || ext == ".sf3" || (ext == ".dls" && SynthReadsDls());
}

// Call with m_mutex held. The reference stays valid as the cache grows, because a std::map does
// not move its entries. Empty results are cached as well, so a font added to a folder after its
// first look is not noticed.
const SongSoundFonts::Folder& SongSoundFonts::Look(const std::filesystem::path& folder) {
    if (const auto it = m_folders.find(folder); it != m_folders.end()) return it->second;
    Folder found;
    std::size_t count = 0;
    std::error_code ec;
    // The error_code forms keep a folder that cannot be read from throwing: the loop ends, and
    // whatever was found up to then is kept.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        // The file check passes over a folder that happens to be named like a SoundFont.
        if (!IsSoundFontName(path.filename()) || !IsRegularFile(path.string())) continue;
        ++count;
        found.only = path.string();
        // sf2 before sf3 before dls, whatever order the folder lists them in.
        std::string& same = found.byStem[path.stem().string()];
        if (same.empty() || LowerExtension(path) < LowerExtension(same)) same = path.string();
    }
    // Two fonts leave no single choice, even when they share a stem: song.sf2 and song.sf3 count
    // as 2, so only is emptied while byStem still serves song.mid.
    if (count != 1) found.only.clear();
    return m_folders.emplace(folder, std::move(found)).first->second;
}

std::string SongSoundFonts::For(const std::filesystem::path& song) {
    // Held through the scan, so two threads asking about one folder do not both read it; the
    // result is copied out before the lock goes.
    std::lock_guard lock(m_mutex);
    // A bare "song.mid" has no parent path and is looked up in the current folder.
    const Folder& folder = Look(song.has_parent_path() ? song.parent_path() : std::filesystem::path("."));
    // The stem must match exactly, case included: Song.sf2 does not belong to song.mid, though it
    // may still be returned as the folder's only font.
    if (const auto it = folder.byStem.find(song.stem().string()); it != folder.byStem.end()) return it->second;
    return folder.only;
}

std::string SoundFontIssueText(SoundFontIssue issue, const std::string& path) {
    switch (issue) {
    case SoundFontIssue::None:
        return {};
    case SoundFontIssue::NotStarted:
        return "The MIDI synthesiser is not running, so no audio can be rendered.";
    case SoundFontIssue::NoneInstalled:
        return "No SoundFont was found, so no audio can be rendered. Install the package "
               "fluid-soundfont-gm, or choose a SoundFont file (.sf2 or .sf3).";
    case SoundFontIssue::ChosenMissing:
        return "The SoundFont \"" + path + "\" does not exist any more. Choose another "
               "SoundFont file (.sf2 or .sf3).";
    case SoundFontIssue::ChosenNotAFile:
        return "\"" + path + "\" is not a file. Choose a SoundFont file (.sf2 or .sf3).";
    case SoundFontIssue::NotLoadable:
        return "The synthesiser cannot read \"" + path + "\" as a SoundFont. Choose another "
               "SoundFont file (.sf2 or .sf3).";
    }
    // Reached only by a value outside the enumerators, since every case above returns.
    return {};
}

}  // namespace kv
