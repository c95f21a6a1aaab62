#pragma once
// A test that converts songs through an engine of its own: the bytes are read and written in
// a layout, and the result comes back parsed.
#include <gtest/gtest.h>

#include "engine/midi_reader.h"
#include "engine/midi_writer.h"
#include "support/engine_fixture.h"
#include "support/midi_builder.h"
#include "support/smf_parse.h"
#include "support/write_midi.h"

class ConversionTest : public ::testing::Test {
protected:
    // Reads the bytes and writes them in the layout; the parsed result (error set on failure).
    smf_parse::File convert(const midi_builder::Bytes& source, kv::MidiLayout layout) {
        midi_builder::TempFile in(source);
        smf_parse::File failed;
        if (!engine->readMidiFile(in.ref())) {
            failed.error = "not read";
            return failed;
        }
        if (!test_write::writeMidiFile(*engine, dir.file("out.mid"), layout)) {
            failed.error = "not written";
            return failed;
        }
        return smf_parse::parse(midi_builder::readFileBytes(dir.file("out.mid")));
    }

    TestEngine engine;
    midi_builder::TempDir dir;
};

inline constexpr kv::MidiLayout kLayouts[] = {kv::MidiLayout::Format0, kv::MidiLayout::Format1};
