/*
 * Turns songs held in memory into sound in a PCM sink, with one synthesiser that is kept between
 * songs. Start has to succeed first; until then a render ends with kRenderNotReadyErr. Render gets
 * the SoundFont stack loaded, hands the song to the synthesiser and lets ResultOf turn the status
 * into a RenderResult. The stack is m_chosen or, while that is empty, the default found by a
 * search. m_failedPath links the two halves: Load sets it when a font cannot be read,
 * LoadSoundFonts then refuses that font, and Issue reports it.
 */
#include "audio/midi_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "audio/audio_file_result.h"
#include "audio/smf_player.h"
#include "platform/failure.h"

namespace kv {

namespace {

// A reason from the sink wins over the text for the status, and by itself marks the output as at
// fault. Without one, only the statuses listed here do, so kDiskFullErr sets outputFailed while
// kMidiRejectedErr does not.
RenderResult ResultOf(Status status, const PcmSink& sink, std::uint64_t frames) {
    RenderResult result;
    result.frames = frames;
    if (status == kNoErr) return result;
    // A stop is not a failure: it returns before the sink is asked, so failure and outputFailed
    // keep their defaults.
    if (status == kProgressProcAborted) {
        result.end = RenderEnd::Stopped;
        result.reason = RenderStatusText(status);
        return result;
    }
    result.end = RenderEnd::Failed;
    const std::string own = sink.FailureReason();
    result.outputFailed = !own.empty() || status == kDiskFullErr || status == kWriteProtectErr ||
                          status == kPermErr || status == kDirNotFoundErr || status == kIoErr;
    result.reason = own.empty() ? RenderStatusText(status) : own;
    result.outOfMemory = status == kMemFullErr;
    result.failure = sink.FileFailure();
    // Set after the copy from the sink, which would otherwise overwrite them; the sink's cause and
    // errno stay.
    result.failure.libraryCode = status;
    result.failure.detail = result.reason;
    return result;
}

}  // namespace

RenderService::RenderService() = default;
RenderService::~RenderService() = default;

// Needs a running synthesiser, which the callers check. *at is overwritten on success too.
Status RenderService::Load(const std::vector<std::string>& paths, std::string* at) {
    std::string failed;
    const Status s = m_synth->LoadSoundFonts(paths, &failed);
    if (at) *at = failed;
    // Only an unreadable font is remembered. Running out of memory says nothing against the file,
    // so it leaves no mark and the next render tries again.
    if (s == kSoundFontLoadErr) m_failedPath = failed;
    // The mark goes only when the font it names was part of the stack that loaded: if B failed and
    // A alone loads afterwards, B stays marked.
    if (s == kNoErr && std::count(paths.begin(), paths.end(), m_failedPath)) m_failedPath.clear();
    return s;
}

Status RenderService::LoadSoundFonts() {
    if (!m_synth) return kRenderNotReadyErr;
    const std::vector<std::string> fonts = SoundFontPaths();
    // A stack holding the marked font is refused here, so a batch does not try the same bad file
    // again for every song. SetSoundFonts calls Load directly, so choosing the font again does
    // retry it.
    if (fonts.empty() || std::count(fonts.begin(), fonts.end(), m_failedPath)) return kRenderNotReadyErr;
    const Status loaded = Load(fonts);
    // Lack of memory keeps its own status because ResultOf sets outOfMemory from it; other load
    // failures become "not ready".
    return loaded == kNoErr || loaded == kMemFullErr ? loaded : kRenderNotReadyErr;
}

Status RenderService::Start() {
    // A second call keeps the running synthesiser and the fonts it has loaded.
    if (m_synth) return kNoErr;
    m_synth = kv::Synthesizer::Create();
    if (!m_synth) return kMemFullErr;
    m_failedPath.clear();
    return kNoErr;
}

std::string RenderService::StartFailure() const {
    return m_synth ? std::string() : RenderStatusText(kMemFullErr);
}

void RenderService::Stop() {
    // m_chosen and m_searchList survive, so a later Start goes on with the same choice. A pointer
    // taken from Synth before this call is dangling after it.
    m_synth.reset();
    m_failedPath.clear();
}

std::string RenderService::DefaultSoundFontPath() const {
    return FirstExistingSoundFont(m_searchList ? *m_searchList : DefaultSoundFontCandidates());
}

std::string RenderService::SoundFontPath() const {
    return m_chosen.empty() ? DefaultSoundFontPath() : m_chosen.front();
}

std::vector<std::string> RenderService::SoundFontPaths() const {
    if (!m_chosen.empty()) return m_chosen;
    // The default is looked up on each call and not stored, so the answer can change while the
    // program runs.
    std::string found = DefaultSoundFontPath();
    if (found.empty()) return {};
    return {std::move(found)};
}

void RenderService::SetSearchList(std::optional<std::vector<std::string>> candidates) {
    m_searchList = std::move(candidates);
}

std::string RenderService::IssuePath() const {
    const std::vector<std::string> paths = SoundFontPaths();
    // Here the path may be empty or name a good font; Issue deals with both cases before it calls
    // this.
    if (!m_synth || paths.empty()) return SoundFontPath();
    // Loaded SoundFonts stay usable even if their files have gone since.
    if (m_synth->SoundFontStack() == paths) return {};
    // The first font at fault in stack order is named, whether it is missing or marked as failed.
    for (const std::string& path : paths)
        if (!IsRegularFile(path) || path == m_failedPath) return path;
    // The stack is not loaded yet, but its files are there and none is marked: no issue, since the
    // next render will load it.
    return {};
}

SoundFontIssue RenderService::Issue() const {
    if (!m_synth) return SoundFontIssue::NotStarted;
    if (SoundFontPaths().empty()) return SoundFontIssue::NoneInstalled;
    const std::string path = IssuePath();
    if (path.empty()) return SoundFontIssue::None;
    int err = 0;
    // Checked again to learn the error code. EISDIR means a directory was chosen; other errors
    // count as missing.
    if (!IsRegularFile(path, &err))
        return err == EISDIR ? SoundFontIssue::ChosenNotAFile : SoundFontIssue::ChosenMissing;
    // The file is there, yet IssuePath named it, so it is the one in m_failedPath.
    return SoundFontIssue::NotLoadable;
}

Status RenderService::SetSoundFont(const std::string& path) {
    if (path.empty()) return SetSoundFonts({});
    return SetSoundFonts({path});
}

Status RenderService::SetSoundFonts(const std::vector<std::string>& paths, std::string* failed) {
    if (paths.empty()) {
        // The choice is dropped before the search, so going back to the default holds even when no
        // default is found or it fails to load.
        m_chosen.clear();
        const std::string found = DefaultSoundFontPath();
        if (found.empty()) return kFnfErr;
        return m_synth ? Load({found}) : kNoErr;
    }
    // The whole list is checked before anything is loaded, so one missing file leaves the
    // synthesiser as it was.
    for (const std::string& path : paths) {
        int err = 0;
        if (IsRegularFile(path, &err)) continue;
        if (failed) *failed = path;
        return StatusFromErrno(err);
    }
    // SoundFonts that did not fit in memory now are still the ones chosen: each render tries again.
    Status loaded = kNoErr;
    // Without a synthesiser the fonts are accepted for being regular files; whether they can be
    // read shows at the first load.
    if (m_synth) {
        loaded = Load(paths, failed);
        if (loaded != kNoErr && loaded != kMemFullErr) return loaded;
    }
    // Stored only after the load, so that an unreadable font leaves the previous choice in force.
    m_chosen = paths;
    return loaded;
}

std::optional<std::string> RenderService::UseSoundFont(const std::string& path) {
    const Status status = SetSoundFont(path);
    if (status == kNoErr) return std::nullopt;
    return RenderStatusText(status);
}

// Loads the SoundFonts in use, then renders.
Status RenderService::RenderLabelled(std::vector<std::uint8_t> midi, kv::PcmSink& sink, ProgressHost* progress,
                                     const kv::RenderLabel& label, const kv::AudioSettings& settings,
                                     std::uint64_t* frames, kv::RenderStats* stats, kv::ChannelSplit* split) {
    // Zeroed first, so that a return before the render reports no frames.
    if (frames) *frames = 0;
    // This also guards the use of m_synth below: LoadSoundFonts does not return kNoErr without a
    // synthesiser.
    if (const Status loaded = LoadSoundFonts(); loaded != kNoErr) return loaded;
    return m_synth->Render(std::move(midi), settings, sink, progress, label, frames, stats, split);
}

RenderResult RenderService::Render(std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost& host,
                                   const RenderLabel& label, const AudioSettings& settings, ChannelSplit* split) {
    std::uint64_t frames = 0;
    RenderStats stats;
    const Status status =
        m_synth ? RenderLabelled(std::move(midi), sink, &host, label, settings, &frames, &stats, split)
                : kRenderNotReadyErr;
    // Frames and stats are passed on for stopped and failed renders too; they are zero and
    // defaults when the render never began.
    RenderResult result = ResultOf(status, sink, frames);
    result.stats = stats;
    return result;
}

std::string SynthLibraryVersion() { return Synthesizer::LibraryVersion(); }

RenderResult RenderSong(Synthesizer& synth, std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost& host,
                        const RenderLabel& label, const AudioSettings& settings, ChannelSplit* split) {
    std::uint64_t frames = 0;
    RenderStats stats;
    // Unlike RenderService::Render, this neither loads a SoundFont nor touches a service's state.
    const Status status = synth.Render(std::move(midi), settings, sink, &host, label, &frames, &stats, split);
    RenderResult result = ResultOf(status, sink, frames);
    result.stats = stats;
    return result;
}

std::string RenderStatusText(Status status) {
    switch (status) {
    case kNoErr: return "rendered";
    case kFnfErr: return "the file does not exist";
    case kNotAFileErr: return CauseText(FailureCause::NotAFile);
    case kMidiRejectedErr: return "not a Standard MIDI File the synthesiser can play";
    case kSongTooLongErr: return "the song is longer than 3 hours";
    case kRenderNotReadyErr: return "no usable SoundFont (or the synthesiser is not running)";
    case kSoundFontLoadErr: return "the synthesiser cannot read the SoundFont";
    case kAudioSettingsErr: return "a sound setting is out of range";
    case kMemFullErr: return "out of memory";
    case kDirNotFoundErr: return "the output folder does not exist";
    case kPermErr: return CauseText(FailureCause::PermissionDenied);
    case kWriteProtectErr: return "the output folder is read-only";
    case kDiskFullErr: return CauseText(FailureCause::DiskFull);
    case kProgressProcAborted: return "stopped";
    case kIoErr: return "input/output error";
    default: return "failed with status " + std::to_string(status);
    }
}

SoundFontIssue SoundFontIssueForStatus(Status status) {
    switch (status) {
    case kNoErr:
    case kMemFullErr: return SoundFontIssue::None;  // the file is good; each render tries again
    case kFnfErr: return SoundFontIssue::ChosenMissing;
    case kNotAFileErr: return SoundFontIssue::ChosenNotAFile;
    // Takes more than kSoundFontLoadErr: a kPermErr, for example, also ends up here.
    default: return SoundFontIssue::NotLoadable;
    }
}

}  // namespace kv
