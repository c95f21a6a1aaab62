#pragma once
// What the engine changed in a song beyond its layout, per file: the repairs of the reader and
// of the layouts, and what could not be kept. Filled by a read and the write that follows it.
#include <cstddef>

namespace kv {

struct ConversionReport {
    std::size_t hangingNotesClosed = 0;     // note-ons that no note-off closed, given one
    std::size_t orphanNoteOffsRemoved = 0;  // note-offs that closed no note
    std::size_t duplicatesRemoved = 0;      // messages repeated at one instant (a note with its note-off counts once)
    std::size_t sysExLeftOut = 0;           // system exclusive messages with data bytes above 0x7F
    std::size_t eventsCutOff = 0;           // events that ran past the end of their chunk

    bool empty() const {
        return hangingNotesClosed == 0 && orphanNoteOffsRemoved == 0 && duplicatesRemoved == 0 && sysExLeftOut == 0 &&
               eventsCutOff == 0;
    }
    bool operator==(const ConversionReport&) const = default;
};

}  // namespace kv
