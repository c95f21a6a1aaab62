#pragma once
// Songs built straight into the engine's tables for the layout and writer tests, and the
// events read back out of a track slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engine_errors.h"
#include "engine/event_cell.h"
#include "engine/event_pool.h"
#include "engine/instrument_names.h"
#include "engine/sequence.h"
#include "support/engine_fixture.h"
#include "support/write_midi.h"

namespace writer_test {

using namespace kv;

// One event of a track. Times are file ticks (the song start is tick 0) unless noted.
struct Ev {
    std::uint8_t status = 0;
    std::uint8_t d1 = 0;
    std::uint8_t d2 = 0;
    std::uint32_t tick = 0;
    std::vector<std::uint8_t> payload;  // raw payload of 0xF0 / 0xF3 events
    std::uint8_t textKind = kTextKindOther;
    bool operator==(const Ev&) const = default;
};

inline std::uint32_t engineTime(std::uint32_t tick) { return kSongStart + tick; }

inline Ev msg(std::uint32_t tick, std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return Ev{status, d1, d2, tick, {}, kTextKindOther};
}
inline Ev on(std::uint32_t tick, int ch, int key, int vel = 100) {
    return msg(tick, std::uint8_t(0x90 | ch), std::uint8_t(key), std::uint8_t(vel));
}
inline Ev off(std::uint32_t tick, int ch, int key, int vel = 64) {
    return msg(tick, std::uint8_t(0x80 | ch), std::uint8_t(key), std::uint8_t(vel));
}
inline Ev program(std::uint32_t tick, int ch, int p) { return msg(tick, std::uint8_t(0xC0 | ch), std::uint8_t(p)); }
inline Ev control(std::uint32_t tick, int ch, int c, int v) {
    return msg(tick, std::uint8_t(0xB0 | ch), std::uint8_t(c), std::uint8_t(v));
}
// Text stored the engine's way: characters >= 0x80 as 0x01, c - 0x80; a 0 at the end.
inline Ev text(std::uint32_t tick, const std::string& s, std::uint8_t kind = kTextKindOther) {
    Ev e{kStatusText, 0, 0, tick, {}, kind};
    for (unsigned char c : s) {
        if (c >= 0x80) {
            e.payload.push_back(0x01);
            e.payload.push_back(std::uint8_t(c - 0x80));
        } else {
            e.payload.push_back(c);
        }
    }
    e.payload.push_back(0);
    return e;
}
inline Ev rawText(std::uint32_t tick, std::vector<std::uint8_t> payload, std::uint8_t kind = kTextKindOther) {
    return Ev{kStatusText, 0, 0, tick, std::move(payload), kind};
}
// Payload: the bytes after F0, ending with F7.
inline Ev sysex(std::uint32_t tick, std::vector<std::uint8_t> payload) {
    return Ev{kStatusSysEx, 0, 0, tick, std::move(payload), kTextKindOther};
}

// Writes the events as a new list (times are engine times when rawTimes is set).
inline EventCell* buildList(EventPool& pool, const std::vector<Ev>& events, bool rawTimes = false) {
    EventCell* first = beginTrackWrite(pool);
    EventCell* q = first;
    for (const Ev& e : events) {
        clearCell(q, e.status);
        setTime(q, rawTimes ? e.tick : engineTime(e.tick));
        if (e.status == kStatusSysEx || e.status == kStatusText) {
            setTextKind(q, e.textKind);
            PayloadWriter w(q);
            for (std::uint8_t b : e.payload) w.put(b);
            q = w.finish();
        } else {
            setData1(q, e.d1);
            setData2(q, e.d2);
            q = advanceCell(q);
        }
    }
    writeEndMarker(q);
    commitTrack(pool);
    return first;
}

inline void putTrack(Song& song, int slot, const std::vector<Ev>& events, std::uint8_t channel = 0,
                     const char* name = kDefaultTrackName) {
    TrackSlot& t = trackSlot(song, 0, slot);
    t.setHead(buildList(song.pool, events));
    t.used = 1;
    t.channel = channel;
    setEngineName(t.name, name);
}

// The events of a used slot, times as file ticks.
inline std::vector<Ev> trackEvents(Song& song, int slot) {
    std::vector<Ev> out;
    for (EventCell* e = trackSlot(song, 0, slot).head(); status(e) != kStatusEndMarker; e = nextEvent(e)) {
        Ev ev{status(e), 0, 0, timeOf(e) - kSongStart, {}, kTextKindOther};
        if (ev.status == kStatusSysEx || ev.status == kStatusText) {
            ev.textKind = ev.status == kStatusText ? textKind(e) : kTextKindOther;
            PayloadReader r(e);
            for (;;) {
                const std::uint8_t b = r.next();
                ev.payload.push_back(b);
                if ((ev.status == kStatusText && b == 0) || (ev.status == kStatusSysEx && b == kStatusSysExEnd))
                    break;
            }
        } else {
            ev.d1 = data1(e);
            ev.d2 = data2(e);
        }
        out.push_back(ev);
    }
    return out;
}

inline std::string slotName(Song& song, int slot) { return trackSlot(song, 0, slot).name; }

inline void PrintTo(const Ev& e, std::ostream* os) {
    *os << "{" << std::hex << int(e.status) << " " << int(e.d1) << " " << int(e.d2) << std::dec << " @" << e.tick
        << (e.payload.empty() ? "" : " +payload") << "}";
}

// A running engine with an empty song for each test; alerts are collected, not shown.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { resetSong(engine.song()); }

    // Reshapes and writes the song as the batch runs do.
    bool writeSong(const std::string& path, bool format0, bool syncToDisk = false) {
        return test_write::writeMidiFile(*engine, path, format0 ? MidiLayout::Format0 : MidiLayout::Format1, syncToDisk);
    }

    TestEngine engine;
    std::vector<std::string>& alerts = engine.alerts;
};

}  // namespace writer_test
