#pragma once
// The event block pool: chunks of 320 blocks, one doubly linked free chain, and the
// protocol that writes a new list straight into the head of that chain.
//
// Tracks are written from the free head and cut off at commitTrack; single blocks (small
// lists, list growth) come from the free tail; released chains go back to the free tail.
// Operations that need a block raise MyFatalErrorException when the pool cannot grow.
//
// Operations are given the pool they work on, or a cell or block of it: a chunk names its
// pool (ChunkTrailer), so a list's own cells lead to the pool that holds it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/event_cell.h"

namespace kv {

// The most chunks a pool can address: every cell reference (block reference * 34 + cell)
// must fit in 32 bits. The pool grows up to this, or to what the machine has
// (machinePoolChunkLimit), whichever is less.
constexpr int kMaxChunks = int(0xFFFFFFFFu / (kBlockCells * kChunkBlocks)) - 1;

struct EventPool {
    std::vector<EventBlock*> chunks = {nullptr};  // entry i: i-th chunk allocated; null-terminated
    std::int32_t chunkCount = 0;               // chunks allocated
    EventBlock* freeHead = nullptr;            // new lists are written from here
    EventBlock* freeTail = nullptr;            // single blocks taken / chains released here
    EventBlock* currentBlock = nullptr;        // block holding the write position
    EventCell* firstFreeCell = nullptr;        // cell 1 of the free head
    bool writing = false;                      // a list is being written (currentBlock valid)
    int chunkLimit = kMaxChunks;               // chunks growPool/initPool may allocate
    int machineLimit = 1;                      // machinePoolChunkLimit() when the pool was made
    // Set by another thread: a walk that builds a list gives up (EngineStopped) at its next block.
    const std::atomic<bool>* stopFlag = nullptr;

    // The table is made as large as the machine lets the pool grow, so that growing the pool
    // later touches no heap but for the chunk itself.
    EventPool();
    EventPool(const EventPool&) = delete;
    EventPool& operator=(const EventPool&) = delete;
    ~EventPool();  // frees any chunk still held
};

// The pool that holds pool memory p (a cell or block of one of its chunks).
inline EventPool& poolOf(const void* p) { return *chunkTrailerOf(p).pool; }

// Allocates and chains the first chunk (any earlier chunks are released first).
// True on success; false when the chunk cannot be allocated (no exception).
bool initPool(EventPool& pool);
// Adds one chunk behind the free tail; false at the chunk limit or when allocation fails.
bool growPool(EventPool& pool);
// Frees every chunk; the pool is empty afterwards (initPool starts it again).
void releasePool(EventPool& pool);
// Detaches one block from the free tail (growing the pool when the tail may not be given
// away); its links are null. Raises MyFatalErrorException when the pool cannot grow.
EventBlock* takeBlock(EventPool& pool);
// Like takeBlock, but the block's links are left for the caller to set (used to extend lists).
EventBlock* takeTailBlock(EventPool& pool);
// Appends the chain starting at block `first` to the free tail of its pool.
void releaseChain(EventBlock* first);

// Track-writing protocol: q = beginTrackWrite(pool); fill q; q = advanceCell(q) ... ;
// writeEndMarker(q); commitTrack(pool). The first cell returned is the new list's first cell.
EventCell* beginTrackWrite(EventPool& pool);
// Cell 1 of the free block after c's (c is cell 32), growing the pool at the free tail when
// there is none. Raises MyFatalErrorException when the pool cannot grow.
EventCell* advanceToNextBlock(EventCell* c);
// The next writable cell after c (cell 1 of the next free block across a block end; grows
// the pool at the free tail). Raises MyFatalErrorException when the pool cannot grow.
inline EventCell* advanceCell(EventCell* c) { return cellIndex(c) < kLastEventCell ? c + 1 : advanceToNextBlock(c); }
// Status 0xFF, bytes 0-4 zero (time 0).
void writeEndMarker(EventCell* c);
// Cuts the written blocks off the free chain; they now form the finished list.
// Raises MyFatalErrorException when the pool must grow and cannot.
void commitTrack(EventPool& pool);
// Drops the list being written; its blocks stay at the free head for the next list.
void abandonTrack(EventPool& pool);

// Convenience on top of the protocol: writes n cells (copied as they are) and an end marker,
// commits, and returns the new list's first cell. Multi-cell events are passed cell by cell.
EventCell* writeList(EventPool& pool, const EventCell* cells, std::size_t n);

// ---- Limits and inspection (tests, diagnostics) ------------------------------------------

// The chunk limit is set through the engine (Engine::setPoolChunkLimit).
int poolChunkCount(const EventPool& pool);
// Chunks the pool may take on this machine: a third of its memory (the physical memory, or
// the address space or data limit of the process when that is less), so that the flat copies
// the repair and the layouts make beside the pool still fit. At least one chunk.
int machinePoolChunkLimit();
// Blocks in the free chain (walks it).
std::size_t freeBlockCount(const EventPool& pool);
// Checks the free chain: head's back link null, tail's forward link null, back links agree,
// and the walk from head reaches tail within the pool's block count.
bool freeChainIsWellFormed(const EventPool& pool);
// Number of blocks in the list whose first cell is `first` (walks its forward links).
std::size_t listBlockCount(EventCell* first);

}  // namespace kv
