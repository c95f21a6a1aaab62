#include "engine/event_pool.h"

#include <cstdlib>
#include <cstring>

#include "engine/engine_errors.h"
#include "engine/engine_state.h"

namespace kv {

namespace {

EventPool& pool() { return boundEngine().pool; }

// The chunk index sits in the spare bytes behind the last block of the aligned allocation.
std::uint32_t chunkIndexOf(std::uintptr_t base) {
    std::uint32_t index;
    std::memcpy(&index, reinterpret_cast<const void*>(base + kChunkBytes), sizeof index);
    return index;
}

// Allocates one zero-filled chunk whose blocks are chained in address order.
EventBlock* newChunk(std::uint32_t index) {
    void* mem = std::aligned_alloc(kChunkAlign, kChunkAlign);
    if (!mem) return nullptr;
    std::memset(mem, 0, kChunkAlign);
    std::memcpy(static_cast<char*>(mem) + kChunkBytes, &index, sizeof index);
    auto* blocks = static_cast<EventBlock*>(mem);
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
EventBlock* addChunk() {
    EventPool& p = pool();
    if (p.chunkCount >= p.chunkLimit || p.chunkCount >= kMaxChunks) return nullptr;
    EventBlock* chunk = newChunk(std::uint32_t(p.chunkCount));
    if (!chunk) return nullptr;
    p.chunks[p.chunkCount++] = chunk;
    p.chunks[p.chunkCount] = nullptr;
    return chunk;
}

// The tail may be handed out unless it is the only free block or the block being written.
void ensureTailAvailable() {
    EventPool& p = pool();
    const bool mustGrow = prevBlock(p.freeTail) == nullptr || (p.writing && p.freeTail == p.currentBlock);
    if (mustGrow && !growPool()) raiseFatalError();
}

}  // namespace

EventPool::~EventPool() {
    for (int i = 0; i < chunkCount; ++i) std::free(chunks[i]);
}

EventPool& enginePool() { return pool(); }

bool initPool() {
    releasePool();
    EventBlock* chunk = addChunk();
    if (!chunk) return false;
    EventPool& p = pool();
    p.freeHead = &chunk[0];
    p.freeTail = &chunk[kChunkBlocks - 1];
    p.firstFreeCell = &p.freeHead->cells[kFirstEventCell];
    p.currentBlock = p.freeHead;
    p.writing = false;
    return true;
}

bool growPool() {
    EventPool& p = pool();
    if (!p.freeTail) return false;  // not initialised
    EventBlock* chunk = addChunk();
    if (!chunk) return false;
    setLinkedBlock(&p.freeTail->cells[kForwardLinkCell], &chunk[0]);
    setLinkedBlock(&chunk[0].cells[kBackLinkCell], p.freeTail);
    p.freeTail = &chunk[kChunkBlocks - 1];
    return true;
}

void releasePool() {
    EventPool& p = pool();
    for (int i = 0; i < p.chunkCount; ++i) {
        std::free(p.chunks[i]);
        p.chunks[i] = nullptr;
    }
    p.chunkCount = 0;
    p.freeHead = p.freeTail = p.currentBlock = nullptr;
    p.firstFreeCell = nullptr;
    p.writing = false;
}

EventBlock* takeTailBlock() {
    ensureTailAvailable();
    EventPool& p = pool();
    EventBlock* b = p.freeTail;
    p.freeTail = prevBlock(b);
    setLinkedBlock(&p.freeTail->cells[kForwardLinkCell], nullptr);
    return b;
}

EventBlock* takeBlock() {
    EventBlock* b = takeTailBlock();
    setLinkedBlock(&b->cells[kBackLinkCell], nullptr);
    setLinkedBlock(&b->cells[kForwardLinkCell], nullptr);
    return b;
}

void releaseChain(EventBlock* first) {
    if (!first) return;
    EventPool& p = pool();
    EventBlock* last = first;
    while (EventBlock* n = nextBlock(last)) last = n;
    setLinkedBlock(&first->cells[kBackLinkCell], p.freeTail);
    setLinkedBlock(&p.freeTail->cells[kForwardLinkCell], first);
    p.freeTail = last;
}

EventCell* beginTrackWrite() {
    EventPool& p = pool();
    p.currentBlock = p.freeHead;
    p.writing = true;
    return p.firstFreeCell;
}

EventCell* advanceCell(EventCell* c) {
    if (cellIndex(c) < kLastEventCell) return c + 1;
    // Every list the engine builds (reading, repair, merge, split) crosses blocks here.
    pollEngineStop(boundEngine());
    EventPool& p = pool();
    EventBlock* b = blockOf(c);
    EventBlock* next = nextBlock(b);
    if (!next) {
        if (!growPool()) raiseFatalError();
        next = nextBlock(b);
    }
    p.currentBlock = next;
    return &next->cells[kFirstEventCell];
}

void writeEndMarker(EventCell* c) {
    for (int i = 0; i < 4; ++i) c->bytes[i] = 0;
    setStatus(c, kStatusEndMarker);
}

void commitTrack() {
    EventPool& p = pool();
    if (!nextBlock(p.currentBlock) && !growPool()) raiseFatalError();
    EventBlock* newHead = nextBlock(p.currentBlock);
    setLinkedBlock(&newHead->cells[kBackLinkCell], nullptr);
    setLinkedBlock(&p.currentBlock->cells[kForwardLinkCell], nullptr);
    p.freeHead = newHead;
    p.firstFreeCell = &newHead->cells[kFirstEventCell];
    p.currentBlock = newHead;
    p.writing = false;
}

void abandonTrack() {
    // The written blocks never left the free chain: writing simply starts at the head again.
    EventPool& p = pool();
    p.currentBlock = p.freeHead;
    p.writing = false;
}

EventCell* writeList(const EventCell* cells, std::size_t n) {
    EventCell* first = beginTrackWrite();
    EventCell* q = first;
    for (std::size_t i = 0; i < n; ++i) {
        *q = cells[i];
        q = advanceCell(q);
    }
    writeEndMarker(q);
    commitTrack();
    return first;
}

std::uint32_t blockRef(const EventBlock* b) {
    if (!b) return 0;
    const auto a = reinterpret_cast<std::uintptr_t>(b);
    const auto base = a & ~std::uintptr_t(kChunkAlign - 1);
    return chunkIndexOf(base) * std::uint32_t(kChunkBlocks) + std::uint32_t((a - base) / sizeof(EventBlock)) + 1;
}

EventBlock* blockFromRef(std::uint32_t ref) {
    if (ref == 0) return nullptr;
    const std::uint32_t n = ref - 1;
    const std::uint32_t chunk = n / std::uint32_t(kChunkBlocks);
    EventPool& p = pool();
    if (chunk >= std::uint32_t(p.chunkCount)) return nullptr;
    return p.chunks[chunk] + n % kChunkBlocks;
}

std::uint32_t cellRef(const EventCell* c) {
    if (!c) return 0;
    return blockRef(blockOf(c)) * std::uint32_t(kBlockCells) + std::uint32_t(cellIndex(c));
}

EventCell* cellFromRef(std::uint32_t ref) {
    EventBlock* b = blockFromRef(ref / std::uint32_t(kBlockCells));
    return b ? &b->cells[ref % kBlockCells] : nullptr;
}

int poolChunkCount() { return pool().chunkCount; }

std::size_t freeBlockCount() {
    std::size_t n = 0;
    const std::size_t limit = std::size_t(pool().chunkCount) * kChunkBlocks;
    for (EventBlock* b = pool().freeHead; b && n <= limit; b = nextBlock(b)) ++n;
    return n;
}

bool freeChainIsWellFormed() {
    const EventPool& p = pool();
    if (!p.freeHead || !p.freeTail) return false;
    if (prevBlock(p.freeHead) != nullptr || nextBlock(p.freeTail) != nullptr) return false;
    const std::size_t limit = std::size_t(p.chunkCount) * kChunkBlocks;
    std::size_t n = 1;
    EventBlock* b = p.freeHead;
    while (b != p.freeTail) {
        EventBlock* next = nextBlock(b);
        if (!next || prevBlock(next) != b || ++n > limit) return false;
        b = next;
    }
    return true;
}

std::size_t listBlockCount(EventCell* first) {
    std::size_t n = 0;
    const std::size_t limit = std::size_t(pool().chunkCount) * kChunkBlocks;
    for (EventBlock* b = blockOf(first); b && n <= limit; b = nextBlock(b)) ++n;
    return n;
}

}  // namespace kv
