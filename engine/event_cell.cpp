#include "engine/event_cell.h"

#include "engine/event_pool.h"

EventBlock* linkedBlock(const EventCell* link) { return blockFromRef(linkRef(link)); }

void setLinkedBlock(EventCell* link, EventBlock* b) { setLinkRef(link, blockRef(b)); }

EventBlock* nextBlock(const EventBlock* b) { return linkedBlock(&b->cells[kForwardLinkCell]); }

EventBlock* prevBlock(const EventBlock* b) { return linkedBlock(&b->cells[kBackLinkCell]); }

// Link cells are recognised by position, not by status, so that payload bytes that happen to
// equal a link status cannot send a walk out of its list.

EventCell* nextCell(EventCell* c) {
    EventBlock* b = blockOf(c);
    const int i = cellIndex(c);
    if (i < kLastEventCell) return c + 1;
    EventCell* link = &b->cells[kForwardLinkCell];
    EventBlock* next = linkedBlock(link);
    return next ? &next->cells[kFirstEventCell] : link;
}

EventCell* prevCell(EventCell* c) {
    EventBlock* b = blockOf(c);
    const int i = cellIndex(c);
    if (i > kFirstEventCell) return c - 1;
    EventCell* link = &b->cells[kBackLinkCell];
    EventBlock* prev = linkedBlock(link);
    return prev ? &prev->cells[kLastEventCell] : link;
}

EventCell* nextEvent(EventCell* c) {
    EventCell* p = c;
    for (;;) {
        if (cellIndex(p) >= kLastEventCell) {
            EventCell* link = &blockOf(p)->cells[kForwardLinkCell];
            EventBlock* next = linkedBlock(link);
            if (!next) return link;
            p = &next->cells[kFirstEventCell];
        } else {
            ++p;
        }
        const std::uint8_t s = status(p);
        if (isEventHeader(s) || s == kStatusEndMarker) return p;
    }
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
    if (cellIndex(e) == kFirstEventCell && prevBlock(blockOf(e)) == nullptr) return e;
    return prevEvent(e);
}

EventCell* entryAtOrBefore(EventCell* first, std::uint32_t t) {
    EventCell* r = first;
    EventCell* p = first;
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
        if (payloadByteIsStatus(i) && (isEventHeader(v) || v == kStatusEndMarker)) return false;
    }
    return true;
}

PayloadWriter::PayloadWriter(EventCell* head) : m_cell(head), m_pos(0), m_inHead(true) {}

void PayloadWriter::put(std::uint8_t byte) {
    if (m_pos == 6 || (m_pos == 2 && m_inHead)) {
        // The head holds two payload bytes, every continuation cell six.
        m_cell = advanceCell(m_cell);
        setStatus(m_cell, 0);
        m_pos = 0;
        m_inHead = false;
    }
    m_cell->bytes[m_pos++] = byte;
}

void PayloadWriter::putText(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<std::uint8_t>(text[i]);
        if (ch >= 0x80) {
            put(0x01);
            put(std::uint8_t(ch - 0x80));
        } else {
            put(ch == 0x01 ? std::uint8_t('?') : ch);
        }
    }
}

EventCell* PayloadWriter::finish() { return advanceCell(m_cell); }

void CellPayloadWriter::putText(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<std::uint8_t>(text[i]);
        if (ch >= 0x80) {
            put(0x01);
            put(std::uint8_t(ch - 0x80));
        } else {
            put(ch == 0x01 ? std::uint8_t('?') : ch);
        }
    }
}

std::uint8_t PayloadReader::next() {
    if (m_pos == 6 || (m_pos == 2 && m_inHead)) {
        m_cell = nextCell(m_cell);
        m_pos = 0;
        m_inHead = false;
    }
    return m_cell->bytes[m_pos++];
}

std::size_t readTextPayload(EventCell* head, char* out, std::size_t cap) {
    if (cap == 0) return 0;
    std::size_t n = 0;
    EventCell* cell = head;
    int pos = 0;
    bool escape = false;
    for (;;) {
        if (pos == 6 || (pos == 2 && cell == head)) {
            cell = nextCell(cell);
            // A text payload never holds a byte of 0x80 or above; such a cell is not ours.
            if (status(cell) >= 0x80) break;
            pos = 0;
        }
        const std::uint8_t v = cell->bytes[pos++];
        if (v == 0) break;
        if (escape) {
            escape = false;
            if (n + 1 < cap) out[n++] = char(v + 0x80);
        } else if (v == 0x01) {
            escape = true;
        } else if (n + 1 < cap) {
            out[n++] = char(v);
        }
        if (n + 1 >= cap) break;
    }
    out[n] = 0;
    return n;
}
