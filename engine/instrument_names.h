#pragma once

namespace kv {

// Short General MIDI instrument names, indexed by program number 0-127.

// The name for a program change's data byte (only its low 7 bits count).
const char* instrumentName(int program);

// Number of entries in the table.
constexpr int kInstrumentNameCount = 128;

}  // namespace kv
