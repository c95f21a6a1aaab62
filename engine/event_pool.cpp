/*
 * Keeps unused event blocks in one doubly linked free chain and hands them out from both ends. A
 * track is written in place from the head: beginTrackWrite, cell by cell through advanceCell,
 * writeEndMarker, then commitTrack to cut the written blocks off, or abandonTrack to leave them
 * free. Single blocks leave at the tail, where released chains and new chunks are also joined on,
 * so the writer's end stays undisturbed. An initialised pool keeps at least one free block, so the
 * functions that remove blocks grow the pool first and raise a fatal error if they cannot.
 */
#include "engine/event_pool.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine_errors.h"

namespace kv {

namespace {

// Allocates one chunk whose blocks are chained in address order. Only the link cells are set:
// a list's cells are written before they are read, as in a block that came back to the pool.
EventBlock* newChunk(EventPool& pool, std::uint32_t index) {
    void* mem = std::aligned_alloc(kChunkAlign, kChunkAlign);
    if (!mem) return nullptr;
    // blockRef and linkedBlock read this trailer, so it must exist before either is used on the
    // chunk. It holds the pool's address, so the pool must not move while it owns chunks.
    new (static_cast<char*>(mem) + kChunkBytes) ChunkTrailer{index, &pool.chunks, &pool};
    auto* blocks = static_cast<EventBlock*>(mem);
    // Chunk 1 starts at reference 321: its first block links forward to 322, and its last, 640,
    // links back to 639.
    const std::uint32_t firstRef = index * std::uint32_t(kChunkBlocks) + 1;
    for (std::size_t i = 0; i < kChunkBlocks; ++i) {
        EventBlock& b = blocks[i];
        setStatus(&b.cells[kBackLinkCell], kStatusBackLink);
        setStatus(&b.cells[kForwardLinkCell], kStatusForwardLink);
        setLinkRef(&b.cells[kBackLinkCell], i == 0 ? 0 : firstRef + std::uint32_t(i) - 1);
        setLinkRef(&b.cells[kForwardLinkCell], i + 1 == kChunkBlocks ? 0 : firstRef + std::uint32_t(i) + 1);
    }
    return blocks;
}

// Adds a chunk to the table; null at the limit or when memory is refused.
EventBlock* addChunk(EventPool& p) {
    if (p.chunkCount >= p.chunkLimit || p.chunkCount >= p.machineLimit) return nullptr;
    EventBlock* chunk = newChunk(p, std::uint32_t(p.chunkCount));
    if (!chunk) return nullptr;
    // Overwrites the closing null and appends a new one, since blockFromRef rejects a chunk index
    // that lands on the last entry.
    p.chunks[std::size_t(p.chunkCount++)] = chunk;
    p.chunks.push_back(nullptr);
    return chunk;
}

// The tail may be handed out unless it is the only free block or the block being written.
void ensureTailAvailable(EventPool& p) {
    // Taking the only free block would leave freeTail null; taking currentBlock would pull it from
    // under the track being written.
    const bool mustGrow = prevBlock(p.freeTail) == nullptr || (p.writing && p.freeTail == p.currentBlock);
    if (mustGrow && !growPool(p)) raiseFatalError();
}

}  // namespace

EventPool::EventPool() : machineLimit(machinePoolChunkLimit()) {
    // Room for every chunk and the closing null, so addChunk's push_back does not reallocate while
    // machineLimit stays as set here.
    chunks.reserve(std::size_t(machineLimit) + 1);
}

EventPool::~EventPool() {
    for (int i = 0; i < chunkCount; ++i) std::free(chunks[std::size_t(i)]);
}

int machinePoolChunkLimit() {
    std::uint64_t bytes = UINT64_MAX;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) bytes = std::uint64_t(pages) * std::uint64_t(pageSize);
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit limit{};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    }
    // At most a third of the tightest limit goes to the pool: 192 MiB gives 1024 chunks, if
    // kMaxChunks allows. With no limit known the clamp yields kMaxChunks.
    const std::uint64_t chunks = bytes / 3 / kChunkAlign;
    return int(std::clamp<std::uint64_t>(chunks, 1, std::uint64_t(kMaxChunks)));
}

// Every list in the old chunks is gone afterwards, even when this returns false.
bool initPool(EventPool& p) {
    releasePool(p);
    EventBlock* chunk = addChunk(p);
    if (!chunk) return false;
    p.freeHead = &chunk[0];
    p.freeTail = &chunk[kChunkBlocks - 1];
    p.firstFreeCell = &p.freeHead->cells[kFirstEventCell];
    p.currentBlock = p.freeHead;
    p.writing = false;
    return true;
}

bool growPool(EventPool& p) {
    if (!p.freeTail) return false;  // not initialised
    EventBlock* chunk = addChunk(p);
    if (!chunk) return false;
    setLinkedBlock(&p.freeTail->cells[kForwardLinkCell], &chunk[0]);
    setLinkedBlock(&chunk[0].cells[kBackLinkCell], p.freeTail);
    p.freeTail = &chunk[kChunkBlocks - 1];
    return true;
}

void releasePool(EventPool& p) {
    for (int i = 0; i < p.chunkCount; ++i) std::free(p.chunks[std::size_t(i)]);
    p.chunks.assign(1, nullptr);
    p.chunkCount = 0;
    p.freeHead = p.freeTail = p.currentBlock = nullptr;
    p.firstFreeCell = nullptr;
    p.writing = false;
}

EventBlock* takeTailBlock(EventPool& p) {
    ensureTailAvailable(p);
    EventBlock* b = p.freeTail;
    p.freeTail = prevBlock(b);
    setLinkedBlock(&p.freeTail->cells[kForwardLinkCell], nullptr);
    return b;
}

EventBlock* takeBlock(EventPool& pool) {
    EventBlock* b = takeTailBlock(pool);
    setLinkedBlock(&b->cells[kBackLinkCell], nullptr);
    setLinkedBlock(&b->cells[kForwardLinkCell], nullptr);
    return b;
}

// Takes the first block of a chain that is not already free; its back link is overwritten to join
// the old tail.
void releaseChain(EventBlock* first) {
    if (!first) return;
    EventPool& p = poolOf(first);
    EventBlock* last = first;
    while (EventBlock* n = nextBlock(last)) last = n;
    setLinkedBlock(&first->cells[kBackLinkCell], p.freeTail);
    setLinkedBlock(&p.freeTail->cells[kForwardLinkCell], first);
    p.freeTail = last;
}

EventCell* beginTrackWrite(EventPool& p) {
    p.currentBlock = p.freeHead;
    p.writing = true;
    return p.firstFreeCell;
}

// advanceCell across a block end.
EventCell* advanceToNextBlock(EventCell* c) {
    // Every list the engine builds (reading, repair, merge, split) crosses blocks here.
    EventPool& p = poolOf(c);
    pollStop(p.stopFlag);
    EventBlock* b = blockOf(c);
    EventBlock* next = nextBlock(b);
    if (!next) {
        // Works only for a block of the track being written: its chain ends at freeTail, exactly
        // where growPool links the new chunk.
        if (!growPool(p)) raiseFatalError();
        next = nextBlock(b);
    }
    p.currentBlock = next;
    return &next->cells[kFirstEventCell];
}

void writeEndMarker(EventCell* c) { clearCell(c, kStatusEndMarker); }

void commitTrack(EventPool& p) {
    // Growing comes before the cuts, so a failure leaves the chain whole and freeHead always gets
    // a block.
    if (!nextBlock(p.currentBlock) && !growPool(p)) raiseFatalError();
    EventBlock* newHead = nextBlock(p.currentBlock);
    setLinkedBlock(&newHead->cells[kBackLinkCell], nullptr);
    setLinkedBlock(&p.currentBlock->cells[kForwardLinkCell], nullptr);
    p.freeHead = newHead;
    p.firstFreeCell = &newHead->cells[kFirstEventCell];
    p.currentBlock = newHead;
    p.writing = false;
}

void abandonTrack(EventPool& p) {
    // The written blocks never left the free chain: writing simply starts at the head again.
    p.currentBlock = p.freeHead;
    p.writing = false;
}

EventCell* writeList(EventPool& pool, const EventCell* cells, std::size_t n) {
    EventCell* first = beginTrackWrite(pool);
    EventCell* q = first;
    // Block by block: the cells that fit before the block's end in one copy.
    for (std::size_t i = 0; i < n;) {
        // 40 cells go as 32 and then 8, with the end marker in cell 9 of the second block. Exactly
        // 32 cells also need a second block, for the marker alone.
        const std::size_t room = std::size_t(kLastEventCell + 1 - cellIndex(q));
        const std::size_t take = std::min(n - i, room);
        std::memcpy(static_cast<void*>(q), cells + i, take * sizeof(EventCell));
        i += take;
        // Steps from the last cell copied, because q + take could be the link cell.
        q = advanceCell(q + (take - 1));
    }
    writeEndMarker(q);
    commitTrack(pool);
    return first;
}

int poolChunkCount(const EventPool& pool) { return pool.chunkCount; }

std::size_t freeBlockCount(const EventPool& pool) {
    std::size_t n = 0;
    const std::size_t limit = std::size_t(pool.chunkCount) * kChunkBlocks;
    // The bound stops a looping chain; a result above the pool's block total means damage.
    for (EventBlock* b = pool.freeHead; b && n <= limit; b = nextBlock(b)) ++n;
    return n;
}

bool freeChainIsWellFormed(const EventPool& p) {
    if (!p.freeHead || !p.freeTail) return false;
    if (prevBlock(p.freeHead) != nullptr || nextBlock(p.freeTail) != nullptr) return false;
    const std::size_t limit = std::size_t(p.chunkCount) * kChunkBlocks;
    std::size_t n = 1;
    EventBlock* b = p.freeHead;
    while (b != p.freeTail) {
        EventBlock* next = nextBlock(b);
        // Each forward link must be answered by the matching back link before the walk moves on.
        if (!next || prevBlock(next) != b || ++n > limit) return false;
        b = next;
    }
    return true;
}

// Counts correctly only after commitTrack; until then the forward links run on into the free
// chain.
std::size_t listBlockCount(EventCell* first) {
    std::size_t n = 0;
    const std::size_t limit = std::size_t(poolOf(first).chunkCount) * kChunkBlocks;
    for (EventBlock* b = blockOf(first); b && n <= limit; b = nextBlock(b)) ++n;
    return n;
}

}  // namespace kv
