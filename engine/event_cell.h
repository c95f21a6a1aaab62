#pragma once
// Six-byte event cells, 34-cell blocks, and the walk over a block-chained event list.
//
// A cell reference is a plain EventCell* into pool memory. Blocks live in pool chunks that are
// aligned to kChunkAlign, so a cell's block and its index within the block follow from its
// address alone. Navigation is only defined for cells that live in the pool (event_pool.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv {

// ---- Engine time -------------------------------------------------------------------------

constexpr std::uint32_t kTicksPerQuarter = 192;    // engine ticks per quarter note
constexpr std::uint32_t kSongStart = 3072;         // tick 0 of a file lands here
constexpr std::uint32_t kEndOfTime = 0xFF000;      // open end of a track; writer's upper limit
constexpr std::uint32_t kTimeMask = 0xFFFFF;       // times are 20-bit
constexpr std::uint32_t kTimeLimit = 0x100000;     // first time that does not fit

// Length of one bar of meter numerator/denominator (denominator as a note value: 1, 2, 4 ... 32).
constexpr std::uint32_t barLength(std::uint32_t numerator, std::uint32_t denominator) {
    return denominator == 0 ? 0 : numerator * (768 / denominator);
}

// ---- Status values -----------------------------------------------------------------------

constexpr std::uint8_t kStatusSysEx = 0xF0;        // head of a system exclusive message
constexpr std::uint8_t kStatusTempo = 0xF1;        // tempo entry (conductor lists)
constexpr std::uint8_t kStatusMeter = 0xF2;        // meter entry (conductor lists)
constexpr std::uint8_t kStatusText = 0xF3;         // head of a text event
constexpr std::uint8_t kStatusSysExEnd = 0xF7;     // last payload byte of a sysex; never an event
constexpr std::uint8_t kStatusForwardLink = 0xFD;  // cell 33 of every block
constexpr std::uint8_t kStatusBackLink = 0xFE;     // cell 0 of every block
constexpr std::uint8_t kStatusEndMarker = 0xFF;    // end of a list

constexpr std::uint8_t kTextKindOther = 0x00;      // kind nibble of an ordinary text event (as byte 4 bits)
constexpr std::uint8_t kTextKindLyric = 0x20;      // kind nibble of a lyric (as byte 4 bits)
constexpr std::uint8_t kTextKindTyped = 0x10;      // any other meta event: the payload starts with its type
constexpr std::uint8_t kTextKindEscape = 0x30;     // an F7 escape packet: its bytes, sent as they are

// True for 0x80-0xF3: a cell that starts an event.
constexpr bool isEventHeader(std::uint8_t s) { return s >= 0x80 && s <= 0xF3; }
// True for a header of a multi-cell event or conductor entry (0xF0-0xF3).
constexpr bool isUnitHeader(std::uint8_t s) { return s >= 0xF0 && s <= 0xF3; }

// ---- Cells and blocks --------------------------------------------------------------------

// Bytes 0, 1: data 1 and data 2 (bit 7 of each is a mark bit, kept but never interpreted).
// Bytes 2-5 as little-endian word W: bits 0-19 time, 20-23 kind nibble, 24-31 status.
struct EventCell {
    std::uint8_t bytes[6];
};
static_assert(sizeof(EventCell) == 6);

constexpr int kBlockCells = 34;
constexpr int kBackLinkCell = 0;
constexpr int kFirstEventCell = 1;
constexpr int kLastEventCell = 32;
constexpr int kForwardLinkCell = 33;
constexpr int kEventCellsPerBlock = 32;

struct EventBlock {
    EventCell cells[kBlockCells];
};
static_assert(sizeof(EventBlock) == 204);

// A list is named by its first cell (cell 1 of its first block).
using EventList = EventCell*;

// Pool chunk geometry (needed here so that a cell's block follows from its address).
constexpr std::size_t kChunkBlocks = 320;
constexpr std::size_t kChunkBytes = kChunkBlocks * sizeof(EventBlock);  // 65,280
constexpr std::size_t kChunkAlign = 65536;                               // chunk base alignment
static_assert(kChunkBytes + sizeof(std::uint32_t) <= kChunkAlign);

// ---- Cell accessors (any cell) -----------------------------------------------------------

inline std::uint8_t status(const EventCell* c) { return c->bytes[5]; }
inline void setStatus(EventCell* c, std::uint8_t s) { c->bytes[5] = s; }

inline std::uint8_t data1(const EventCell* c) { return c->bytes[0] & 0x7F; }
inline void setData1(EventCell* c, std::uint8_t v) {
    c->bytes[0] = std::uint8_t((c->bytes[0] & 0x80) | (v & 0x7F));
}
inline std::uint8_t data2(const EventCell* c) { return c->bytes[1] & 0x7F; }
inline void setData2(EventCell* c, std::uint8_t v) {
    c->bytes[1] = std::uint8_t((c->bytes[1] & 0x80) | (v & 0x7F));
}

inline std::uint32_t timeOf(const EventCell* c) {
    return std::uint32_t(c->bytes[2]) | (std::uint32_t(c->bytes[3]) << 8) |
           (std::uint32_t(c->bytes[4] & 0x0F) << 16);
}
// Keeps the kind nibble and status; bits of t above 19 are dropped, never spilled.
inline void setTime(EventCell* c, std::uint32_t t) {
    c->bytes[2] = std::uint8_t(t);
    c->bytes[3] = std::uint8_t(t >> 8);
    c->bytes[4] = std::uint8_t((c->bytes[4] & 0xF0) | ((t >> 16) & 0x0F));
}

// Where within its engine tick a channel message lay in the source, in sixteenths from half a
// tick before to half a tick after it; 8 (the tick itself) for every other event. Channel
// messages keep it in the kind nibble, stored as its distance from 8, so that 0 means the tick.
inline std::uint8_t subTickOf(const EventCell* c) {
    const std::uint8_t s = c->bytes[5];
    return s >= 0x80 && s <= 0xEF ? std::uint8_t(((c->bytes[4] >> 4) + 8) & 0x0F) : std::uint8_t(8);
}
inline void setSubTick(EventCell* c, std::uint8_t sixteenths) {
    c->bytes[4] = std::uint8_t((c->bytes[4] & 0x0F) | (((sixteenths + 8) & 0x0F) << 4));
}

inline std::uint8_t kindNibble(const EventCell* c) { return c->bytes[4] >> 4; }
inline void setKindNibble(EventCell* c, std::uint8_t k) {
    c->bytes[4] = std::uint8_t((c->bytes[4] & 0x0F) | ((k & 0x0F) << 4));
}

// Hundredths of beats per minute: (byte 0 + 256 * kind nibble) * 100 + byte 1.
inline std::int32_t tempoOf(const EventCell* c) {
    return (std::int32_t(c->bytes[0]) + 256 * std::int32_t(kindNibble(c))) * 100 + c->bytes[1];
}
// Valid range 100-99999; larger whole-beat values than the nibble holds are cut to 4 bits.
inline void setTempo(EventCell* c, std::int32_t v) {
    const std::uint32_t u = v < 0 ? 0u : std::uint32_t(v);
    c->bytes[1] = std::uint8_t(u % 100);
    c->bytes[0] = std::uint8_t((u / 100) % 256);
    setKindNibble(c, std::uint8_t((u / 100) / 256));
}

// Byte 4 upper nibble as stored: kTextKindOther (0x00) or kTextKindLyric (0x20).
inline std::uint8_t textKind(const EventCell* c) { return c->bytes[4] & 0xF0; }
// Byte 4 <- k (upper nibble), time bits 16-19 kept.
inline void setTextKind(EventCell* c, std::uint8_t k) {
    c->bytes[4] = std::uint8_t((k & 0xF0) | (c->bytes[4] & 0x0F));
}

// Bytes 0-3 as a little-endian 32-bit value (link cells keep their block reference here).
inline std::uint32_t linkRef(const EventCell* c) {
    return std::uint32_t(c->bytes[0]) | (std::uint32_t(c->bytes[1]) << 8) |
           (std::uint32_t(c->bytes[2]) << 16) | (std::uint32_t(c->bytes[3]) << 24);
}
inline void setLinkRef(EventCell* c, std::uint32_t r) {
    c->bytes[0] = std::uint8_t(r);
    c->bytes[1] = std::uint8_t(r >> 8);
    c->bytes[2] = std::uint8_t(r >> 16);
    c->bytes[3] = std::uint8_t(r >> 24);
}

// All six bytes zero, then the status: a clean cell to fill.
inline void clearCell(EventCell* c, std::uint8_t s = 0) {
    for (auto& b : c->bytes) b = 0;
    c->bytes[5] = s;
}

// ---- Position of a pool cell -------------------------------------------------------------

// The block holding pool cell c.
inline EventBlock* blockOf(const EventCell* c) {
    const auto a = reinterpret_cast<std::uintptr_t>(c);
    const auto base = a & ~std::uintptr_t(kChunkAlign - 1);
    return reinterpret_cast<EventBlock*>(base + (a - base) / sizeof(EventBlock) * sizeof(EventBlock));
}
// Index 0-33 of pool cell c within its block.
inline int cellIndex(const EventCell* c) {
    const auto a = reinterpret_cast<std::uintptr_t>(c);
    return int((a & std::uintptr_t(kChunkAlign - 1)) % sizeof(EventBlock) / sizeof(EventCell));
}
inline EventCell* cellAt(EventBlock* b, int index) { return &b->cells[index]; }

// ---- Block references (32-bit) ----------------------------------------------------------
//
// A reference is block number + 1 (chunk index * 320 + block index + 1); 0 for null. Only the
// chunk table of the pool turns a reference into an address. Every chunk carries, behind its
// last block, its index and its pool's table, so that a link finds the table from its own
// address: a walk needs nothing but the cells it is given.

struct EventPool;

// What sits in the spare bytes behind the last block of a chunk's aligned allocation.
struct ChunkTrailer {
    std::uint32_t index;                       // the chunk's entry in its pool's table
    const std::vector<EventBlock*>* chunks;    // that table: entry i is the i-th chunk, one null ends it
    EventPool* pool;                           // the pool the chunk belongs to
};
static_assert(kChunkBytes + sizeof(ChunkTrailer) <= kChunkAlign);
static_assert(kChunkBytes % alignof(ChunkTrailer) == 0);

// The trailer of the chunk holding pool memory p (a block or a cell).
inline const ChunkTrailer& chunkTrailerOf(const void* p) {
    const auto base = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t(kChunkAlign - 1);
    return *reinterpret_cast<const ChunkTrailer*>(base + kChunkBytes);
}

inline std::uint32_t blockRef(const EventBlock* b) {
    if (!b) return 0;
    const auto a = reinterpret_cast<std::uintptr_t>(b);
    const auto base = a & ~std::uintptr_t(kChunkAlign - 1);
    return chunkTrailerOf(b).index * std::uint32_t(kChunkBlocks) + std::uint32_t((a - base) / sizeof(EventBlock)) + 1;
}

// The block of reference ref in the pool whose chunk table is `table`; null for 0 or a
// reference past the table.
inline EventBlock* blockFromRef(const std::vector<EventBlock*>& table, std::uint32_t ref) {
    if (ref == 0) return nullptr;
    const std::uint32_t n = ref - 1;
    const std::uint32_t chunk = n / std::uint32_t(kChunkBlocks);
    if (std::size_t(chunk) + 1 >= table.size()) return nullptr;
    return table[chunk] + n % kChunkBlocks;
}

// The block a link cell refers to, or null (reference 0).
inline EventBlock* linkedBlock(const EventCell* link) {
    return blockFromRef(*chunkTrailerOf(link).chunks, linkRef(link));
}
// Stores block b (or null) in link cell `link`; the link's status is kept.
inline void setLinkedBlock(EventCell* link, EventBlock* b) { setLinkRef(link, blockRef(b)); }
// Neighbouring blocks of b through its link cells (null at the ends of a chain).
inline EventBlock* nextBlock(const EventBlock* b) { return linkedBlock(&b->cells[kForwardLinkCell]); }
inline EventBlock* prevBlock(const EventBlock* b) { return linkedBlock(&b->cells[kBackLinkCell]); }

// ---- Navigation (cells of well-formed lists) ---------------------------------------------
//
// Link cells are recognised by position, not by status, so that payload bytes that happen to
// equal a link status cannot send a walk out of its list.

// The cell after c; across a forward link cell 1 of the next block; the link itself when null.
inline EventCell* nextCell(EventCell* c) {
    if (cellIndex(c) < kLastEventCell) return c + 1;
    EventCell* link = &blockOf(c)->cells[kForwardLinkCell];
    EventBlock* next = linkedBlock(link);
    return next ? &next->cells[kFirstEventCell] : link;
}
// The cell before c; across a back link cell 32 of the previous block; the link itself when null.
EventCell* prevCell(EventCell* c);
// The next event header (0x80-0xF3) or end marker after c, for a walk that keeps `link`, the
// forward link cell of c's block, and moves it on with the walk: no block lookup per event.
inline EventCell* nextEvent(EventCell* c, EventCell*& link) {
    EventCell* p = c;
    for (;;) {
        if (++p == link) {
            EventBlock* next = linkedBlock(link);
            if (!next) return link;
            p = &next->cells[kFirstEventCell];
            link = &next->cells[kForwardLinkCell];
        }
        const std::uint8_t s = status(p);
        if (isEventHeader(s) || s == kStatusEndMarker) return p;
    }
}
// The next event header (0x80-0xF3) or end marker after c.
inline EventCell* nextEvent(EventCell* c) {
    EventCell* link = &blockOf(c)->cells[kForwardLinkCell];
    return nextEvent(c, link);
}
// The previous event header before c, or the list start (first block's back link, status 0xFE).
EventCell* prevEvent(EventCell* c);
// Cell 1 of the block holding c.
EventCell* blockFirstCell(EventCell* c);
// The end marker of the list holding c (jumps whole blocks where it can).
EventCell* endMarkerOf(EventCell* c);
// The last event header of c's list; the end marker itself when the list is empty.
EventCell* lastEvent(EventCell* c);
// Conductor list: the last entry with time <= t (the last of equal times); first when none.
EventCell* entryAtOrBefore(EventCell* first, std::uint32_t t);

// ---- Multi-cell payloads (text and system exclusive) -------------------------------------
//
// Payload bytes 0 and 1 sit in bytes 0 and 1 of the head cell; each further six bytes fill
// bytes 0-5 of one continuation cell, opened with status 0 before it is filled. A sysex
// payload is the bytes after 0xF0 up to and with 0xF7.
//
// A text payload (the head of every meta event kept in a track) is its bytes and a 0, every
// byte kept: one of 0x80 or above is stored as 0x01, (byte - 0x80); 0x00, 0x01 and 0x02 are
// stored as 0x02, byte; any other byte as itself. No stored byte is 0x80 or above, so no
// continuation cell can be taken for an event header. A typed text (kind kTextKindTyped)
// holds the meta event's type as its first byte, in the same encoding. An F7 escape packet
// (kind kTextKindEscape) is held the same way: its bytes may be any, status bytes included.

constexpr std::uint8_t kTextHighEscape = 0x01;  // next byte + 0x80
constexpr std::uint8_t kTextLowEscape = 0x02;   // next byte as it is (0x00, 0x01 or 0x02)

// True when payload byte number i lands in byte 5 (the status) of a continuation cell.
constexpr bool payloadByteIsStatus(std::size_t i) { return i >= 2 && (i - 2) % 6 == 5; }

// True when a sysex payload of n bytes can be stored without any byte being taken for an
// event header or end marker: no byte in a status position is 0x80-0xF3 or 0xFF, and the
// only 0xF7 is the last byte.
bool sysExPayloadIsSafe(const std::uint8_t* bytes, std::size_t n);

// Writes a payload behind a head cell through the track-writing protocol (advanceCell).
// The head's time and status must already be set; may raise MyFatalErrorException.
class PayloadWriter {
public:
    explicit PayloadWriter(EventCell* head);
    // Appends one raw payload byte.
    void put(std::uint8_t byte);
    // Appends text bytes with the text encoding (no terminator).
    void putText(const char* text, std::size_t n);
    void putTextByte(std::uint8_t byte);
    // Ends a text payload with its 0 byte.
    void endText() { put(0); }
    // The next writable cell after the payload (where the next event goes).
    EventCell* finish();

private:
    EventCell* m_cell;  // cell receiving the next byte
    int m_pos;          // next byte position within m_cell
    bool m_inHead;      // m_cell is the head (two payload bytes only)
};

// The same for an event being built in a vector of cells (a track before it goes to the pool):
// continuation cells are appended behind the head cells[head].
class CellPayloadWriter {
public:
    CellPayloadWriter(std::vector<EventCell>& cells, std::size_t head)
        : m_cells(cells), m_cell(head), m_pos(0), m_inHead(true) {}
    void put(std::uint8_t byte) {
        if (m_pos == 6 || (m_pos == 2 && m_inHead)) {
            m_cells.emplace_back();  // a continuation cell: status 0 until filled
            m_cell = m_cells.size() - 1;
            m_pos = 0;
            m_inHead = false;
        }
        m_cells[m_cell].bytes[m_pos++] = byte;
    }
    void putText(const char* text, std::size_t n);
    void putTextByte(std::uint8_t byte);
    void endText() { put(0); }

private:
    std::vector<EventCell>& m_cells;
    std::size_t m_cell;
    int m_pos;
    bool m_inHead;
};

// Reads payload bytes of the event whose head is `head`, walking continuation cells.
class PayloadReader {
public:
    explicit PayloadReader(EventCell* head) : m_cell(head), m_pos(0), m_inHead(true) {}
    // The next raw payload byte.
    std::uint8_t next();

private:
    EventCell* m_cell;
    int m_pos;
    bool m_inHead;
};

// Decodes the text payload of the text head `head` into out (at most cap - 1 characters and a
// NUL; cap > 0). Returns the number of characters stored. Stops at the 0 byte, or when a byte
// in a status position is not a continuation status (a damaged payload).
std::size_t readTextPayload(EventCell* head, char* out, std::size_t cap);

// Walks the decoded bytes of a text payload. A damaged payload (a cell that is not a
// continuation cell before the 0) ends where the damage starts.
class TextPayloadDecoder {
public:
    explicit TextPayloadDecoder(EventCell* head) : m_cell(head) {}
    // The next byte; false at the end of the text.
    bool next(std::uint8_t& byte);

private:
    bool raw(std::uint8_t& b);
    EventCell* m_cell;
    int m_pos = 0;
    bool m_inHead = true;
};

}  // namespace kv
