#include "audio/midi_render.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <memory>

#include "audio/smf_player.h"

namespace kv {

namespace {

struct RenderService {
    std::unique_ptr<kv::Synthesizer> synth;
    std::vector<std::string> chosen;  // the stack chosen, first with priority; empty: default search
    std::string failedPath;  // the SoundFont that last failed to load
    std::optional<std::vector<std::string>> searchList;
};

RenderService& Service() {
    static RenderService service;
    return service;
}

Status LoadSoundFonts(RenderService& service, const std::vector<std::string>& paths, std::string* at = nullptr) {
    std::string failed;
    const Status s = service.synth->LoadSoundFonts(paths, &failed);
    if (at) *at = failed;
    if (s == kSoundFontLoadErr) service.failedPath = failed;
    if (s == kNoErr && std::count(paths.begin(), paths.end(), service.failedPath)) service.failedPath.clear();
    return s;
}

Status LoadSoundFont(RenderService& service, const std::string& path) { return LoadSoundFonts(service, {path}); }

Status ReadInput(const std::string& path, std::vector<std::uint8_t>* bytes) {
    // Non-blocking, so that a named pipe in place of the file cannot stall the open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? kFnfErr : StatusFromErrno(errno);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st{};
    if (fstat(fd, &st) != 0) return StatusFromErrno(errno);
    if (!S_ISREG(st.st_mode)) return kNotAFileErr;
    bytes->resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return StatusFromErrno(errno);
        }
        if (n == 0) break;  // shrank while we read: take what is there
        got += std::size_t(n);
    }
    bytes->resize(got);
    return kNoErr;
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loads the SoundFont in use, then renders.
Status RenderMidiLabelled(std::vector<std::uint8_t> midi, kv::PcmSink& sink, ProgressHost* progress,
                          const kv::RenderLabel& label, const kv::AudioSettings& settings, std::uint64_t* frames,
                          kv::RenderStats* stats = nullptr, kv::ChannelSplit* split = nullptr) {
    if (frames) *frames = 0;
    if (const Status loaded = LoadCurrentSoundFont(); loaded != kNoErr) return loaded;
    return Service().synth->Render(std::move(midi), settings, sink, progress, label, frames, stats, split);
}

}  // namespace

Status LoadCurrentSoundFont() {
    RenderService& service = Service();
    if (!service.synth) return kRenderNotReadyErr;
    const std::vector<std::string> fonts = CurrentSoundFontPaths();
    if (fonts.empty() || std::count(fonts.begin(), fonts.end(), service.failedPath)) return kRenderNotReadyErr;
    const Status loaded = LoadSoundFonts(service, fonts);
    return loaded == kNoErr || loaded == kMemFullErr ? loaded : kRenderNotReadyErr;
}

Synthesizer* ProcessSynthesizer() { return Service().synth.get(); }

std::string SynthLibraryVersion() { return Synthesizer::LibraryVersion(); }

Status StartSynthesizer() {
    RenderService& service = Service();
    if (service.synth) return kNoErr;
    service.synth = kv::Synthesizer::Create();
    if (!service.synth) return Synthesizer::LibraryFailure().empty() ? kMemFullErr : kSynthLibraryErr;
    service.failedPath.clear();
    return kNoErr;
}

std::string SynthesizerStartFailure() {
    if (Service().synth) return {};
    const std::string library = Synthesizer::LibraryFailure();
    return library.empty() ? RenderStatusText(kMemFullErr) : library;
}

void StopSynthesizer() {
    RenderService& service = Service();
    service.synth.reset();
    service.failedPath.clear();
}

std::string DefaultSoundFontPath() {
    const RenderService& service = Service();
    return FirstExistingSoundFont(service.searchList ? *service.searchList
                                                     : DefaultSoundFontCandidates());
}

std::string CurrentSoundFontPath() {
    const RenderService& service = Service();
    return service.chosen.empty() ? DefaultSoundFontPath() : service.chosen.front();
}

std::vector<std::string> CurrentSoundFontPaths() {
    const RenderService& service = Service();
    if (!service.chosen.empty()) return service.chosen;
    std::string found = DefaultSoundFontPath();
    if (found.empty()) return {};
    return {std::move(found)};
}

void SetSoundFontSearchList(std::optional<std::vector<std::string>> candidates) {
    Service().searchList = std::move(candidates);
}

std::string CurrentSoundFontIssuePath() {
    const RenderService& service = Service();
    const std::vector<std::string> paths = CurrentSoundFontPaths();
    if (!service.synth || paths.empty()) return CurrentSoundFontPath();
    // Loaded SoundFonts stay usable even if their files have gone since.
    if (service.synth->SoundFontStack() == paths) return {};
    for (const std::string& path : paths)
        if (!IsRegularFile(path) || path == service.failedPath) return path;
    return {};
}

SoundFontIssue CurrentSoundFontIssue() {
    const RenderService& service = Service();
    if (!service.synth) return SoundFontIssue::NotStarted;
    if (CurrentSoundFontPaths().empty()) return SoundFontIssue::NoneInstalled;
    const std::string path = CurrentSoundFontIssuePath();
    if (path.empty()) return SoundFontIssue::None;
    int err = 0;
    if (!IsRegularFile(path, &err))
        return err == EISDIR ? SoundFontIssue::ChosenNotAFile : SoundFontIssue::ChosenMissing;
    return SoundFontIssue::NotLoadable;
}

bool SynthesizerReady() { return CurrentSoundFontIssue() == SoundFontIssue::None; }

Status SetSoundFont(const std::string& path) {
    if (path.empty()) return SetSoundFonts({});
    return SetSoundFonts({path});
}

Status SetSoundFonts(const std::vector<std::string>& paths, std::string* failed) {
    RenderService& service = Service();
    if (paths.empty()) {
        service.chosen.clear();
        const std::string found = DefaultSoundFontPath();
        if (found.empty()) return kFnfErr;
        return service.synth ? LoadSoundFont(service, found) : kNoErr;
    }
    for (const std::string& path : paths) {
        int err = 0;
        if (IsRegularFile(path, &err)) continue;
        if (failed) *failed = path;
        return err == EISDIR ? kNotAFileErr : StatusFromErrno(err);
    }
    // SoundFonts that did not fit in memory now are still the ones chosen: each render tries again.
    Status loaded = kNoErr;
    if (service.synth) {
        loaded = LoadSoundFonts(service, paths, failed);
        if (loaded != kNoErr && loaded != kMemFullErr) return loaded;
    }
    service.chosen = paths;
    return loaded;
}

Status RenderMidi(std::vector<std::uint8_t> midi, kv::PcmSink& sink, ProgressHost* progressHost,
                  const std::string& displayName, const kv::AudioSettings& settings, std::uint64_t* frames) {
    return RenderMidiLabelled(std::move(midi), sink, progressHost, kv::RenderLabel{"Rendering to AIFF", displayName},
                              settings, frames);
}

Status RenderMidiFile(const PlatformString& input, kv::PcmSink& sink, ProgressHost* progressHost,
                      const std::string& displayName, const kv::AudioSettings& settings, std::uint64_t* frames,
                      const std::string& progressTitle, kv::RenderStats* stats, kv::ChannelSplit* split) {
    if (frames) *frames = 0;
    if (!Service().synth) return kRenderNotReadyErr;
    std::vector<std::uint8_t> bytes;
    if (const Status s = ReadInput(input, &bytes); s != kNoErr) return s;
    const kv::RenderLabel label{progressTitle, displayName.empty() ? FileNameOf(input) : displayName};
    return RenderMidiLabelled(std::move(bytes), sink, progressHost, label, settings, frames, stats, split);
}

std::optional<std::string> UseSoundFont(const std::string& path) {
    const Status status = SetSoundFont(path);
    if (status == kNoErr) return std::nullopt;
    return RenderStatusText(status);
}

namespace {

RenderResult ResultOf(Status status, const PcmSink& sink, std::uint64_t frames) {
    RenderResult result;
    result.frames = frames;
    if (status == kNoErr) return result;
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
    return result;
}

}  // namespace

RenderResult RenderSongFile(const std::filesystem::path& midi, PcmSink& sink, ProgressHost& host,
                            const RenderLabel& label, const AudioSettings& settings, ChannelSplit* split) {
    std::uint64_t frames = 0;
    RenderStats stats;
    const Status status =
        RenderMidiFile(midi.native(), sink, &host, label.name, settings, &frames, label.title, &stats, split);
    RenderResult result = ResultOf(status, sink, frames);
    result.stats = stats;
    return result;
}

RenderResult RenderSongFile(Synthesizer& synth, const std::filesystem::path& midi, PcmSink& sink, ProgressHost& host,
                            const RenderLabel& label, const AudioSettings& settings, ChannelSplit* split) {
    std::vector<std::uint8_t> bytes;
    if (const Status s = ReadInput(midi.native(), &bytes); s != kNoErr) return ResultOf(s, sink, 0);
    RenderLabel shown = label;
    if (shown.name.empty()) shown.name = FileNameOf(midi.native());
    std::uint64_t frames = 0;
    RenderStats stats;
    const Status status = synth.Render(std::move(bytes), settings, sink, &host, shown, &frames, &stats, split);
    RenderResult result = ResultOf(status, sink, frames);
    result.stats = stats;
    return result;
}

RenderResult RenderSong(std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost& host, const RenderLabel& label,
                        const AudioSettings& settings, ChannelSplit* split) {
    std::uint64_t frames = 0;
    RenderStats stats;
    const Status status = Service().synth ? RenderMidiLabelled(std::move(midi), sink, &host, label, settings, &frames,
                                                               &stats, split)
                                          : kRenderNotReadyErr;
    RenderResult result = ResultOf(status, sink, frames);
    result.stats = stats;
    return result;
}

RenderResult RenderSong(Synthesizer& synth, std::vector<std::uint8_t> midi, PcmSink& sink, ProgressHost& host,
                        const RenderLabel& label, const AudioSettings& settings, ChannelSplit* split) {
    std::uint64_t frames = 0;
    RenderStats stats;
    const Status status = synth.Render(std::move(midi), settings, sink, &host, label, &frames, &stats, split);
    RenderResult result = ResultOf(status, sink, frames);
    result.stats = stats;
    return result;
}

std::string RenderStatusText(Status status) {
    switch (status) {
    case kNoErr: return "rendered";
    case kFnfErr: return "the file does not exist";
    case kNotAFileErr: return "not a file";
    case kMidiRejectedErr: return "not a Standard MIDI File the synthesiser can play";
    case kSongTooLongErr: return "the song is longer than 3 hours";
    case kRenderNotReadyErr: return "no usable SoundFont (or the synthesiser is not running)";
    case kSoundFontLoadErr: return "the synthesiser cannot read the SoundFont";
    case kAudioSettingsErr: return "a sound setting is out of range";
    case kMemFullErr: return "out of memory";
    case kSynthLibraryErr: return Synthesizer::LibraryFailure();
    case kDirNotFoundErr: return "the output folder does not exist";
    case kPermErr: return "permission denied";
    case kWriteProtectErr: return "the output folder is read-only";
    case kDiskFullErr: return "the disk is full";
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
    default: return SoundFontIssue::NotLoadable;
    }
}

}  // namespace kv
