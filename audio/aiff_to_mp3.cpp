/*
 * Converts a 16-bit AIFF file to MP3 at a constant bit rate, one slice at a time: the reader
 * delivers big-endian samples, they are swapped to host order in place, and the encoder takes them
 * as whole frames. The encoder gets its format from the opened reader before InitParams, and
 * FinishMp3 completes the file once the loop ends. Progress is reported after each full slice, and
 * the user may cancel there.
 */
#include "audio/aiff_to_mp3.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/aiff_reader.h"
#include "audio/mp3_encoder.h"
#include "platform/paths.h"

namespace {

constexpr std::uint32_t kSliceSamples = 50000;
constexpr int kBitRate = 128;

// On a little-endian host the stored bytes 12 34 load as 0x3412 and become 0x1234. The reader
// hands over "sowt" files in big-endian order too, so one swap serves both kinds.
void BigEndianToHost(std::int16_t* samples, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((v << 8) | (v >> 8)));
        }
    }
}

}  // namespace

bool TranscodeAiffToMp3(ProgressHost& host, const std::wstring& aiffPath,
                        const std::wstring& mp3Folder, const std::wstring& mp3Name) {
    // Released in reverse order on every way out: dialog, buffer, encoder, reader.
    auto reader = std::make_unique<AiffReader>();
    FileRef aiffRef;
    if (!PathToFileRef(aiffPath, &aiffRef) || reader->Open(aiffRef) != kNoErr) return true;

    auto encoder = std::make_unique<Mp3Encoder>();
    FileRef folderRef;
    const auto name = ToPlatformString(mp3Name);
    if (!PathToFileRef(mp3Folder, &folderRef) || !name) return false;
    if (encoder->OpenMp3(folderRef, *name, MakeFourCC("mp3 "), MakeFourCC("TVOD")) != kNoErr)
        return false;

    const AiffFormat& format = *reader->Format();
    encoder->SetInSampleRate(format.sampleRate);
    encoder->SetNumChannels(format.channels);
    if (format.sampleSize != 16) return false;
    // LAME takes one or two channels; a slice of 50000 samples then always holds whole frames.
    if (format.channels != 1 && format.channels != 2) return false;
    encoder->SetVbr(false);
    encoder->SetBitRate(kBitRate);
    if (encoder->InitParams() < 0) return false;

    const std::uint32_t channels = std::uint32_t(format.channels);
    const std::uint64_t total = std::uint64_t(reader->FrameCount()) * channels;
    std::uint64_t remaining = total;
    std::uint64_t done = 0;
    std::uint32_t slice = kSliceSamples;
    std::vector<std::int16_t> samples(kSliceSamples);

    ProgressRequest request;
    request.title = "Converting to MP3";
    request.message = *name;
    // Ten seconds of stereo at 44100 Hz are 882000 samples, so the maximum is 17. The loop runs 18
    // times, the last with 32000 samples. As done grows only after the update, the reported values
    // run from 0 to 17 and stay within the maximum.
    request.maximum = int(total / kSliceSamples);
    request.canAbort = true;
    std::unique_ptr<ProgressDisplay> progress = host.OpenProgress(request);

    while (remaining > 0) {
        if (remaining < slice) slice = std::uint32_t(remaining);
        const std::int32_t want = std::int32_t(slice * 2);
        const std::int32_t got = reader->ReadSamples(samples.data(), want);
        if (got < 0) return false;
        // A file shorter than its header says ends here: only whole frames that were read go on.
        const std::uint32_t frames = std::uint32_t(got) / 2 / channels;
        BigEndianToHost(samples.data(), std::size_t(frames) * channels);
        if (encoder->EncodeFrames(samples.data(), frames) < 0) return false;
        if (got < want) break;
        remaining -= slice;
        // A false Update is a request to cancel. Confirming it returns without FinishMp3;
        // declining resumes the display, and the loop goes on with the next slice.
        if (progress && !progress->Update(int(done / kSliceSamples))) {
            if (host.AskYesNo("Do you really want to cancel?", "Korvanto")) return false;
            progress->Resume();
        }
        done += slice;
    }

    if (encoder->FinishMp3() < 0) return false;
    return true;
}
