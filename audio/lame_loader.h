#pragma once
// Finds the LAME library at run time and binds the functions the MP3 encoder and the MP3
// settings use: one table, filled from the one library found.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class Mp3Encoder;

// The LAME entry points, declared here so that no LAME header is needed to build.
// The handle is LAME's lame_global_flags*; vbr modes are plain ints (0 off, 2 vbr_rh).
using LameHandle = void*;

struct LameFunctions {
    using InitFn = LameHandle (*)();
    using HandleFn = int (*)(LameHandle);
    using SetIntFn = int (*)(LameHandle, int);
    using SetFloatFn = int (*)(LameHandle, float);
    using VoidHandleFn = void (*)(LameHandle);
    using SetTextFn = void (*)(LameHandle, const char*);
    using SetFieldFn = int (*)(LameHandle, const char*);
    using SetTextUtf16Fn = int (*)(LameHandle, const char* frameId, const unsigned short* text);
    using TagFrameFn = std::size_t (*)(LameHandle, unsigned char* buffer, std::size_t size);
    using EncodeInterleavedFn = int (*)(LameHandle, const short* pcm, int frames, unsigned char* out,
                                        int outSize);
    using EncodeFn = int (*)(LameHandle, const short* left, const short* right, int frames,
                             unsigned char* out, int outSize);
    using FlushFn = int (*)(LameHandle, unsigned char* out, int outSize);

    // In the order they are resolved.
    InitFn init = nullptr;                                 // "lame_init", required
    HandleFn initParams = nullptr;                         // "lame_init_params", required
    EncodeInterleavedFn encodeBufferInterleaved = nullptr; // required
    FlushFn encodeFlush = nullptr;                         // required
    HandleFn close = nullptr;                              // required
    SetIntFn setInSampleRate = nullptr;                    // required
    SetIntFn setOutSampleRate = nullptr;                   // required, never called
    SetIntFn setNumChannels = nullptr;                     // required
    SetIntFn setPreset = nullptr;                          // this or setBitRate required
    EncodeFn encodeBuffer = nullptr;                       // optional; used for one channel
    FlushFn encodeFinish = nullptr;                        // optional; legacy mode only
    SetIntFn setBitRate = nullptr;                         // this or setPreset required
    SetIntFn setVbr = nullptr;                             // missing: legacy mode
    SetIntFn setVbrQ = nullptr;                            // missing: legacy mode

    // The MP3 settings beyond the fixed 128 kbit/s (mp3_options), all optional: what a library
    // lacks is reported there, never called.
    SetFloatFn setVbrQuality = nullptr;        // "lame_set_VBR_quality"; setVbrQ stands in
    SetIntFn setWriteVbrTag = nullptr;         // "lame_set_bWriteVbrTag"
    TagFrameFn getLametagFrame = nullptr;      // "lame_get_lametag_frame"
    VoidHandleFn id3Init = nullptr;            // "id3tag_init"
    VoidHandleFn id3AddV2 = nullptr;           // "id3tag_add_v2"
    VoidHandleFn id3V2Only = nullptr;          // "id3tag_v2_only"
    SetTextFn id3SetTitle = nullptr;           // "id3tag_set_title", Latin-1
    SetFieldFn id3SetFieldValue = nullptr;     // "id3tag_set_fieldvalue", "TSSE=..." in Latin-1
    SetTextUtf16Fn id3SetTextUtf16 = nullptr;  // "id3tag_set_textinfo_utf16"

    bool CanCbr() const { return setOutSampleRate && setVbr && setBitRate; }
    bool CanVbr() const { return setOutSampleRate && setVbr && (setVbrQuality || setVbrQ); }
    bool CanTag() const { return id3Init && id3V2Only && (id3SetTextUtf16 || (id3SetTitle && id3SetFieldValue)); }
    bool CanWriteInfoFrame() const { return setWriteVbrTag && getLametagFrame; }
};

// Where a loader looks. First the library names through the dynamic loader's own search
// path, then "LameEncoder.dylib" in each folder in turn; the first that loads wins.
struct LameSearch {
    std::vector<std::string> libraries;
    std::vector<std::string> folders;
};

constexpr const char* kLameLibraryName = "libmp3lame.so.0";
constexpr const char* kLameEncoderFileName = "LameEncoder.dylib";

// The system-wide data folders, the user's data folder (XDG), the executable's folder.
std::vector<std::string> DefaultLameFolders();
LameSearch DefaultLameSearch();

// The LAME library found by a search and the one table of its entry points. The converter owns
// the one the programs use; its MP3 encoders bind through it. Encoders are opened in several
// threads at once (a batch run's workers): binding is serialised, and the table is written only
// when it changes, so that encoders already running read it undisturbed.
class LameLoader {
public:
    explicit LameLoader(LameSearch search = DefaultLameSearch()) : m_search(std::move(search)) {}
    LameLoader(const LameLoader&) = delete;
    LameLoader& operator=(const LameLoader&) = delete;

    // The table; entries keep their values until the next Bind.
    const LameFunctions& Table() const { return m_table; }
    // Replaces the search (tests; the window's toolkit folders).
    void SetSearch(LameSearch search);
    LameSearch Search() const;

    // Finds the library and fills the table: 0 when the encoder is bound, -1 otherwise.
    int Bind(Mp3Encoder& encoder);
    // Always 0. A library once loaded stays loaded.
    int Unbind(Mp3Encoder& encoder);
    // True when Bind succeeds; unbinds again either way.
    bool Probe(Mp3Encoder& encoder);
    // Can MP3 files be written at all (the start-up probe)?
    bool Available();

private:
    mutable std::mutex m_mutex;
    LameSearch m_search;
    LameFunctions m_table;
};

// The version the library that search finds reports of itself ("3.100"): nullopt when the
// search finds none, empty when it has no get_lame_version.
std::optional<std::string> FoundLameVersion(const LameSearch& search = DefaultLameSearch());

}  // namespace kv
