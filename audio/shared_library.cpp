#include "audio/shared_library.h"

#include <dlfcn.h>

#include <mutex>

namespace kv {

namespace {

// dlerror's text is kept per thread, but dlopen and dlerror as a pair are not atomic when
// several workers bind different libraries at once; one lock keeps each reason with its call.
std::mutex& LoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

SharedLibrary::SharedLibrary(std::string title, std::string soname)
    : m_title(std::move(title)), m_soname(std::move(soname)) {
    std::lock_guard lock(LoaderMutex());
    dlerror();
    // Never closed: see the header.
    m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_failure = m_title + " (" + m_soname + ") could not be loaded: " + (why ? why : "no reason given");
    }
}

void* SharedLibrary::Lookup(const char* symbol) {
    if (!m_handle || !m_failure.empty()) return nullptr;
    void* entry = nullptr;
    {
        std::lock_guard lock(LoaderMutex());
        entry = dlsym(m_handle, symbol);
    }
    if (!entry) m_failure = m_title + " (" + m_soname + ") lacks the function " + symbol;
    return entry;
}

}  // namespace kv
