#pragma once
// A synthesiser with the small General MIDI SoundFont loaded, as the audio tests start from.
#include <gtest/gtest.h>

#include <memory>

#include "audio/synthesizer.h"

namespace kvtest {

inline const char* const kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

inline std::unique_ptr<kv::Synthesizer> LoadedSynthesizer() {
    auto synth = kv::Synthesizer::Create();
    EXPECT_TRUE(synth);
    if (synth) {
        EXPECT_EQ(synth->LoadSoundFont(kSmallSoundFont), kv::kNoErr);
    }
    return synth;
}

}  // namespace kvtest
