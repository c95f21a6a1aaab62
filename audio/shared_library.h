#pragma once
// A system library bound at run time: loaded by its SONAME on first use, so that a run that
// never needs it (a MIDI-to-MIDI conversion) never maps it or what it pulls in. A library once
// loaded stays loaded for the life of the process: the tables bound from it point into it.
#include <string>
#include <utility>

namespace kv {

class SharedLibrary {
public:
    // Loads soname through the dynamic loader's search (RTLD_NOW | RTLD_LOCAL). title names
    // the library for the user ("FluidSynth"); failures are worded with it.
    SharedLibrary(std::string title, std::string soname);

    // Resolves symbol into entry, whose type is the library's own declaration of it. The first
    // symbol that is missing (or a library that did not load) makes Failure() say so; entry is
    // then left null.
    template <typename Fn>
    void Bind(const char* symbol, Fn& entry) {
        entry = reinterpret_cast<Fn>(Lookup(symbol));
    }

    // Empty while the library is loaded and every Bind found its symbol; otherwise one
    // sentence: "FluidSynth (libfluidsynth.so.3) could not be loaded: <the loader's reason>"
    // or "... lacks the function fluid_synth_noteon".
    const std::string& Failure() const { return m_failure; }

private:
    void* Lookup(const char* symbol);

    std::string m_title;
    std::string m_soname;
    void* m_handle = nullptr;
    std::string m_failure;
};

// The answer of binding one library: its table when every entry was found, else the reason.
template <typename Api>
class LibraryBinding {
public:
    static LibraryBinding Bound(Api api) { return LibraryBinding(std::move(api), {}); }
    static LibraryBinding Failed(std::string reason) { return LibraryBinding(Api{}, std::move(reason)); }

    bool ok() const { return m_failure.empty(); }
    explicit operator bool() const { return ok(); }
    // Only while ok(): every entry is then non-null.
    const Api& api() const { return m_api; }
    const Api* operator->() const { return &m_api; }
    const std::string& failure() const { return m_failure; }

private:
    LibraryBinding(Api api, std::string failure) : m_api(std::move(api)), m_failure(std::move(failure)) {}

    Api m_api;
    std::string m_failure;
};

// Binds a table with bind(library, table) from soname; the failure when any entry is missing.
template <typename Api, typename BindFn>
LibraryBinding<Api> BindLibrary(const std::string& title, const std::string& soname, BindFn bind) {
    SharedLibrary library(title, soname);
    Api api{};
    if (library.Failure().empty()) bind(library, api);
    if (!library.Failure().empty()) return LibraryBinding<Api>::Failed(library.Failure());
    return LibraryBinding<Api>::Bound(api);
}

}  // namespace kv
