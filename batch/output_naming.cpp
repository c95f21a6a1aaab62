/*
 * Splits source paths, builds result names and moves pending results to the first free one.
 * Without overwriting, names run song.mid, song_1.mid, song_2.mid; OutputNamer remembers per name
 * where to go on, so a long run of equal names does not search from the start each time. Finding a
 * name free does not reserve it: the move itself decides, and OutputNamer::Commit tries the next
 * number when another file got there first.
 */
#include "batch/output_naming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "batch/safe_output.h"
#include "engine/instrument_names.h"

namespace kv {

// The channel counts from 0 across ports of 16: channel 9 gives "10", and channel 25 is port 1,
// number 10, which gives "2-10". The program is ignored for drums.
std::string StemBaseName(const std::string& songBaseName, int channel, bool drums, int program) {
    constexpr int kChannelsPerPort = 16;
    const int port = channel / kChannelsPerPort;
    const int number = channel % kChannelsPerPort + 1;
    char label[32];
    if (port == 0)
        std::snprintf(label, sizeof label, "%02d", number);
    else
        std::snprintf(label, sizeof label, "%d-%02d", port + 1, number);
    return songBaseName + " - " + label + ' ' + (drums ? "Drums" : instrumentName(program));
}

namespace {

std::filesystem::path NumberedPath(const std::filesystem::path& folder, const std::string& baseName,
                                   const std::string& extension, unsigned long long n) {
    if (n == 0) return JoinPath(folder, baseName + '.' + extension);
    return JoinPath(folder, baseName + '_' + std::to_string(n) + '.' + extension);
}

}  // namespace

SourceParts SplitSourcePath(const std::filesystem::path& path) {
    const std::string& text = path.native();
    SourceParts parts;
    const auto slash = text.rfind('/');
    std::string name;
    if (slash == std::string::npos) {
        name = text;
    } else {
        // For "/song.mid" the slash itself is kept as the folder; an empty folder would look like
        // a path without one.
        parts.folder = text.substr(0, slash == 0 ? 1 : slash);
        name = text.substr(slash + 1);
    }
    const auto dot = name.rfind('.');
    // A leading dot does not start an extension: ".mid" is all base name. Only the last dot
    // splits, so "a.b.mid" gives "a.b" and "mid".
    if (dot == std::string::npos || dot == 0) {
        parts.baseName = name;
    } else {
        parts.baseName = name.substr(0, dot);
        parts.extension = name.substr(dot + 1);
    }
    return parts;
}

std::filesystem::path JoinPath(const std::filesystem::path& folder, const std::string& name) {
    const std::string& text = folder.native();
    // A folder such as "/" already ends in a slash and gets no second one.
    if (!text.empty() && text.back() == '/') return text + name;
    return text + '/' + name;
}

bool RegularFileExists(const std::filesystem::path& path) {
    if (path.empty()) return false;
    struct stat st {};
    // stat follows links, so a link to a regular file counts, while a folder or a dangling link
    // does not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool NameTooLongFor(const std::filesystem::path& folder, const std::string& name) {
    // pathconf gives -1 on failure or when there is no fixed limit; 255 is used then. The size
    // compared is in bytes, so accented letters in UTF-8 count more than once.
    long limit = folder.empty() ? -1 : ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) limit = 255;
    return name.size() > std::size_t(limit);
}

std::filesystem::path UniqueOutputPath(const std::filesystem::path& folder, const std::string& baseName,
                                       const std::string& extension) {
    std::filesystem::path candidate = JoinPath(folder, baseName + '.' + extension);
    for (unsigned long long n = 1; RegularFileExists(candidate); ++n)
        candidate = JoinPath(folder, baseName + '_' + std::to_string(n) + '.' + extension);
    return candidate;
}

std::filesystem::path OutputPathFor(const std::filesystem::path& folder, const std::string& baseName,
                                    const std::string& extension, bool overwriteFiles) {
    if (overwriteFiles) return JoinPath(folder, baseName + '.' + extension);
    return UniqueOutputPath(folder, baseName, extension);
}

std::string OutputNamer::Key(const std::filesystem::path& folder, const std::string& baseName,
                             const std::string& extension) {
    std::string key = folder.native();
    // A path cannot contain a null character, so the parts stay distinct: "ab" with "c" never
    // gives the same key as "a" with "bc".
    key += '\0';
    key += baseName;
    key += '\0';
    key += extension;
    return key;
}

unsigned long long OutputNamer::FirstFree(const std::string& key, const std::filesystem::path& folder,
                                          const std::string& baseName, const std::string& extension) const {
    // Starts at the remembered number, so a lower number that has become free since is not used
    // again.
    const auto known = m_next.find(key);
    unsigned long long n = known == m_next.end() ? 0 : known->second;
    while (RegularFileExists(NumberedPath(folder, baseName, extension, n))) ++n;
    return n;
}

// Shows the name a commit would try first, without reserving it or changing the remembered
// numbers.
std::filesystem::path OutputNamer::Peek(const std::filesystem::path& folder, const std::string& baseName,
                                        const std::string& extension) {
    return NumberedPath(folder, baseName, extension, FirstFree(Key(folder, baseName, extension), folder, baseName, extension));
}

bool OutputNamer::Commit(PendingOutput& pending, const std::filesystem::path& folder, const std::string& baseName,
                         const std::string& extension, bool overwrite, std::filesystem::path* written,
                         Failure* failure) {
    auto fail = [&](const Failure& why) {
        if (!failure) return false;
        // A write-protected target is reported as such whatever the error number says, so it is
        // asked about first.
        const int err = why.sysErrno;
        // A move tells apart only what the user can mend at the name: the rest is the system's
        // words for a result that could not be written.
        if (pending.WriteProtected())
            *failure = Failure{FailureCause::WriteProtected, err, {}};
        else if (err == ENAMETOOLONG)
            *failure = Failure::FromErrno(err);
        else
            *failure = Failure{FailureCause::Other, err, ErrnoText(err)};
        return false;
    };
    if (overwrite) {
        // Number 0 is the plain name. Overwriting neither reads nor changes the remembered
        // numbers.
        const std::filesystem::path target = NumberedPath(folder, baseName, extension, 0);
        Failure why;
        if (!pending.Commit(target.native(), true, &why)) return fail(why);
        if (written) *written = target;
        return true;
    }
    const std::string key = Key(folder, baseName, extension);
    unsigned long long n = FirstFree(key, folder, baseName, extension);
    for (;;) {
        const std::filesystem::path target = NumberedPath(folder, baseName, extension, n);
        Failure why;
        if (pending.Commit(target.native(), false, &why)) {
            // Remembered only after a successful move: if song.mid is taken and song_1.mid was
            // written, 2 is stored. A result under the plain name stores nothing.
            if (n > 0) m_next[key] = n + 1;
            if (written) *written = target;
            return true;
        }
        // Only a file that took the name since it was found free is passed over; anything
        // else there (a folder, a dangling link) fails the result, as it always did.
        if (why.sysErrno != EEXIST || !RegularFileExists(target)) return fail(why);
        // The pending file is still whole after a refused move, so the loop can offer it the next
        // free name.
        ++n;
        while (RegularFileExists(NumberedPath(folder, baseName, extension, n))) ++n;
    }
}

}  // namespace kv
