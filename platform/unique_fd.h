#pragma once
// Owns one open file descriptor and closes it when it goes out of scope.
#include <unistd.h>

#include <utility>

namespace kv {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes the descriptor now; the result of close (0, or -1 with errno), 0 when none was open.
    int Reset() {
        if (m_fd < 0) return 0;
        const int result = ::close(std::exchange(m_fd, -1));
        return result;
    }

private:
    int m_fd = -1;
};

}  // namespace kv
