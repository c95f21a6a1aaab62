#include "audio/mp3_sink.h"

#include <vector>

#include "platform/paths.h"

namespace {

constexpr std::uint32_t kSliceSamples = 50000;
constexpr int kBitRate = 128;
constexpr const char* kProgressTitle = "Converting to MP3";

}  // namespace

Mp3Sink::Mp3Sink(std::string folder, std::string name) : m_folder(std::move(folder)), m_name(std::move(name)) {}

Status Mp3Sink::Begin(const kv::PcmFormat& format) {
    m_encoder = std::make_unique<Mp3Encoder>();
    FileRef folderRef;
    if (PlatformPathToFileRef(m_folder, &folderRef) != kNoErr) return kMp3EncodingErr;
    if (m_encoder->OpenMp3(folderRef, m_name, MakeFourCC("mp3 "), MakeFourCC("TVOD")) != kNoErr)
        return kMp3EncodingErr;
    m_encoder->SetInSampleRate(int(format.sampleRate));
    m_encoder->SetNumChannels(int(format.channels));
    // LAME takes one or two channels.
    if (format.channels != 1 && format.channels != 2) return kMp3EncodingErr;
    m_encoder->SetVbr(false);
    m_encoder->SetBitRate(kBitRate);
    if (m_encoder->InitParams() < 0) return kMp3EncodingErr;
    return kNoErr;
}

Status Mp3Sink::Write(const std::int16_t* interleaved, std::size_t frames) {
    if (!m_encoder || m_encoder->EncodeFrames(interleaved, frames) < 0) return kMp3EncodingErr;
    return kNoErr;
}

Status Mp3Sink::Finish() {
    if (!m_encoder || m_encoder->FinishMp3() < 0) return kMp3EncodingErr;
    m_encoder->CloseMp3();
    return kNoErr;
}

namespace kv {

bool EncodeSpoolToMp3(PcmSpool& spool, PcmSink& mp3, ProgressHost& host, const std::string& displayName) {
    const PcmFormat& format = spool.Format();
    if (mp3.Begin(format) != kNoErr) return false;

    const std::uint64_t total = spool.Frames() * format.channels;
    std::uint64_t remaining = total;
    std::uint64_t done = 0;
    std::uint32_t slice = kSliceSamples;
    std::vector<std::int16_t> samples(kSliceSamples);

    ProgressRequest request;
    request.title = kProgressTitle;
    request.message = displayName;
    request.maximum = int(total / kSliceSamples);
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);

    while (remaining > 0) {
        if (remaining < slice) slice = std::uint32_t(remaining);
        const std::int64_t got = spool.Read(samples.data(), slice);
        if (got < 0) return false;
        if (mp3.Write(samples.data(), std::size_t(got) / format.channels) != kNoErr) return false;
        remaining -= slice;
        if (progress && !progress->Update(int(done / kSliceSamples))) {
            if (host.AskYesNo("Do you really want to cancel?", "Korvanto")) return false;
            progress->Resume();
        }
        done += slice;
    }
    return mp3.Finish() == kNoErr;
}

}  // namespace kv
