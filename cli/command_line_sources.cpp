/*
 * Hands out a run's sources one at a time: the arguments first, then the names cut from a list
 * descriptor at each separator. Bytes gather in m_buffer through ReadList, m_bufferPos marks where
 * the next name begins, and m_listDone ends the reading at end of file, on an error or on a stop.
 * Next waits in short polls, while Ready takes just what has already arrived. The descriptor is
 * not closed here; that stays with the caller.
 */
#include "cli/command_line_sources.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// How long a read of the list waits before it looks at the stop flag again.
constexpr int kPollMs = 100;

}  // namespace

CommandLineSources::CommandLineSources(std::vector<std::string> arguments, int listFd, char separator,
                                       std::filesystem::path (*toPath)(const std::string&), bool (*stop)())
    : m_arguments(std::move(arguments)), m_fd(listFd), m_separator(separator), m_toPath(toPath), m_stop(stop) {
    m_listDone = m_fd < 0;
}

std::optional<std::size_t> CommandLineSources::Total() const {
    if (m_fd >= 0) return std::nullopt;
    return m_arguments.size();
}

std::filesystem::path CommandLineSources::Hand(const std::string& name) {
    std::filesystem::path path = m_toPath(name);
    // Kept under the source's index, counted from 0 before the increment below; TakeGivenName
    // looks it up by that number.
    if (path.empty()) m_unusable[m_count] = name;
    ++m_count;
    return path;
}

std::optional<std::filesystem::path> CommandLineSources::Next() {
    if (m_nextArgument < m_arguments.size()) return Hand(m_arguments[m_nextArgument++]);
    std::optional<std::string> name = NextListName();
    if (!name) return std::nullopt;
    return Hand(*name);
}

std::optional<std::string> CommandLineSources::NextListName() {
    for (;;) {
        // A whole name in the buffer?
        const std::size_t end = m_buffer.find(m_separator, m_bufferPos);
        if (end != std::string::npos) {
            std::string name = m_buffer.substr(m_bufferPos, end - m_bufferPos);
            m_bufferPos = end + 1;
            if (name.empty()) continue;  // blank lines name nothing
            return name;
        }
        // With "a.mid\nb.mid" at end of file, a.mid goes out above and b.mid here; the emptied
        // buffer makes the next call return nullopt.
        if (m_listDone) {
            // The last name may lack its separator.
            std::string rest = m_buffer.substr(m_bufferPos);
            m_buffer.clear();
            m_bufferPos = 0;
            if (rest.empty()) return std::nullopt;
            return rest;
        }
        // No separator is left past m_bufferPos, so names already handed out are dropped and the
        // incomplete tail stays for the next read to extend.
        m_buffer.erase(0, m_bufferPos);
        m_bufferPos = 0;
        // Looked at once no whole name is left in the buffer. The unfinished tail is discarded, as
        // a cut name could mean another file.
        if (m_stop && m_stop()) {
            m_listDone = true;
            m_buffer.clear();
            return std::nullopt;
        }
        ReadList(kPollMs);
    }
}

bool CommandLineSources::ReadList(int waitMs) {
    pollfd p{m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) {
        m_listError = std::strerror(errno);
        m_listDone = true;
        return true;
    }
    // Zero is a timeout, a negative value here EINTR; both leave the list open for another try.
    if (ready <= 0) return false;
    char chunk[kReadSize];
    const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        m_listError = std::strerror(errno);
        m_listDone = true;
    } else if (n == 0) {
        m_listDone = true;
    } else {
        m_buffer.append(chunk, std::size_t(n));
    }
    return true;
}

bool CommandLineSources::Ready() {
    if (m_nextArgument < m_arguments.size() || m_listDone) return true;
    // A name is there when its separator is; what the pipe holds now is read without waiting.
    for (;;) {
        if (m_buffer.find(m_separator, m_bufferPos) != std::string::npos) return true;
        // At the end or after an error Next returns without waiting, which counts as ready.
        if (m_listDone) return true;
        if (!ReadList(0)) return false;
    }
}

std::string CommandLineSources::TakeGivenName(std::size_t index) {
    const auto it = m_unusable.find(index);
    if (it == m_unusable.end()) return {};
    std::string name = std::move(it->second);
    m_unusable.erase(it);
    return name;
}

}  // namespace kv
