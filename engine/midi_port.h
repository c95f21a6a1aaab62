#pragma once
// The MIDI port meta event (FF 21 01 pp) as a track keeps it: a typed text whose payload is
// the type 0x21 and the port. A port event applies to the events after it in its track, so a
// message is told apart by its (port, channel) pair; a track without one is on port 0.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/event_cell.h"

namespace kv {

constexpr std::uint8_t kMetaPort = 0x21;
// Port values a port event can name (its one data byte).
constexpr std::size_t kPortCount = 256;

// True when `head`, followed by the cell `next`, is a typed meta event of `type` with one data
// byte (a port event FF 21, a channel prefix FF 20); `value` gets it. Such a payload (its type,
// the byte and the text's 0) always ends in the cell after its head, so no other cell is read.
inline bool oneByteMetaValue(const EventCell* head, const EventCell* next, std::uint8_t type, std::uint8_t& value) {
    if (status(head) != kStatusText || textKind(head) != kTextKindTyped || head->bytes[0] != type) return false;
    const std::uint8_t b = head->bytes[1];
    if (b == 0) return false;  // no data byte
    if (status(next) >= 0x80) return false;  // not a continuation cell: a damaged payload
    if (b == kTextHighEscape || b == kTextLowEscape) {
        if (next->bytes[1] != 0) return false;
        value = b == kTextHighEscape ? std::uint8_t(next->bytes[0] + 0x80) : next->bytes[0];
        return true;
    }
    if (next->bytes[0] != 0) return false;
    value = b;
    return true;
}

// True when `head`, followed by the cell `next`, is a port event with one data byte; `port`
// gets it.
inline bool portEventValue(const EventCell* head, const EventCell* next, std::uint8_t& port) {
    return oneByteMetaValue(head, next, kMetaPort, port);
}
// The same for a head in a pool list.
inline bool portEventValue(const EventCell* head, std::uint8_t& port) {
    if (status(head) != kStatusText || textKind(head) != kTextKindTyped || head->bytes[0] != kMetaPort) return false;
    return portEventValue(head, nextCell(const_cast<EventCell*>(head)), port);
}
// The same for a head whose cells follow it in one array (a flat track, cells being read).
inline bool portEventValueInArray(const EventCell* head, std::uint8_t& port) {
    if (status(head) != kStatusText) return false;
    return portEventValue(head, head + 1, port);
}

// A port event at time t.
inline std::vector<EventCell> portEvent(std::uint8_t port, std::uint32_t time) {
    std::vector<EventCell> cells(1);
    clearCell(&cells[0], kStatusText);
    setTime(&cells[0], time);
    setTextKind(&cells[0], kTextKindTyped);
    CellPayloadWriter payload(cells, 0);
    payload.putTextByte(kMetaPort);
    payload.putTextByte(port);
    payload.endText();
    return cells;
}

// Follows the port of a track's events in their order: feed every event head.
class PortTracker {
public:
    // `inArray`: the events' cells follow their heads in one array, not in a pool list.
    explicit PortTracker(bool inArray = false) : m_inArray(inArray) {}
    // The port of the event `head` (a port event names the port it sets).
    std::uint8_t feed(const EventCell* head) {
        if (status(head) == kStatusText) {
            if (m_inArray)
                portEventValueInArray(head, m_port);
            else
                portEventValue(head, m_port);
        }
        return m_port;
    }
    std::uint8_t port() const { return m_port; }

private:
    std::uint8_t m_port = 0;
    bool m_inArray;
};

}  // namespace kv
