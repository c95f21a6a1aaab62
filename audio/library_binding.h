#pragma once
// The table of entry points of a library the programs link. The units that render and write
// audio reach FluidSynth, GLib, libsndfile, libsamplerate and libmpg123 through one such table
// each, typed by the library's own header; the dynamic loader maps them with the program, which
// does not start without them, so a table is always whole.
#include <utility>

namespace kv {

template <typename Api>
class LibraryBinding {
public:
    explicit LibraryBinding(Api api) : m_api(std::move(api)) {}

    const Api& api() const { return m_api; }
    const Api* operator->() const { return &m_api; }

private:
    Api m_api;
};

}  // namespace kv
