#include "engine/flat_track.h"

namespace kv {

namespace {

// Cells that belong to the event in front of them: payload of system exclusive and text events.
bool isContinuation(const EventCell* c) {
    const std::uint8_t s = status(c);
    return s < 0x80 || s == kStatusSysExEnd;
}

}  // namespace

FlatTrack flattenList(EventCell* first) {
    FlatTrack t;
    if (!first) {
        t.starts.push_back(0);
        return t;
    }
    // Block by block: cells 1 to 32 of every block, up to the end marker.
    const std::size_t room = listBlockCount(first) * kEventCellsPerBlock;
    t.cells.reserve(room);
    t.starts.reserve(room + 1);
    EventBlock* block = blockOf(first);
    int index = cellIndex(first);
    for (;;) {
        EventCell* c = cellAt(block, index);
        const std::uint8_t s = status(c);
        if (s == kStatusEndMarker) break;
        if (index == kForwardLinkCell) {
            block = linkedBlock(c);
            if (!block) break;  // a list cut off without its end marker
            index = kFirstEventCell;
            continue;
        }
        if (!isContinuation(c)) t.starts.push_back(std::uint32_t(t.cells.size()));
        t.cells.push_back(*c);
        ++index;
    }
    t.starts.push_back(std::uint32_t(t.cells.size()));
    return t;
}

void releaseList(EventCell* first) {
    if (first) releaseChain(blockOf(first));
}

ListWriter::ListWriter(EventPool& pool)
    : m_pool(pool), m_first(beginTrackWrite(pool)), m_next(m_first), m_room(kLastEventCell + 1 - cellIndex(m_first)) {}

ListWriter::~ListWriter() {
    if (!m_committed) abandonTrack(m_pool);
}

void ListWriter::putEvent(EventCell* e) {
    putCell(*e);
    const std::uint8_t s = status(e);
    if (s != kStatusSysEx && s != kStatusText) return;
    for (EventCell* p = nextCell(e); isContinuation(p); p = nextCell(p)) putCell(*p);
}

EventCell* ListWriter::commit() {
    writeEndMarker(m_next);
    commitTrack(m_pool);
    m_committed = true;
    return m_first;
}

}  // namespace kv
