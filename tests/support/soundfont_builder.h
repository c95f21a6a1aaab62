#pragma once
// A SoundFont of one melodic preset for tests: a looped sine wave at A 440 as bank 0, the
// program given. Small enough to build in a test, and a font that lacks every other
// instrument, so that a stack shows which of its fonts an instrument came from.
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "support/midi_builder.h"

namespace soundfont_builder {

using midi_builder::Bytes;

namespace detail {

inline void Word(Bytes& out, unsigned v) {
    out.push_back(std::uint8_t(v & 0xFF));
    out.push_back(std::uint8_t((v >> 8) & 0xFF));
}
inline void Dword(Bytes& out, std::uint32_t v) {
    Word(out, v & 0xFFFF);
    Word(out, v >> 16);
}
// A name field of n bytes, NUL-padded.
inline void Name(Bytes& out, const std::string& name, std::size_t n = 20) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i < name.size() ? std::uint8_t(name[i]) : 0);
}
inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out = midi_builder::bytesOf(id);
    Dword(out, std::uint32_t(body.size()));
    midi_builder::append(out, body);
    if (body.size() % 2) out.push_back(0);
    return out;
}
inline Bytes List(const char* type, const Bytes& chunks) {
    Bytes body = midi_builder::bytesOf(type);
    midi_builder::append(body, chunks);
    return Chunk("LIST", body);
}

}  // namespace detail

// The whole file: bank 0, program (0..127) plays the sine.
inline Bytes SinePreset(int program) {
    using namespace detail;
    constexpr std::uint32_t kPeriod = 100;  // samples: 441 Hz at 44100
    constexpr std::uint32_t kPadding = 46;  // zero samples each sample is followed by
    Bytes samples;
    for (std::uint32_t i = 0; i < kPeriod; ++i)
        Word(samples, unsigned(std::int16_t(std::lround(16000 * std::sin(2 * M_PI * i / kPeriod)))) & 0xFFFF);
    for (std::uint32_t i = 0; i < kPadding; ++i) Word(samples, 0);

    Bytes info, version, engine;
    Word(version, 2);
    Word(version, 1);
    midi_builder::append(info, Chunk("ifil", version));
    Name(engine, "EMU8000", 8);
    midi_builder::append(info, Chunk("isng", engine));
    Bytes name;
    Name(name, "sine", 6);
    midi_builder::append(info, Chunk("INAM", name));

    // One preset of one zone (instrument 0), one instrument of one zone (sample 0, looped);
    // each list ends in its terminal record.
    Bytes phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    for (const auto& [title, preset, bag] : {std::tuple{"sine", program, 0u}, std::tuple{"EOP", 0, 1u}}) {
        Name(phdr, title);
        Word(phdr, unsigned(preset));
        Word(phdr, 0);  // bank
        Word(phdr, bag);
        Dword(phdr, 0);
        Dword(phdr, 0);
        Dword(phdr, 0);
    }
    Word(pbag, 0), Word(pbag, 0), Word(pbag, 1), Word(pbag, 0);
    constexpr unsigned kInstrument = 41, kSampleModes = 54, kSampleId = 53;
    Word(pgen, kInstrument), Word(pgen, 0), Word(pgen, 0), Word(pgen, 0);
    Name(inst, "sine"), Word(inst, 0), Name(inst, "EOI"), Word(inst, 1);
    Word(ibag, 0), Word(ibag, 0), Word(ibag, 2), Word(ibag, 0);
    Word(igen, kSampleModes), Word(igen, 1), Word(igen, kSampleId), Word(igen, 0), Word(igen, 0), Word(igen, 0);
    Name(shdr, "sine");
    Dword(shdr, 0), Dword(shdr, kPeriod), Dword(shdr, 0), Dword(shdr, kPeriod), Dword(shdr, 44100);
    shdr.push_back(69);  // A 440
    shdr.push_back(0);
    Word(shdr, 0), Word(shdr, 1);  // no link, mono
    Name(shdr, "EOS");
    for (int i = 0; i < 26; ++i) shdr.push_back(0);

    Bytes pdta;
    const std::initializer_list<std::pair<const char*, const Bytes*>> lists{
        {"phdr", &phdr}, {"pbag", &pbag}, {"pmod", &pmod}, {"pgen", &pgen}, {"inst", &inst},
        {"ibag", &ibag}, {"imod", &imod}, {"igen", &igen}, {"shdr", &shdr}};
    for (const auto& [id, body] : lists)
        midi_builder::append(pdta, Chunk(id, *body));
    Bytes riff = midi_builder::bytesOf("sfbk");
    midi_builder::append(riff, List("INFO", info));
    midi_builder::append(riff, List("sdta", Chunk("smpl", samples)));
    midi_builder::append(riff, List("pdta", pdta));
    return Chunk("RIFF", riff);
}

}  // namespace soundfont_builder
