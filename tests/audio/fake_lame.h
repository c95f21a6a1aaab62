#pragma once
// What a stand-in LAME library records and how it behaves; shared by the library and the tests.
#include <cstdint>

struct FakeLameCall {
    int frames;
    int firstLeft;   // first sample the call was given (left channel)
    int firstRight;  // its right-channel partner: second interleaved sample, or the right buffer
    int outSize;     // size of the output buffer the caller declared
    bool interleaved;
};

struct FakeLameState {
    // Behaviour, set by the test.
    bool initGivesNoHandle = false;
    int initParamsResult = 0;
    int encodeResult = 0;   // when non-zero, every encode call returns it
    int bytesPerCall = 0;   // bytes each encode call produces
    int flushBytes = 0;     // bytes the flush (or finish) produces
    // Record.
    int inits = 0;
    int closes = 0;
    int finishes = 0;
    int flushes = 0;
    int inSampleRate = -1;
    int numChannels = -1;
    int bitRate = -1;
    int vbr = -1;
    int calls = 0;
    FakeLameCall call[64];
    std::uint32_t produced = 0;  // bytes produced so far; byte k of the stream is (k * 7) & 0xFF
};

// Exported by every stand-in library.
extern "C" FakeLameState* fake_lame_state();
extern "C" void fake_lame_reset();
