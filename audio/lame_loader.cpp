/*
 * Searches for a LAME library, loads it and resolves its functions by name into the loader's
 * shared table. Bind runs the search under the loader's mutex, fills the table and marks the
 * encoder as bound, or leaves it unbound when something essential is absent. Probe and Available
 * go through Bind as well, while FoundLameVersion repeats only the search. Libraries that load are
 * kept for the rest of the process, so repeated searches are cheap and the function pointers stay
 * valid.
 */
#include "audio/lame_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/mp3_encoder.h"
#include "build_info.h"
#include "platform/paths.h"

namespace kv {

namespace {

// Libraries stay loaded for the life of the process: the table may still point into them.
// A second dlopen of a library already held only raises its count, so give that back.
void* KeepLoaded(void* handle) {
    // This mutex is separate from the loader's own, since FoundLameVersion and several loaders can
    // get here without sharing one.
    static std::mutex guard;
    static std::vector<void*> loaded;
    std::lock_guard lock(guard);
    // dlopen returns the same handle for a library already open, so three opens leave one entry in
    // the list and one reference held.
    if (std::find(loaded.begin(), loaded.end(), handle) != loaded.end())
        dlclose(handle);
    else
        loaded.push_back(handle);
    return handle;
}

void* Open(const std::string& file) {
    if (file.empty()) return nullptr;
    // RTLD_NOW makes a library with unresolved symbols fail here instead of at its first call;
    // RTLD_LOCAL keeps its symbols from satisfying those of other libraries.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle ? KeepLoaded(handle) : nullptr;
}

template <typename Fn>
void Resolve(void* library, const char* name, Fn& entry) {
    // A name the library lacks gives null, which is how Bind recognises optional functions.
    entry = reinterpret_cast<Fn>(dlsym(library, name));
}

void* FindLibrary(const LameSearch& search) {
    for (const auto& name : search.libraries) {
        void* library = Open(name);
        // A library found by name counts only if it exports lame_init; otherwise the search moves
        // on to the next name and then to the folders.
        if (library && dlsym(library, "lame_init")) return library;
    }
    for (const auto& folder : search.folders) {
        if (folder.empty()) continue;
        // Both "/a" and "/a/" give "/a/LameEncoder.dylib".
        const std::string path = (folder.back() == '/' ? folder : folder + "/") + kLameEncoderFileName;
        if (void* library = Open(path)) return library;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> DefaultLameFolders() {
    std::vector<std::string> folders;
    auto add = [&folders](const std::string& f) {
        if (!f.empty() && std::find(folders.begin(), folders.end(), f) == folders.end())
            folders.push_back(f);
    };
    add(KV_INSTALLED_DATADIR);
    add("/usr/share/korvanto");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one, and HOME then supplies the folder.
    // With XDG_DATA_HOME at "/d" the folder is "/d/korvanto" and HOME is not consulted.
    if (dataHome && dataHome[0] == '/') {
        add(std::string(dataHome) + "/korvanto");
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        add(std::string(home) + "/.local/share/korvanto");
    }
    add(ExecutableFolder());
    return folders;
}

LameSearch DefaultLameSearch() { return LameSearch{{kLameLibraryName}, DefaultLameFolders()}; }

void LameLoader::SetSearch(LameSearch search) {
    std::lock_guard lock(m_mutex);
    m_search = std::move(search);
}

LameSearch LameLoader::Search() const {
    std::lock_guard lock(m_mutex);
    return m_search;
}

int LameLoader::Bind(Mp3Encoder& encoder) {
    // Cleared first, so that each failing return below leaves the encoder unbound even if it was
    // bound before.
    encoder.m_bound = false;
    std::lock_guard lock(m_mutex);
    void* library = FindLibrary(m_search);
    if (!library) return -1;

    LameFunctions t{};
    Resolve(library, "lame_init", t.init);
    Resolve(library, "lame_init_params", t.initParams);
    Resolve(library, "lame_encode_buffer_interleaved", t.encodeBufferInterleaved);
    Resolve(library, "lame_encode_flush", t.encodeFlush);
    Resolve(library, "lame_close", t.close);
    Resolve(library, "lame_set_in_samplerate", t.setInSampleRate);
    Resolve(library, "lame_set_out_samplerate", t.setOutSampleRate);
    Resolve(library, "lame_set_num_channels", t.setNumChannels);
    Resolve(library, "lame_set_preset", t.setPreset);
    Resolve(library, "lame_encode_buffer", t.encodeBuffer);
    Resolve(library, "lame_encode_finish", t.encodeFinish);
    Resolve(library, "lame_set_brate", t.setBitRate);
    Resolve(library, "lame_set_VBR", t.setVbr);
    Resolve(library, "lame_set_VBR_q", t.setVbrQ);
    Resolve(library, "lame_set_VBR_quality", t.setVbrQuality);
    Resolve(library, "lame_set_bWriteVbrTag", t.setWriteVbrTag);
    Resolve(library, "lame_get_lametag_frame", t.getLametagFrame);
    Resolve(library, "id3tag_init", t.id3Init);
    Resolve(library, "id3tag_add_v2", t.id3AddV2);
    Resolve(library, "id3tag_v2_only", t.id3V2Only);
    Resolve(library, "id3tag_set_title", t.id3SetTitle);
    Resolve(library, "id3tag_set_fieldvalue", t.id3SetFieldValue);
    Resolve(library, "id3tag_set_textinfo_utf16", t.id3SetTextUtf16);

    // Binding to the same library again resolves the same addresses and writes nothing, which lets
    // encoders in other threads go on reading. The structure holds only function pointers, so
    // comparing bytes compares entries.
    if (std::memcmp(&t, &m_table, sizeof t) != 0) m_table = t;
    encoder.m_legacy = false;
    const bool required = t.init && t.initParams && t.encodeBufferInterleaved && t.encodeFlush &&
                          t.close && t.setInSampleRate && t.setOutSampleRate && t.setNumChannels;
    // Either a preset or a bit rate function is enough to choose the output rate; a library with
    // neither cannot be bound.
    if (!required || (!t.setPreset && !t.setBitRate)) return -1;
    // Legacy mode still counts as bound; the flag only tells the encoder that the VBR functions
    // are incomplete.
    if (!t.setVbr || !t.setVbrQ) encoder.m_legacy = true;
    encoder.m_bound = true;
    return 0;
}

int LameLoader::Unbind(Mp3Encoder& encoder) {
    encoder.m_bound = false;
    return 0;
}

bool LameLoader::Probe(Mp3Encoder& encoder) {
    const bool ok = Bind(encoder) == 0;
    Unbind(encoder);
    return ok;
}

bool LameLoader::Available() {
    Mp3Encoder encoder(*this);
    return Probe(encoder);
}

std::optional<std::string> FoundLameVersion(const LameSearch& search) {
    void* library = FindLibrary(search);
    if (!library) return std::nullopt;
    using VersionFn = const char* (*)();
    const auto version = reinterpret_cast<VersionFn>(dlsym(library, "get_lame_version"));
    const char* text = version ? version() : nullptr;
    // An empty string means a library was found but gave no version, which callers can tell from
    // nullopt.
    return std::string(text ? text : "");
}

}  // namespace kv
