#include "batch/source_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace kv {

namespace {

// Folds only A to Z, whatever the locale; the size test keeps std::equal within b.
bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// What a folder holds that the walk wants: sub-folders (not links to them) and MIDI files
// (links to regular files count), each name once, in name order.
struct Item {
    std::string name;
    bool folder = false;
};

struct Level {
    std::vector<Item> items;
    std::size_t next = 0;
    std::size_t pathLength = 0;  // of the walk's path up to this folder
    dev_t dev = 0;
    ino_t ino = 0;
};

// Reads the open folder fd; false (errno set) when it cannot be read to its end. Takes over fd.
bool ReadFolder(int fd, std::vector<Item>* items) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) return errno == 0;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone meanwhile
                return false;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            items->push_back({std::string(name), true});
        } else if ((type == DT_REG || type == DT_LNK) && HasMidiFileName(std::string(name))) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0) {
                if (S_ISREG(st.st_mode)) items->push_back({std::string(name), false});
            } else if (errno != ENOENT && errno != ELOOP) {
                // A folder whose items cannot be looked at (read, not searchable) is unreadable.
                return false;
            }
        }
    }
}

}  // namespace

bool HasMidiFileName(const std::filesystem::path& path) {
    static constexpr std::array<std::string_view, 4> kExtensions{".mid", ".midi", ".kar", ".rmi"};
    // The last dot decides: "a.KAR" matches, while "a.mid.bak" and a file named just ".mid" do
    // not.
    const std::string extension = path.extension().string();
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](std::string_view e) { return SameNoCase(extension, e); });
}

std::vector<SourceTreeEntry> WalkSourceTree(const std::filesystem::path& folder) {
    std::vector<SourceTreeEntry> found;
    struct stat rootStat {};
    if (folder.empty() || ::stat(folder.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) return found;
    std::string path = folder.native();
    while (path.size() > 1 && path.back() == '/') path.pop_back();

    // The folder the walk is in; only it is kept open, and the way back up is its "..", checked
    // against the folder that was left.
    UniqueFd here(::open(path.c_str(), (kFolderFlags & ~O_NOFOLLOW)));
    std::vector<Level> way;
    auto enter = [&](UniqueFd fd) -> bool {
        Level level;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return false;
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        level.pathLength = path.size();
        const int readable = ::dup(fd.get());
        if (readable < 0 || !ReadFolder(readable, &level.items)) return false;
        std::sort(level.items.begin(), level.items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
        here = std::move(fd);
        way.push_back(std::move(level));
        return true;
    };
    if (!here || !enter(std::move(here))) {
        found.push_back({folder, errno ? errno : EIO});
        return found;
    }
    auto joined = [&](const std::string& name) { return path == "/" ? "/" + name : path + "/" + name; };
    while (!way.empty()) {
        Level& level = way.back();
        if (level.next < level.items.size()) {
            const Item item = level.items[level.next++];
            if (!item.folder) {
                found.push_back({joined(item.name), 0});
                continue;
            }
            UniqueFd child(::openat(here.get(), item.name.c_str(), kFolderFlags));
            const std::string childPath = joined(item.name);
            if (!child) {
                // A link put in its place meanwhile is not followed, and is no error.
                if (errno != ELOOP && errno != ENOTDIR) found.push_back({childPath, errno});
                continue;
            }
            const std::size_t before = path.size();
            path = childPath;
            if (!enter(std::move(child))) {
                found.push_back({childPath, errno ? errno : EIO});
                path.resize(before);
            }
            continue;
        }
        way.pop_back();
        if (way.empty()) break;
        const Level& parent = way.back();
        path.resize(parent.pathLength);
        UniqueFd up(::openat(here.get(), "..", kFolderFlags & ~O_NOFOLLOW));
        struct stat st {};
        if (!up || ::fstat(up.get(), &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino) {
            // The folder was moved away meanwhile: what is left of the walk cannot be reached.
            found.push_back({path, ESTALE});
            break;
        }
        here = std::move(up);
    }
    return found;
}

}  // namespace kv
