#pragma once
// Loaded synthesisers kept between runs: a worker takes one (loading it, when none with its
// SoundFonts is free) and gives it back when the run is over. Loading a SoundFont costs a good
// part of a second, so the window's runs and a run's workers do not pay it twice: a worker's
// synthesiser keeps the fonts it loaded (a song's own among them) for its later songs, and
// FluidSynth's sample cache holds one copy of a font file's samples for every synthesiser that
// loaded it, so a worker's load reads the presets again but not the samples. Safe to use from
// several threads; each synthesiser serves one thread at a time.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/synthesizer.h"

namespace kv {

// SoundFonts stacked for a render, the first with priority.
using SoundFontStack = std::vector<std::string>;

class SynthPool {
public:
    // A synthesiser with the SoundFonts of stack; null when it cannot be had (*why says why, in
    // plain words).
    // *outOfMemory, when given, says whether memory was what was missing.
    std::unique_ptr<Synthesizer> Take(const SoundFontStack& stack, std::string* why = nullptr, bool* outOfMemory = nullptr);
    void Give(std::unique_ptr<Synthesizer> synth);
    // Lends a synthesiser that someone else owns (the process's, loaded already): the first
    // worker to want its SoundFonts renders on it instead of loading another. Taken back with
    // Lend(nullptr), once no worker is left.
    void Lend(Synthesizer* synth);
    Synthesizer* TakeLent(const SoundFontStack& stack);
    void GiveLent(Synthesizer* synth);
    // Keeps at most keep synthesisers (a run over: its workers' copies need not stay).
    void Trim(std::size_t keep);

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Synthesizer>> m_idle;
    Synthesizer* m_lent = nullptr;
    bool m_lentOut = false;
};

// Why a stack cannot be loaded, in plain words that name the font at fault.
std::string SoundFontLoadText(Status status, const std::string& font);

// Gives a synthesiser back to its pool when it goes out of scope.
class PooledSynth {
public:
    explicit PooledSynth(SynthPool& pool) : m_pool(pool) {}
    ~PooledSynth() {
        if (m_synth) m_pool.Give(std::move(m_synth));
        if (m_lent) m_pool.GiveLent(m_lent);
    }
    PooledSynth(const PooledSynth&) = delete;
    PooledSynth& operator=(const PooledSynth&) = delete;

    // The synthesiser with stack loaded, taken on first use; null when it cannot be loaded. A
    // stack that failed for want of memory is tried again on the next call; any other failure
    // stays.
    Synthesizer* Get(const SoundFontStack& stack, std::string* why);
    // The last Get failed for want of memory.
    bool FailedForMemory() const { return m_outOfMemory; }

private:
    SynthPool& m_pool;
    std::unique_ptr<Synthesizer> m_synth;
    Synthesizer* m_lent = nullptr;  // the pool's lent one, when this worker has it
    std::vector<std::pair<SoundFontStack, std::string>> m_failed;  // stacks that failed, and why
    bool m_outOfMemory = false;
};

}  // namespace kv
