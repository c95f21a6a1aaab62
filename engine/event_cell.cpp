/*
 * Walks block-chained event lists backwards and to their ends, and moves payload bytes into and
 * out of cells. The walks resolve links through the chunk table bound to the calling thread, so a
 * binding must be in place first. Writers and readers keep the same position state (cell, byte
 * index, head flag) and so agree on where each byte lies. Text is escaped by encodeTextByte on the
 * way in and restored by TextPayloadDecoder on the way out.
 */
#include "engine/event_cell.h"

#include "engine/event_pool.h"

namespace kv {

EventCell* prevCell(EventCell* c) {
    EventBlock* b = blockOf(c);
    const int i = cellIndex(c);
    if (i > kFirstEventCell) return c - 1;
    EventCell* link = &b->cells[kBackLinkCell];
    EventBlock* prev = linkedBlock(link);
    return prev ? &prev->cells[kLastEventCell] : link;
}

EventCell* prevEvent(EventCell* c) {
    EventCell* p = c;
    for (;;) {
        if (cellIndex(p) <= kFirstEventCell) {
            EventCell* link = &blockOf(p)->cells[kBackLinkCell];
            EventBlock* prev = linkedBlock(link);
            if (!prev) return link;
            p = &prev->cells[kLastEventCell];
        } else {
            --p;
        }
        // The status byte of a continuation cell is payload outside 0x80-0xF3, so the walk passes
        // over it until it reaches the head.
        if (isEventHeader(status(p))) return p;
    }
}

EventCell* blockFirstCell(EventCell* c) { return &blockOf(c)->cells[kFirstEventCell]; }

EventCell* endMarkerOf(EventCell* c) {
    // Skip whole blocks while the next block starts with an event of its own: the end marker
    // cannot lie behind a block that is followed by another.
    EventCell* b = blockFirstCell(c);
    EventCell* r = nullptr;
    while (status(b) != kStatusEndMarker) {
        r = b;
        EventBlock* next = nextBlock(blockOf(b));
        if (!next) break;
        EventCell* first = &next->cells[kFirstEventCell];
        const std::uint8_t s = status(first);
        if (s >= 0x80 && s != kStatusSysExEnd) {
            b = first;
        } else {
            break;
        }
    }
    // r is the first cell of the last block seen that does not open with the end marker; the
    // marker is found event by event from there. If the very first cell tested is the marker, r is
    // still null and b is the answer.
    EventCell* p = r ? r : b;
    while (status(p) != kStatusEndMarker) {
        EventCell* n = nextEvent(p);
        if (n == p) break;  // a chain without end marker; nothing further to find
        p = n;
    }
    return p;
}

EventCell* lastEvent(EventCell* c) {
    EventCell* e = endMarkerOf(c);
    // An end marker in cell 1 of a block without a predecessor means an empty list; prevEvent
    // would return the back link here.
    if (cellIndex(e) == kFirstEventCell && prevBlock(blockOf(e)) == nullptr) return e;
    return prevEvent(e);
}

EventCell* entryAtOrBefore(EventCell* first, std::uint32_t t) {
    EventCell* r = first;
    EventCell* p = first;
    // Steps cell by cell, so entries must be in time order: with entries at 0, 768 and 1536, t =
    // 800 stops at 1536 and returns the one at 768.
    while (status(p) != kStatusEndMarker && t >= timeOf(p)) {
        r = p;
        EventCell* n = nextCell(p);
        if (n == p) break;
        p = n;
    }
    return r;
}

bool sysExPayloadIsSafe(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = bytes[i];
        if (v == kStatusSysExEnd && i + 1 != n) return false;
        // Byte 7 is the first in a status position, as (7 - 2) % 6 is 5. A 0x90 there would be
        // taken for an event header, while as byte 6 it is accepted.
        if (payloadByteIsStatus(i) && (isEventHeader(v) || v == kStatusEndMarker)) return false;
    }
    return true;
}

PayloadWriter::PayloadWriter(EventCell* head) : m_cell(head), m_pos(0), m_inHead(true) {}

void PayloadWriter::put(std::uint8_t byte) {
    if (m_pos == 6 || (m_pos == 2 && m_inHead)) {
        // The head holds two payload bytes, every continuation cell six.
        // A whole clean cell: the bytes past the payload's end are 0, whatever the block held.
        m_cell = advanceCell(m_cell);
        clearCell(m_cell, 0);
        m_pos = 0;
        m_inHead = false;
    }
    m_cell->bytes[m_pos++] = byte;
}

namespace {

// The text encoding of one byte, handed to put().
template <class Put>
void encodeTextByte(std::uint8_t byte, Put&& put) {
    // 0xE9 becomes 0x01, 0x69 and 0x02 becomes 0x02, 0x02, so a text can take up to twice its
    // length.
    if (byte >= 0x80) {
        put(kTextHighEscape);
        put(std::uint8_t(byte - 0x80));
    } else if (byte <= kTextLowEscape) {
        put(kTextLowEscape);
        put(byte);
    } else {
        put(byte);
    }
}

}  // namespace

void PayloadWriter::putTextByte(std::uint8_t byte) {
    encodeTextByte(byte, [this](std::uint8_t b) { put(b); });
}

void PayloadWriter::putText(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) putTextByte(static_cast<std::uint8_t>(text[i]));
}

EventCell* PayloadWriter::finish() { return advanceCell(m_cell); }

void CellPayloadWriter::putTextByte(std::uint8_t byte) {
    encodeTextByte(byte, [this](std::uint8_t b) { put(b); });
}

void CellPayloadWriter::putText(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) putTextByte(static_cast<std::uint8_t>(text[i]));
}

// Nothing here detects the end of the payload: the caller must stop by its content, or reading
// runs on into the cells behind it.
std::uint8_t PayloadReader::next() {
    if (m_pos == 6 || (m_pos == 2 && m_inHead)) {
        m_cell = nextCell(m_cell);
        m_pos = 0;
        m_inHead = false;
    }
    return m_cell->bytes[m_pos++];
}

bool TextPayloadDecoder::raw(std::uint8_t& b) {
    if (m_pos == 6 || (m_inHead && m_pos == 2)) {
        EventCell* n = nextCell(m_cell);
        // A text payload never holds a byte of 0x80 or above; such a cell is not ours.
        if (status(n) >= 0x80) return false;
        // The position moves only after the status test, so a refused cell is not entered and a
        // repeated call fails again.
        m_cell = n;
        m_pos = 0;
        m_inHead = false;
    }
    b = m_cell->bytes[m_pos++];
    return true;
}

bool TextPayloadDecoder::next(std::uint8_t& byte) {
    std::uint8_t b = 0;
    // A stored 0 can only be the terminator, because a 0 within the text is written as 0x02, 0x00.
    // Callers must stop at the first false, since the terminator has then been consumed.
    if (!raw(b) || b == 0) return false;
    if (b == kTextHighEscape || b == kTextLowEscape) {
        std::uint8_t v = 0;
        if (!raw(v)) return false;
        byte = b == kTextHighEscape ? std::uint8_t(v + 0x80) : v;
        return true;
    }
    byte = b;
    return true;
}

std::size_t readTextPayload(EventCell* head, char* out, std::size_t cap) {
    if (cap == 0) return 0;
    std::size_t n = 0;
    TextPayloadDecoder text(head);
    std::uint8_t b = 0;
    while (n + 1 < cap && text.next(b)) out[n++] = char(b);
    // The loop ends at n = cap - 1 at the latest, which keeps this slot free: a cap of 4 stores
    // three characters.
    out[n] = 0;
    return n;
}

}  // namespace kv
