#pragma once
// A single event cell built in place, for tests of cell walks, edits and repair.
#include <cstdint>

#include "engine/event_cell.h"

inline kv::EventCell cell(std::uint8_t s, std::uint8_t d1 = 0, std::uint8_t d2 = 0, std::uint32_t t = 0) {
    kv::EventCell c{};
    kv::setStatus(&c, s);
    kv::setData1(&c, d1);
    kv::setData2(&c, d2);
    kv::setTime(&c, t);
    return c;
}
