// Cells, blocks, list navigation and payload layout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "engine/event_cell.h"
#include "engine/event_pool.h"

#include "support/engine_cells.h"

using namespace kv;

namespace {

// Continuation cell carrying six raw bytes (byte 5 is its status).
EventCell cont(std::uint8_t b0 = 1, std::uint8_t b5 = 0) {
    // The cell starts as all zeros, so bytes 1 to 4 stay 0 and just the two given bytes can differ
    // from cell to cell.
    EventCell c{};
    c.bytes[0] = b0;
    c.bytes[5] = b5;
    return c;
}

// The list's cells in walk order, following nextCell until the end marker.
std::vector<EventCell*> walk(EventCell* first) {
    // A cell's place in the result is its place in the array given to writeList, continuation
    // cells included, so w[i] in the tests stands for cells[i]. The end marker is pushed before
    // the test for it, which makes the result one longer than that array.
    std::vector<EventCell*> out;
    EventCell* p = first;
    while (true) {
        out.push_back(p);
        // Byte 5 is read in continuation cells too. A payload walked here must not hold the
        // end-marker value in that place, or the walk would stop early.
        if (status(p) == kStatusEndMarker) break;
        p = nextCell(p);
    }
    return out;
}

// GoogleTest builds a new fixture object for each test, so no list or block left by one test is
// seen by the next.
class PoolTest : public ::testing::Test {
protected:
    TestEngine engine;
};

}  // namespace

TEST(EventCellTest, WordLayoutIsLittleEndianWithKindAndStatus) {
    EventCell c{};
    setTime(&c, 0xABCDE);
    setKindNibble(&c, 0x2);
    setStatus(&c, 0x93);
    setData1(&c, 60);
    setData2(&c, 100);
    // Time 0xABCDE is spread low byte first: 0xDE in byte 2, 0xBC in byte 3, and its top four
    // bits, 0xA, in the low half of byte 4. The kind, 2, takes the high half of that byte, which
    // gives 0x2A.
    const std::uint8_t expected[6] = {60, 100, 0xDE, 0xBC, 0x2A, 0x93};
    EXPECT_EQ(0, std::memcmp(c.bytes, expected, 6));
    EXPECT_EQ(timeOf(&c), 0xABCDEu);
    EXPECT_EQ(kindNibble(&c), 2);
    EXPECT_EQ(status(&c), 0x93);
}

TEST(EventCellTest, SetTimeKeepsKindAndStatusAndNeverSpills) {
    EventCell c{};
    c.bytes[4] = 0x70;  // kind nibble 7
    c.bytes[5] = 0xF3;
    // 0xFFFFFFFF is wider than the 20-bit time field. Stored without a mask, its upper bits would
    // land in the kind nibble and in the status byte, so both are checked after each value.
    for (std::uint32_t t : {0u, 1u, 3072u, kEndOfTime, kTimeMask, kTimeLimit, 0xFFFFFFFFu}) {
        setTime(&c, t);
        EXPECT_EQ(timeOf(&c), t & kTimeMask) << t;
        EXPECT_EQ(kindNibble(&c), 7) << t;
        EXPECT_EQ(status(&c), 0xF3) << t;
    }
}

TEST(EventCellTest, DataSettersKeepMarkBitsAndGettersMaskThem) {
    EventCell c{};
    // One mark bit starts set and the other clear, so the setters are seen to keep either state:
    // 0x80 with 0x7F gives 0xFF, while 0xFF stored over a clear bit gives 0x7F.
    c.bytes[0] = 0x80;
    c.bytes[1] = 0x00;
    setData1(&c, 0x7F);
    setData2(&c, 0xFF);  // bit 7 of the value is not stored
    EXPECT_EQ(c.bytes[0], 0xFF);
    EXPECT_EQ(c.bytes[1], 0x7F);
    EXPECT_EQ(data1(&c), 0x7F);
    // Storing a smaller value shows that the old seven data bits are replaced, not merged: 0xFF
    // becomes 0x85, the mark bit with 5.
    setData1(&c, 5);
    EXPECT_EQ(c.bytes[0], 0x85);
    EXPECT_EQ(data1(&c), 5);
    EventCell copy = c;
    EXPECT_EQ(copy.bytes[0], 0x85);
}

TEST(EventCellTest, TempoEncoding) {
    struct Case {
        std::int32_t tempo;
        std::uint8_t byte0, nibble, byte1;
    };
    // The tempo is split into hundreds and a remainder below 100. For 99999 that is 999 and 99;
    // 999 is 0x3E7, so byte 0 holds 0xE7, the kind nibble 3 and byte 1 the 99. From 25599 to 25600
    // the hundreds go from 255 to 256 and carry into the nibble.
    const Case cases[] = {
        {99999, 0xE7, 3, 99}, {12000, 120, 0, 0}, {100, 1, 0, 0}, {25600, 0, 1, 0}, {25599, 255, 0, 99},
    };
    for (const Case& k : cases) {
        EventCell c{};
        // The nibble that takes the tempo's upper bits shares byte 4 with the top of the time.
        // Time and status are set first so that a setTempo that disturbs them is caught.
        setTime(&c, 0x12345);
        setStatus(&c, kStatusTempo);
        setTempo(&c, k.tempo);
        EXPECT_EQ(c.bytes[0], k.byte0) << k.tempo;
        EXPECT_EQ(kindNibble(&c), k.nibble) << k.tempo;
        EXPECT_EQ(c.bytes[1], k.byte1) << k.tempo;
        EXPECT_EQ(tempoOf(&c), k.tempo);
        EXPECT_EQ(timeOf(&c), 0x12345u);
        EXPECT_EQ(status(&c), kStatusTempo);
    }
    EventCell c{};
    // One cell is used for the whole range, so bits left from the value before would show as well.
    // ASSERT stops at the first mismatch instead of printing up to 99,900 failures.
    for (std::int32_t v = 100; v <= 99999; ++v) {
        setTempo(&c, v);
        ASSERT_EQ(tempoOf(&c), v);
    }
}

TEST(EventCellTest, TextKindKeepsUpperTimeBits) {
    EventCell c{};
    // The top four time bits are all ones, so a text kind that cleared or overwrote them would
    // change the time read back.
    setTime(&c, 0xF0000 | 0x1234);
    setTextKind(&c, kTextKindLyric);
    EXPECT_EQ(textKind(&c), kTextKindLyric);
    EXPECT_EQ(timeOf(&c), 0xF1234u);
    setTextKind(&c, kTextKindOther);
    EXPECT_EQ(textKind(&c), kTextKindOther);
    EXPECT_EQ(timeOf(&c), 0xF1234u);
}

TEST(EventCellTest, BarLength) {
    // The length is numerator * 768 / denominator, with 192 ticks to a quarter note: 6/8 gives 6 *
    // 96 = 576, and 1/32 gives 24.
    EXPECT_EQ(barLength(4, 4), 768u);
    EXPECT_EQ(barLength(6, 8), 576u);
    EXPECT_EQ(barLength(3, 2), 1152u);
    EXPECT_EQ(barLength(1, 32), 24u);
}

TEST_F(PoolTest, EmptyList) {
    EventCell* first = writeList(engine.pool(), nullptr, 0);
    // An empty list is a lone end marker in the first event cell of its block. endMarkerOf and
    // lastEvent therefore return the cell they were given.
    EXPECT_EQ(status(first), kStatusEndMarker);
    EXPECT_EQ(cellIndex(first), kFirstEventCell);
    EXPECT_EQ(endMarkerOf(first), first);
    EXPECT_EQ(lastEvent(first), first);
    // The back-link cell in front of the first event is where a backward walk stops. Here it links
    // to no block, as the list has just one, and nextEvent still steps from it to the first cell.
    EventCell* start = prevCell(first);
    EXPECT_EQ(status(start), kStatusBackLink);
    EXPECT_EQ(nextEvent(start), first);
    EXPECT_EQ(prevEvent(first), start);
    EXPECT_EQ(linkedBlock(start), nullptr);
}

TEST_F(PoolTest, CellsAcrossBlockBoundaries) {
    // 40 single events: block 1 holds 32, block 2 holds 8 and the end marker.
    std::vector<EventCell> cells;
    for (int i = 0; i < 40; ++i) cells.push_back(cell(0x90, std::uint8_t(i), 1, std::uint32_t(i)));
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    const auto w = walk(first);
    ASSERT_EQ(w.size(), 41u);
    // Index 31 is the 32nd cell and fills block 1. nextCell then has to pass over the link cells
    // at the edge, so that index 32 is an event cell of the next block and not a link.
    EXPECT_EQ(cellIndex(w[31]), kLastEventCell);
    EXPECT_EQ(cellIndex(w[32]), kFirstEventCell);
    EXPECT_NE(blockOf(w[31]), blockOf(w[32]));
    EXPECT_EQ(prevCell(w[32]), w[31]);
    EXPECT_EQ(nextBlock(blockOf(w[0])), blockOf(w[32]));
    EXPECT_EQ(prevBlock(blockOf(w[32])), blockOf(w[0]));
    EXPECT_EQ(nextBlock(blockOf(w[32])), nullptr);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(data1(w[i]), i);
        EXPECT_EQ(blockFirstCell(w[i]), i < 32 ? w[0] : w[32]);
    }
    // Off the end of the chain the link cell itself comes back.
    EventCell* lastLink = &blockOf(w[32])->cells[kForwardLinkCell];
    // Block 2 uses nine event cells, eight for events and one for the end marker, so this cell
    // lies behind the end of the list.
    EventCell* c32 = &blockOf(w[32])->cells[kLastEventCell];
    EXPECT_EQ(nextCell(c32), lastLink);
}

TEST_F(PoolTest, EndMarkerAndLastEventAtEveryLength) {
    // Lengths around block edges, with and without multi-cell events crossing them.
    for (int withUnits = 0; withUnits < 2; ++withUnits) {
        // The end marker takes cell n + 1 in the lists of single cells: 31 and 63 put it in the
        // last event cell of a block, 32 and 64 in the first cell of a new one.
        for (int n : {1, 2, 30, 31, 32, 33, 63, 64, 65, 100, 257}) {
            std::vector<EventCell> cells;
            std::vector<std::size_t> headers;
            // The loop counts cells, not events, so a three-cell event can overshoot n: for n = 2
            // the list is one single and one triple, four cells. The checks below therefore use
            // cells.size() and not n.
            for (int i = 0; static_cast<int>(cells.size()) < n; ++i) {
                headers.push_back(cells.size());
                if (withUnits && i % 3 == 1) {
                    cells.push_back(cell(kStatusSysEx, 1, 2, 10));
                    cells.push_back(cont(3, 4));
                    cells.push_back(cont(5, kStatusSysExEnd));
                } else {
                    cells.push_back(cell(0xB0, 7, std::uint8_t(i), 10));
                }
            }
            EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
            const auto w = walk(first);
            ASSERT_EQ(w.size(), cells.size() + 1) << n;
            EventCell* end = w.back();
            // lastEvent has to give the head of the last event, not its last continuation cell, so
            // the expected cell comes from the recorded heads.
            EventCell* last = w[headers.back()];
            // Steps of 7 start the search at changing places in a block, at times on a
            // continuation cell. With 63 single cells index 63 is the end marker itself, from
            // which lastEvent still finds the event in front of it.
            for (std::size_t i = 0; i < w.size(); i += 7) {
                EXPECT_EQ(endMarkerOf(w[i]), end) << n << " from " << i;
                EXPECT_EQ(lastEvent(w[i]), last) << n << " from " << i;
            }
            EXPECT_EQ(endMarkerOf(end), end);
            // nextEvent visits exactly the headers, prevEvent the same backwards.
            std::vector<EventCell*> forward;
            for (EventCell* p = first; status(p) != kStatusEndMarker; p = nextEvent(p)) forward.push_back(p);
            ASSERT_EQ(forward.size(), headers.size()) << n;
            for (std::size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(forward[i], w[headers[i]]);
            std::vector<EventCell*> backward;
            // Going backwards there is no end marker to stop at; the walk ends at the back-link
            // cell in front of the first event.
            for (EventCell* p = prevEvent(end); status(p) != kStatusBackLink; p = prevEvent(p)) backward.push_back(p);
            ASSERT_EQ(backward.size(), headers.size()) << n;
            for (std::size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(backward[i], forward[headers.size() - 1 - i]);
        }
    }
}

TEST_F(PoolTest, EndMarkerStopsJumpingAtBlockStartingWithContinuation) {
    // 31 singles, then a text head in cell 32 whose payload continues into the next block,
    // and some events behind it: the block jump must not skip into the payload blindly.
    std::vector<EventCell> cells;
    // The singles take indexes 0 to 30, the text head 31, its payload 32 and 33 in the next block,
    // and the later events 34 to 73. This is why nextEvent must go from 31 straight to 34.
    for (int i = 0; i < 31; ++i) cells.push_back(cell(0xC0, 1, 0, 0));
    cells.push_back(cell(kStatusText, 'a', 'b', 0));
    cells.push_back(cont('c', 'd'));
    cells.push_back(cont(0, 0));
    for (int i = 0; i < 40; ++i) cells.push_back(cell(0xE0, 0, 64, 5));
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    const auto w = walk(first);
    EXPECT_EQ(endMarkerOf(first), w.back());
    EXPECT_EQ(nextEvent(w[31]), w[34]);
    EXPECT_EQ(prevEvent(w[34]), w[31]);
    EXPECT_EQ(lastEvent(w[5]), w[w.size() - 2]);
}

TEST_F(PoolTest, LinkStatusBytesInPayloadDoNotConfuseNavigation) {
    // Continuation cells whose status byte reads as a link status.
    std::vector<EventCell> cells = {cell(kStatusSysEx, 1, 1, 0), cont(1, kStatusForwardLink),
                                    cont(1, kStatusBackLink), cont(1, kStatusSysExEnd), cell(0x90, 60, 1, 0)};
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    const auto w = walk(first);
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(nextEvent(first), w[4]);
    EXPECT_EQ(prevEvent(w[4]), first);
    // The search starts inside the payload, on a cell whose byte 5 reads as a back link, and still
    // has to reach the end marker.
    EXPECT_EQ(endMarkerOf(w[2]), w[5]);
}

TEST_F(PoolTest, EntryAtOrBefore) {
    const std::vector<EventCell> cells = {cell(kStatusMeter, 4, 4, 3072), cell(kStatusMeter, 3, 4, 4000),
                                          cell(kStatusMeter, 6, 8, 4000), cell(kStatusMeter, 2, 2, 9000)};
    EventCell* first = writeList(engine.pool(), cells.data(), cells.size());
    const auto w = walk(first);
    struct Case {
        std::uint32_t t;
        int index;
    };
    // A time before the first entry gives the first entry, and one past the last gives the last.
    // Of the two entries at 4000 the later one, index 2, is expected.
    const Case cases[] = {{0, 0}, {3071, 0}, {3072, 0}, {3999, 0}, {4000, 2}, {8999, 2}, {9000, 3}, {kTimeMask, 3}};
    for (const Case& k : cases) EXPECT_EQ(entryAtOrBefore(first, k.t), w[k.index]) << k.t;
}

TEST_F(PoolTest, TextPayloadRoundTrip) {
    // Every byte comes back, 0x00, 0x01, 0x02 and 0x80 to 0xFF included.
    for (std::size_t len : {0u, 1u, 2u, 7u, 8u, 9u, 180u, 200u, 256u, 1000u}) {
        std::string text;
        // Texts of 256 bytes or more run through all byte values. Shorter ones mix letters with
        // 0xE9 and 0x01, so values that need special storage fall at different places in the
        // cells.
        for (std::size_t i = 0; i < len; ++i)
            text.push_back(len >= 256 ? char(i % 256) : char(i % 5 == 4 ? 0xE9 : (i % 7 == 3 ? 0x01 : 'a' + i % 26)));
        EventCell* head = beginTrackWrite(engine.pool());
        clearCell(head, kStatusText);
        setTime(head, 3072);
        setTextKind(head, kTextKindLyric);
        PayloadWriter pw(head);
        pw.putText(text.data(), text.size());
        pw.endText();
        // finish gives back the cell behind the payload. The note goes there, and the end marker
        // in the cell after it, before the track is committed.
        EventCell* q = pw.finish();
        *q = cell(0x90, 60, 100, 3072);
        q = advanceCell(q);
        writeEndMarker(q);
        commitTrack(engine.pool());

        const std::string& expected = text;
        char out[1024];
        // The length returned is used to build the string, because the text can hold zero bytes
        // that would end a C string too soon.
        const std::size_t n = readTextPayload(head, out, sizeof out);
        EXPECT_EQ(std::string(out, n), expected) << len;
        EXPECT_EQ(timeOf(head), 3072u);
        EXPECT_EQ(textKind(head), kTextKindLyric);
        // The note behind the payload is the next event; every stored byte is below 0x80.
        EventCell* next = nextEvent(head);
        EXPECT_EQ(status(next), 0x90) << len;
        // The check starts behind the head, whose byte 5 is a real status, and covers byte 5 of
        // each continuation cell. Text bytes from 0x80 up must therefore be stored in another
        // form, which readTextPayload turns back.
        for (EventCell* p = nextCell(head); p != next; p = nextCell(p)) {
            for (std::uint8_t b : p->bytes) EXPECT_LT(b, 0x80);
        }
        // Truncation leaves a terminated prefix.
        char small[4];
        // The size given includes the closing zero: four bytes of room hold at most three of text,
        // so lengths 0, 1 and 1000 give 0, 1 and 3.
        const std::size_t m = readTextPayload(head, small, sizeof small);
        EXPECT_EQ(m, std::min<std::size_t>(3, expected.size()));
        EXPECT_EQ(std::string(small, m), expected.substr(0, m));
        EXPECT_EQ(small[m], 0);
    }
}

TEST_F(PoolTest, SysExPayloadLayoutAndSafety) {
    std::vector<std::uint8_t> payload;
    // With the final 0xF7 the payload is 71 bytes: two in the head and 69 in twelve continuation
    // cells, the last of which holds three.
    for (int i = 0; i < 70; ++i) payload.push_back(std::uint8_t(i));
    payload.push_back(kStatusSysExEnd);
    ASSERT_TRUE(sysExPayloadIsSafe(payload.data(), payload.size()));
    EventCell* head = beginTrackWrite(engine.pool());
    clearCell(head, kStatusSysEx);
    PayloadWriter pw(head);
    for (std::uint8_t b : payload) pw.put(b);
    EventCell* q = pw.finish();
    writeEndMarker(q);
    commitTrack(engine.pool());
    // Bytes 0 and 1 in the head, then six per continuation cell.
    EXPECT_EQ(head->bytes[0], 0);
    EXPECT_EQ(head->bytes[1], 1);
    EventCell* c1 = nextCell(head);
    EXPECT_EQ(c1->bytes[0], 2);
    EXPECT_EQ(c1->bytes[5], 7);
    PayloadReader pr(head);
    for (std::uint8_t b : payload) ASSERT_EQ(pr.next(), b);
    // The closing 0xF7 is payload byte 70 and lies in byte 2 of the last cell, not in its status
    // byte. nextEvent must still land on the cell that finish returned.
    EXPECT_EQ(nextEvent(head), q);
    EXPECT_EQ(endMarkerOf(head), q);

    struct Case {
        std::vector<std::uint8_t> bytes;
        bool safe;
    };
    // Payload bytes 7, 13, 19 and so on fall in byte 5 of a continuation cell, where a status is
    // read. There 0x90 and 0xFF are refused, while 0xFD and the closing 0xF7 are accepted; an 0xF7
    // before the end is refused even at byte 1.
    const Case cases[] = {
        {{0x7E, 0x7F, 0xF7}, true},
        {{0, 1, 2, 3, 4, 5, 6, 0x90, 0xF7}, false},     // payload byte 7 is a status position
        {{0, 1, 2, 3, 4, 5, 0x90, 0x11, 0xF7}, true},   // byte 6 is not
        {{0, 1, 2, 3, 4, 5, 6, 0xFF, 0xF7}, false},
        {{0, 1, 2, 3, 4, 5, 6, 0xF7}, true},            // final 0xF7 in a status position
        {{1, 0xF7, 3, 0xF7}, false},                    // early 0xF7
        {{0, 1, 2, 3, 4, 5, 6, 0xFD, 0xF7}, true},      // reads as a link status; positions decide
    };
    for (const Case& k : cases) EXPECT_EQ(sysExPayloadIsSafe(k.bytes.data(), k.bytes.size()), k.safe);
}
