#pragma once
// The in-memory song: sequences of track slots, conductor sets with the tempo and meter
// lists, and the editing, note-query and list-maintenance operations on event lists.
//
// The tables belong to a Song, which every table operation is given; the song proper is
// sequence 0 and conductor set 0. Operations on cells need only the cells (a list's blocks
// lead to their pool). Operations trust their input: cells of well-formed lists.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "engine/conversion_report.h"
#include "engine/event_cell.h"
#include "engine/event_pool.h"

namespace kv {

constexpr int kSequenceCount = 18;
constexpr int kConductorSetCount = 18;
constexpr std::uint8_t kSeveralChannels = 16;   // slot channel for several channels (or none)
constexpr std::size_t kEngineNameLength = 10;    // names the engine makes are padded to this
constexpr std::int32_t kDefaultTempo = 12000;    // hundredths of BPM (120.00)
inline constexpr char kDefaultTrackName[] = "          ";         // 10 spaces
inline constexpr char kDefaultSequenceName[] = "No sequence name";

constexpr int kDefaultSortPassLimit = 16;

// One track position (also the shape of a conductor list record). The head of a free slot is
// stale.
struct TrackSlot {
    EventCell* headCell = nullptr;  // first cell of the list
    // Where the track ends (its End of Track); kEndOfTime when the end is open, that is right
    // after its last event.
    std::int32_t endTime = std::int32_t(kEndOfTime);
    std::uint8_t used = 0;        // 1 = holds a track
    std::uint8_t channel = 0;     // 0-15, or kSeveralChannels
    std::string name = kDefaultTrackName;  // any length, as the source spelled it
    bool nameFromSource = false;  // the name is the track's own name event, not one the engine made

    // First cell of the list, or null.
    EventCell* head() const { return headCell; }
    // Sets the head to c (null allowed).
    void setHead(EventCell* c) { headCell = c; }
};

// The tracks grow with the song: a slot is made (free, channel slot mod 16) when it is first
// asked for, and slots never move, so references to them stay valid while more are made.
struct Sequence {
    std::deque<TrackSlot> tracks;
    std::string name = kDefaultSequenceName;
};

struct SequenceTable {
    Sequence sequences[kSequenceCount];
};

// Only the head of each list record carries meaning, except for the conductor's events,
// whose list record is used like a track slot's.
struct ConductorSet {
    TrackSlot tempoList;         // tempo entries; entry at time 0 first
    TrackSlot meterList;         // full meter list: one entry per time signature
    TrackSlot initialMeterList;  // one 4/4-or-first meter entry at the song start; never released
    // Events that belong to the conductor track rather than to a track of notes: the meta
    // events of a format 1 file's first chunk and its SMPTE offsets.
    TrackSlot events;
};

struct ConductorTable {
    ConductorSet sets[kConductorSetCount];
};

struct RepairTables;  // track_repair.cpp

// A song as the engine holds it: the block pool its lists live in, its tables, and what the
// reading, repair and layouts note about it. Part of the engine's state (engine_state.h).
struct Song {
    EventPool pool;                                      // the blocks every list lives in
    std::unique_ptr<SequenceTable> sequenceTable;        // the song is sequence 0
    std::unique_ptr<ConductorTable> conductorTable;      // and conductor set 0
    TrackSlot* currentMeterList = nullptr;               // list record consulted for bar lengths
    std::uint8_t tempoChanges = 0;         // set when a second tempo event was read
    std::int32_t initialTempo = kDefaultTempo;  // first tempo event read; the writer's default
    // Where the song ends: the latest End of Track over all chunks read (engine time); 0 when
    // the song's end is its last event.
    std::uint32_t songEnd = 0;
    std::int16_t sourceFormat = 0;  // the format the last file read declares (0 or 1)
    // What the last read and the write after it changed (reset by every read).
    ConversionReport report;
    // The repair's tables, kept from track to track (track_repair.cpp); made when first needed.
    std::shared_ptr<RepairTables> repairTables;

    Song() = default;
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
};

// Table access. trackSlot makes the slot (and those before it) when the sequence does not have
// it yet; trackCount is the number of slots made.
inline Sequence& sequenceAt(Song& song, int seq) { return song.sequenceTable->sequences[seq]; }
TrackSlot& trackSlot(Song& song, int seq, int slot);
inline int trackCount(Song& song, int seq) { return int(sequenceAt(song, seq).tracks.size()); }
inline ConductorSet& conductorSet(Song& song, int seq) { return song.conductorTable->sets[seq]; }
// The slot's name <- text padded with spaces to, or cut at, kEngineNameLength characters: the
// form of every name the engine makes itself.
void setEngineName(std::string& name, const char* text);

// ---- Editing and sorting -----------------------------------------------------------------

// Opens one cell directly after c, starting as a copy of c; later cells move one towards the
// end (a block is linked when the end marker sat in cell 32). Returns the new cell.
// Raises MyFatalErrorException when a block is needed and the pool cannot supply one.
EventCell* insertAfter(EventCell* c);
// Appends a cell to the list holding c: returns the old end-marker cell, now free to be
// overwritten with the new entry (the end marker moved one cell on). May raise as insertAfter.
EventCell* appendCell(EventCell* c);
// Removes cell c (not the end marker); later cells move one towards the start; a block
// emptied at the end goes back to the free chain.
void deleteCell(EventCell* c);
// Stable sort of the list starting at `first` by time; multi-cell events move as units and
// events of equal time never change order. After passLimit exchange passes (none: negative) it
// finishes with a merge sort (same result).
void sortByTime(EventCell* first, int passLimit = kDefaultSortPassLimit);

// ---- Note queries ------------------------------------------------------------------------

// Status 0x90-0x9F and data 2 not 0.
inline bool isNoteOn(const EventCell* c) {
    const std::uint8_t s = status(c);
    return s >= 0x90 && s <= 0x9F && data2(c) != 0;
}
// Status 0x80-0x8F, or 0x90-0x9F with data 2 = 0.
inline bool isNoteOff(const EventCell* c) {
    const std::uint8_t s = status(c);
    return (s >= 0x80 && s <= 0x8F) || (s >= 0x90 && s <= 0x9F && data2(c) == 0);
}
// The note-off closing note-on `on` (same status channel and key, nesting counted), or the end
// marker; *depth (when given) is 0 when a match was found.
EventCell* findNoteOff(EventCell* on, std::int16_t* depth = nullptr);
// The note-on that note-off `off` closes, or the list start cell (status 0xFE).
EventCell* findNoteOn(EventCell* off);

// ---- List maintenance --------------------------------------------------------------------

// used <- 0; name <- 10 spaces; the track's chain goes to the free tail (only when the
// slot is used, so a free slot's stale head is never followed).
void freeTrack(Song& song, int seq, int slot);
// When the head is not null: its chain goes to the free tail; the head becomes null.
void freeList(TrackSlot& list);
// One block of the pool: cell 1 tempo 12000 at time 0, cell 2 end marker; head <- cell 1.
void newTempoList(EventPool& pool, TrackSlot& list);
// One block of the pool: cell 1 meter 4/4 at kSongStart, cell 2 end marker; head <- cell 1.
void newMeterList(EventPool& pool, TrackSlot& list);
// Empties the song before a file is read (tempo and meter lists anew, tracks freed, tables reset).
void resetSong(Song& song);
// Every track slot and sequence name of the table back to its start values (heads untouched).
void resetTables(Song& song);
// Frees every used track and the three conductor lists of sequence seq.
void clearSequence(Song& song, int seq);

}  // namespace kv
