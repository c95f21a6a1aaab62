#pragma once
// The sources of a run, handed out one at a time: a run over a list of any length (read from
// a file or a pipe as the run goes on) holds only the files it is working on.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace kv {

class SourceFeed {
public:
    virtual ~SourceFeed() = default;
    // The next source; nullopt once there are no more.
    virtual std::optional<std::filesystem::path> Next() = 0;
    // How many sources there are in all, when that is known beforehand.
    virtual std::optional<std::size_t> Total() const { return std::nullopt; }
    // True when Next would answer now, without waiting for a pipe (a name is there, or the
    // end is known).
    virtual bool Ready() { return true; }
};

class ListFeed final : public SourceFeed {
public:
    explicit ListFeed(const std::vector<std::filesystem::path>& sources) : m_sources(sources) {}
    std::optional<std::filesystem::path> Next() override {
        if (m_next >= m_sources.size()) return std::nullopt;
        return m_sources[m_next++];
    }
    std::optional<std::size_t> Total() const override { return m_sources.size(); }

private:
    const std::vector<std::filesystem::path>& m_sources;
    std::size_t m_next = 0;
};

}  // namespace kv
