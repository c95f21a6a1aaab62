#pragma once
// Short General MIDI instrument names, indexed by program number 0-127.

// Sets the 128 table entries to their constant texts. Called once at start-up; may be called again.
void fillInstrumentNames();

// The table entry for a program change's data byte (only its low 7 bits count). Before the table is
// filled this still returns the constant text, so a track is never named from a null entry.
const char* instrumentName(int program);

// Number of entries in the table.
constexpr int kInstrumentNameCount = 128;
