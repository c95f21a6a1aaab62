#pragma once
// The table of entry points of a library the programs link. The units that render and write
// audio reach FluidSynth, GLib, libsndfile, libsamplerate and libmpg123 through one such table
// each, typed by the library's own header; the dynamic loader maps them with the program, which
// does not start without them, so a table is always whole.
#include <string>
#include <utility>

namespace kv {

template <typename Api>
class LibraryBinding {
public:
    explicit LibraryBinding(Api api) : m_api(std::move(api)) {}

    // Kept for the callers that still ask, as of a library that might be missing.
    bool ok() const { return true; }
    explicit operator bool() const { return ok(); }
    const Api& api() const { return m_api; }
    const Api* operator->() const { return &m_api; }
    // Always empty.
    const std::string& failure() const { return m_failure; }

private:
    Api m_api;
    std::string m_failure;
};

}  // namespace kv
