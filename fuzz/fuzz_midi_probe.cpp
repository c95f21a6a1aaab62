// The header probe of the file list on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "engine/midi_byte_stream.h"
#include "fuzz_input_file.h"

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzInputFile file;
    std::int32_t format = 0x12345678;
    const bool ok = probeMidiHeader(file.hold(data, size), &format);
    // The format is only ever a sign-extended 16-bit number, and only set on success.
    if (ok && (format < -32768 || format > 32767)) __builtin_trap();
    if (!ok && format != 0x12345678) __builtin_trap();
    // The bytes held in memory, as a source is read, say the same as the file.
    MidiByteStream held(MidiByteStream::kReadMode);
    if (!held.openBytes(data, size)) __builtin_trap();
    std::int32_t heldFormat = 0x12345678;
    if (probeMidiHeader(held, &heldFormat) != ok || heldFormat != format) __builtin_trap();

    // The tag search alone: bounded by 201 bytes plus the tag.
    MidiByteStream s(MidiByteStream::kReadMode);
    if (s.openRead(file.hold(data, size))) {
        findHeaderTag(s);
        if (s.hitEnd() && size > 205) __builtin_trap();
    }
    return 0;
}
