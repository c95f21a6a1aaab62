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

// True when `head` is a port event with one data byte; `port` gets it.
inline bool portEventValue(const EventCell* head, std::uint8_t& port) {
    if (status(head) != kStatusText || textKind(head) != kTextKindTyped) return false;
    TextPayloadDecoder text(const_cast<EventCell*>(head));
    std::uint8_t type = 0, value = 0, more = 0;
    if (!text.next(type) || type != kMetaPort || !text.next(value) || text.next(more)) return false;
    port = value;
    return true;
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
    // The port of the event `head` (a port event names the port it sets).
    std::uint8_t feed(const EventCell* head) {
        if (status(head) == kStatusText) portEventValue(head, m_port);
        return m_port;
    }
    std::uint8_t port() const { return m_port; }

private:
    std::uint8_t m_port = 0;
};

}  // namespace kv
