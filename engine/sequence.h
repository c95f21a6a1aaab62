#pragma once
// The in-memory song: sequences of 64 track slots, conductor sets with the tempo and meter
// lists, and the editing, note-query and list-maintenance operations on event lists.
//
// The tables belong to the engine bound to the calling thread (engine_state.h); the song is
// sequence 0 and conductor set 0. Operations trust their input: cells of well-formed lists.
#include <cstddef>
#include <cstdint>

#include "engine/event_cell.h"

constexpr int kTracksPerSequence = 64;
constexpr int kSequenceCount = 18;
constexpr int kConductorSetCount = 18;
constexpr std::uint8_t kSeveralChannels = 16;   // slot channel for several channels (or none)
constexpr int kTrackNameLength = 10;             // characters, plus NUL
constexpr int kSequenceNameLength = 31;          // characters, plus NUL
constexpr std::int32_t kDefaultTempo = 12000;    // hundredths of BPM (120.00)
inline constexpr char kDefaultTrackName[] = "          ";         // 10 spaces
inline constexpr char kDefaultSequenceName[] = "No sequence name";

// One track position (also the shape of a conductor list record). Head and cursor are 32-bit
// cell references (see cellRef); the head and cursor of a free slot are stale.
struct [[gnu::packed]] TrackSlot {
    std::uint32_t headRef;    // first cell of the list
    std::uint32_t cursorRef;  // same as head whenever head is set; never read
    std::int32_t endTime;     // always kEndOfTime
    std::uint8_t used;        // 1 = holds a track
    std::uint8_t channel;     // 0-15, or kSeveralChannels
    std::uint8_t excluded;    // the layout passes over slots with this set
    char name[kTrackNameLength + 1];

    // First cell of the list, or null.
    EventCell* head() const;
    EventCell* cursor() const;
    // Sets head and cursor to c (null allowed).
    void setHead(EventCell* c);
};
static_assert(sizeof(TrackSlot) == 26);

struct [[gnu::packed]] Sequence {
    TrackSlot tracks[kTracksPerSequence];
    char name[kSequenceNameLength + 1];
};
static_assert(sizeof(Sequence) == 1696);

struct SequenceTable {
    Sequence sequences[kSequenceCount];
};
static_assert(sizeof(SequenceTable) == 18 * 1696);

// Only head and cursor of each list record carry meaning.
struct [[gnu::packed]] ConductorSet {
    TrackSlot tempoList;         // tempo entries; entry at time 0 first
    TrackSlot meterList;         // full meter list: one entry per time signature
    TrackSlot initialMeterList;  // one 4/4-or-first meter entry at the song start; never released
};
static_assert(sizeof(ConductorSet) == 78);

struct ConductorTable {
    ConductorSet sets[kConductorSetCount];
};
static_assert(sizeof(ConductorTable) == 18 * 78);

// Table access in the bound engine.
Sequence& sequenceAt(int seq);
TrackSlot& trackSlot(int seq, int slot);
ConductorSet& conductorSet(int seq);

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
// events of equal time never change order. After the engine's sort pass limit of exchange
// passes it finishes with a merge sort (same result).
void sortByTime(EventCell* first);

// ---- Note queries ------------------------------------------------------------------------

// Status 0x90-0x9F and data 2 not 0.
bool isNoteOn(const EventCell* c);
// Status 0x80-0x8F, or 0x90-0x9F with data 2 = 0.
bool isNoteOff(const EventCell* c);
// The note-off closing note-on `on` (same status channel and key, nesting counted), or the end
// marker; *depth (when given) is 0 when a match was found.
EventCell* findNoteOff(EventCell* on, std::int16_t* depth = nullptr);
// The note-on that note-off `off` closes, or the list start cell (status 0xFE).
EventCell* findNoteOn(EventCell* off);

// ---- List maintenance --------------------------------------------------------------------

// used, excluded <- 0; name <- 10 spaces; the track's chain goes to the free tail (only when the
// slot is used, so a free slot's stale head is never followed).
void freeTrack(int seq, int slot);
// When the head is not null: its chain goes to the free tail; head and cursor become null.
void freeList(TrackSlot& list);
// One block: cell 1 tempo 12000 at time 0, cell 2 end marker; head and cursor <- cell 1.
void newTempoList(TrackSlot& list);
// One block: cell 1 meter 4/4 at kSongStart, cell 2 end marker; head and cursor <- cell 1.
void newMeterList(TrackSlot& list);
// Empties the song before a file is read (tempo and meter lists anew, tracks freed, tables reset).
void resetSong();
// Every track slot and sequence name of the table back to its start values (heads untouched).
void resetTables();
// Frees every used track and the three conductor lists of sequence seq.
void clearSequence(int seq);
