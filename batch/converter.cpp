/*
 * Owns the parts a conversion needs and passes them to the batch functions. Start builds them in a
 * fixed order, recording what worked in a report; only a missing engine prevents a Converter from
 * being made. Run then chooses the audio or the MIDI path by format, and Play borrows just the
 * SoundFont choice.
 */
#include "batch/converter.h"

#include "audio/midi_render.h"
#include "audio/mp3_encoder.h"
#include "audio/song_player.h"
#include "batch/convert_audio.h"
#include "batch/convert_midi.h"
#include "batch/song_engine.h"
#include "batch/synth_pool.h"

namespace kv {

Converter::Converter(std::unique_ptr<SongEngine> engine, LameSearch lameSearch)
    : m_engine(std::move(engine)), m_render(std::make_unique<RenderService>()),
      m_lame(std::make_unique<LameLoader>(std::move(lameSearch))), m_synths(std::make_unique<SynthPool>()) {}

// The pooled synthesisers go first, then the render service. The remaining members follow in
// reverse order of declaration, so the engine is destroyed last.
Converter::~Converter() {
    m_synths.reset();
    m_render.reset();
}

std::unique_ptr<Converter> Converter::Start(const ConverterSetup& setup, ConverterStart* report) {
    ConverterStart found;
    std::unique_ptr<SongEngine> engine = SongEngine::Start(setup.engine);
    found.engineStarted = engine != nullptr;
    if (engine && setup.engineAlerts) engine->SetAlertSink(setup.engineAlerts);
    std::unique_ptr<Converter> converter;
    if (engine) {
        // The constructor is private, which std::make_unique could not reach.
        converter.reset(new Converter(std::move(engine), setup.lameSearch.value_or(DefaultLameSearch())));
        if (setup.synthesizer) {
            std::vector<std::string> fonts = setup.soundFonts;
            // The single soundFont counts only when the list is empty; with both given, the list
            // wins.
            if (fonts.empty() && !setup.soundFont.empty()) fonts.push_back(setup.soundFont);
            // SoundFonts chosen before the start are only looked at; they load on first use.
            RenderService& render = *converter->m_render;
            render.SetSearchList(setup.soundFontSearch);
            // The choice is made on one side of Start or the other: before it when loading can
            // wait, after it when a bad SoundFont must show in the report.
            if (!setup.loadSoundFontAtStart && !fonts.empty()) render.SetSoundFonts(fonts);
            render.Start();
            converter->m_synthesizerStarted = render.Started();
            if (converter->m_synthesizerStarted && setup.loadSoundFontAtStart && !fonts.empty()) {
                found.soundFontFailure = SoundFontIssueForStatus(render.SetSoundFonts(fonts, &found.failedSoundFont));
                // The name is kept only together with a failure, so a report without an issue
                // names no font.
                if (found.soundFontFailure == SoundFontIssue::None) found.failedSoundFont.clear();
            }
            // Asked after any loading above, so the answers reflect the fonts now chosen.
            found.synthesizerReady = render.Ready();
            found.synthesizerIssue = render.Issue();
            found.soundFontPath = render.SoundFontPath();
            // Looked up only when a synthesiser was requested; a MIDI-only setup reports no MP3
            // encoder even if one is installed.
            converter->m_mp3Available = converter->m_lame->Available();
        }
        found.synthesizerStarted = converter->m_synthesizerStarted;
        if (setup.synthesizer && !found.synthesizerStarted)
            found.synthesizerFailure = converter->m_render->StartFailure();
        found.mp3Available = converter->m_mp3Available;
    }
    // Filled in even when the engine did not start and the returned pointer is null.
    if (report) *report = found;
    return converter;
}

BatchSummary Converter::Run(OutputFormat format, const std::vector<std::filesystem::path>& sources,
                            const BatchOptions& options, ProgressHost& host, const FileOutcomeSink& onFile) const {
    ListFeed feed(sources);
    return Run(format, feed, options, host, onFile);
}

BatchSummary Converter::Run(OutputFormat format, SourceFeed& sources, const BatchOptions& options, ProgressHost& host,
                            const FileOutcomeSink& onFile) const {
    // The pool is lent to audio runs only, as MIDI results need nothing but the engine.
    if (IsAudio(format))
        return ConvertListToAudio(*m_engine, *m_render, *m_lame, format, sources, options, host, onFile,
                                  m_synths.get());
    return ConvertListToMidi(*m_engine, format, sources, options, host, onFile);
}

bool Converter::SynthesizerReady() const { return m_render->Ready(); }

std::unique_ptr<SongPlayer> Converter::Play(const std::filesystem::path& song, const AudioSettings& settings,
                                            const PlayerOptions& options, std::string* why) const {
    // The fonts a render of this song would take, the song's own among them.
    SongSoundFonts songFonts;
    // Only the font paths come from the render service; neither it nor the engine is handed to the
    // player.
    return SongPlayer::Start(song, SongSoundFontStack(m_render->SoundFontPaths(), songFonts, song), settings, options,
                             why);
}

bool Converter::QuitRequested() const { return m_engine->QuitRequested(); }

}  // namespace kv
