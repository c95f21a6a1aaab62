#pragma once
// What the engine changed in a song beyond its layout, per file: the repairs of the reader and
// of the layouts, and what could not be kept. Filled by a read and the write that follows it.
#include <cstddef>
#include <string>

namespace kv {

struct ConversionReport {
    std::size_t hangingNotesClosed = 0;     // note-ons that no later event of their key ended, given a note-off
    std::size_t restruckNotesEnded = 0;     // notes ended where their key was struck again
    std::size_t doubledNotesMerged = 0;     // note-ons struck twice at one instant, kept once
    std::size_t orphanNoteOffsRemoved = 0;  // note-offs that closed no note
    std::size_t duplicatesRemoved = 0;      // messages other than note-ons repeated at one instant
    std::size_t sysExLeftOut = 0;           // system exclusive messages with data bytes above 0x7F
    std::size_t eventsCutOff = 0;           // events that ran past the end of their chunk
    std::size_t sysExClosed = 0;            // system exclusive messages cut off by their chunk's end, closed with F7
    std::size_t chunksSkipped = 0;          // chunks of a type other than MTrk, passed over
    std::size_t tracksDeclared = 0;         // with tracksMissing: what the header declares
    std::size_t tracksMissing = 0;          // track chunks the header declares that the file does not hold
    std::size_t endsInsideTrack = 0;        // the number (from 1) of the track the file ends inside; 0: none
    // A single track of several channels split by channel, that had a name of its own: that
    // name, and whether the song took it as its name (else the song kept a name of its own).
    std::string splitTrackName;
    bool splitTrackNameOnSong = false;

    bool empty() const {
        return hangingNotesClosed == 0 && restruckNotesEnded == 0 && doubledNotesMerged == 0 &&
               orphanNoteOffsRemoved == 0 && duplicatesRemoved == 0 && sysExLeftOut == 0 &&
               eventsCutOff == 0 && sysExClosed == 0 && chunksSkipped == 0 && tracksMissing == 0 &&
               endsInsideTrack == 0 && splitTrackName.empty();
    }
    bool operator==(const ConversionReport&) const = default;
};

}  // namespace kv
