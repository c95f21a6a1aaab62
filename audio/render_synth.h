#pragma once
// A synthesiser of one's own, for one thread of a batch run: it holds its own copy of the
// SoundFont's instruments (FluidSynth shares the sample data itself between all copies of one
// file in the process) and renders every song on a synthesiser made for that song, so that a
// file sounds the same whatever was rendered before it and in whatever thread.
//
// FluidSynth does not let two threads use one loaded SoundFont: its samples count their
// users without a lock. Hence one load per thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/pcm_sink.h"
#include "platform/progress.h"
#include "platform/status.h"

namespace kv {

class RenderSynth {
public:
    // Loads the SoundFont at path. Null on failure, with *status kFnfErr, kNotAFileErr,
    // kSoundFontLoadErr or kMemFullErr. Call the first one on the thread that started the
    // process-wide synthesiser (or before any other thread makes one): FluidSynth sets up its
    // tables on the first synthesiser it makes.
    static std::unique_ptr<RenderSynth> Load(const std::string& path, Status* status = nullptr);
    ~RenderSynth();
    RenderSynth(const RenderSynth&) = delete;
    RenderSynth& operator=(const RenderSynth&) = delete;

    const std::string& soundFontPath() const { return m_path; }

    // As RenderMidi and RenderMidiFile (midi_render.h), on this synthesiser's SoundFont.
    Status Render(std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost* progress = nullptr,
                  const std::string& displayName = {});
    Status RenderFile(const std::string& input, PcmSink& sink, ProgressHost* progress = nullptr,
                      const std::string& displayName = {});

private:
    struct Font;
    explicit RenderSynth(std::unique_ptr<Font> font);

    std::unique_ptr<Font> m_font;
    std::string m_path;
};

}  // namespace kv
