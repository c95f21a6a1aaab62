#pragma once
// The sources of a command-line run: the file arguments first, then the names read from a list
// (--files-from), as the run goes on, so that a list of any length never meets the argument
// limit and the run starts before the list is complete.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "batch/source_feed.h"

namespace kv {

class CommandLineSources final : public kv::SourceFeed {
public:
    // toPath turns a name as given into the path the run takes (empty: names no file).
    // listFd: the open list (-1: none); separator '\n' or '\0'. stop: reading gives up once it
    // returns true.
    CommandLineSources(std::vector<std::string> arguments, int listFd, char separator,
                       std::filesystem::path (*toPath)(const std::string&), bool (*stop)());

    std::optional<std::filesystem::path> Next() override;
    // Known only when there is no list.
    std::optional<std::size_t> Total() const override;
    bool Ready() override;

    // Sources handed out so far.
    std::size_t Count() const { return m_count; }
    // The name as given for a source whose path came out empty; empty otherwise. Forgets it.
    std::string TakeGivenName(std::size_t index);
    // Reading the list failed (errno's text), or empty.
    const std::string& ListError() const { return m_listError; }

private:
    std::optional<std::string> NextListName();
    // Reads what the list holds now, waiting at most waitMs; false when it waited in vain.
    bool ReadList(int waitMs);
    std::filesystem::path Hand(const std::string& name);

    std::vector<std::string> m_arguments;
    std::size_t m_nextArgument = 0;
    int m_fd;
    char m_separator;
    std::filesystem::path (*m_toPath)(const std::string&);
    bool (*m_stop)();
    std::string m_buffer;
    std::size_t m_bufferPos = 0;
    bool m_listDone = false;
    std::string m_listError;
    std::size_t m_count = 0;
    std::unordered_map<std::size_t, std::string> m_unusable;
};

}  // namespace kv
