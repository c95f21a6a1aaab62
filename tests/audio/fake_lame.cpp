// A stand-in for the LAME library. Each build leaves out the names given as OMIT_<name>.
#include <cstring>

#include "fake_lame.h"

// C linkage keeps the names unmangled and default visibility exports them even from a build that
// hides symbols, so they can be looked up by their plain names.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeLameState g_state;

// An outSize of 0 means no limit. A buffer that is too small gives -1 with nothing written and the
// count unchanged. The pattern runs on across calls: after 3 bytes, the next one is 3 * 7 = 21.
int Produce(unsigned char* out, int outSize, int bytes) {
    if (outSize != 0 && bytes > outSize) return -1;
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(((g_state.produced + i) * 7) & 0xFF);
    g_state.produced += static_cast<unsigned>(bytes);
    return bytes;
}

void Record(int frames, const short* left, const short* right, int outSize, bool interleaved) {
    // Only the first 64 calls are stored, while the counter goes on, so calls can exceed the
    // number of valid entries.
    if (g_state.calls < 64) {
        // With no frames the sample pointers are not read, and both first samples are recorded as
        // 0.
        g_state.call[g_state.calls] = {frames, frames > 0 ? left[0] : 0, frames > 0 ? right[0] : 0,
                                       outSize, interleaved};
    }
    ++g_state.calls;
}

int Encode(unsigned char* out, int outSize) {
    // A forced result skips Produce, so no bytes are written; the call itself is already recorded,
    // because both encode functions run Record first.
    if (g_state.encodeResult != 0) return g_state.encodeResult;
    return Produce(out, outSize, g_state.bytesPerCall);
}

}  // namespace

FAKE_EXPORT FakeLameState* fake_lame_state() { return &g_state; }
FAKE_EXPORT void fake_lame_reset() { g_state = FakeLameState{}; }

#ifndef OMIT_lame_init
FAKE_EXPORT void* lame_init() {
    // The address only serves as a non-null handle. Each init returns the same one, and state is
    // shared through g_state.
    static int handle;
    ++g_state.inits;
    return g_state.initGivesNoHandle ? nullptr : &handle;
}
#endif
#ifndef OMIT_lame_init_params
FAKE_EXPORT int lame_init_params(void*) { return g_state.initParamsResult; }
#endif
#ifndef OMIT_lame_encode_buffer_interleaved
FAKE_EXPORT int lame_encode_buffer_interleaved(void*, short* pcm, int frames, unsigned char* out, int size) {
    // The right channel's first sample is pcm[1], so a call with frames must supply at least two
    // samples.
    Record(frames, pcm, pcm + 1, size, true);
    return Encode(out, size);
}
#endif
#ifndef OMIT_lame_encode_flush
FAKE_EXPORT int lame_encode_flush(void*, unsigned char* out, int size) {
    ++g_state.flushes;
    return Produce(out, size, g_state.flushBytes);
}
#endif
#ifndef OMIT_lame_close
FAKE_EXPORT int lame_close(void*) {
    ++g_state.closes;
    return 0;
}
#endif
#ifndef OMIT_lame_set_in_samplerate
FAKE_EXPORT int lame_set_in_samplerate(void*, int v) {
    g_state.inSampleRate = v;
    return 0;
}
#endif
#ifndef OMIT_lame_set_out_samplerate
FAKE_EXPORT int lame_set_out_samplerate(void*, int) { return 0; }
#endif
#ifndef OMIT_lame_set_num_channels
FAKE_EXPORT int lame_set_num_channels(void*, int v) {
    g_state.numChannels = v;
    return 0;
}
#endif
#ifndef OMIT_lame_set_preset
FAKE_EXPORT int lame_set_preset(void*, int) { return 0; }
#endif
#ifndef OMIT_lame_encode_buffer
FAKE_EXPORT int lame_encode_buffer(void*, const short* left, const short* right, int frames, unsigned char* out,
                                   int size) {
    Record(frames, left, right, size, false);
    return Encode(out, size);
}
#endif
#ifndef OMIT_lame_encode_finish
FAKE_EXPORT int lame_encode_finish(void*, unsigned char* out, int size) {
    ++g_state.finishes;
    // Finish and flush share flushBytes; their separate counters show which one the caller used.
    return Produce(out, size, g_state.flushBytes);
}
#endif
#ifndef OMIT_lame_set_brate
FAKE_EXPORT int lame_set_brate(void*, int v) {
    g_state.bitRate = v;
    return 0;
}
#endif
#ifndef OMIT_lame_set_VBR
FAKE_EXPORT int lame_set_VBR(void*, int v) {
    g_state.vbr = v;
    return 0;
}
#endif
#ifndef OMIT_lame_set_VBR_q
FAKE_EXPORT int lame_set_VBR_q(void*, int) { return 0; }
#endif
