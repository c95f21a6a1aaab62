#pragma once
// Loaded synthesisers kept between runs: a worker takes one (loading it, when none of its
// SoundFont is free) and gives it back when the run is over. Loading a SoundFont costs a good
// part of a second, so the window's runs and a run's workers do not pay it twice. Safe to use
// from several threads; each synthesiser serves one thread at a time.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/synthesizer.h"

namespace kv {

class SynthPool {
public:
    // A synthesiser with the SoundFont at path; null when it cannot be had (*why says why, in
    // plain words).
    // *outOfMemory, when given, says whether memory was what was missing.
    std::unique_ptr<Synthesizer> Take(const std::string& path, std::string* why = nullptr, bool* outOfMemory = nullptr);
    void Give(std::unique_ptr<Synthesizer> synth);
    // Lends a synthesiser that someone else owns (the process's, loaded already): the first
    // worker to want its SoundFont renders on it instead of loading another. Taken back with
    // Lend(nullptr), once no worker is left.
    void Lend(Synthesizer* synth);
    Synthesizer* TakeLent(const std::string& path);
    void GiveLent(Synthesizer* synth);
    // Keeps at most keep synthesisers (a run over: its workers' copies need not stay).
    void Trim(std::size_t keep);

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Synthesizer>> m_idle;
    Synthesizer* m_lent = nullptr;
    bool m_lentOut = false;
};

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

    // The synthesiser for path, taken on first use; null when it cannot be loaded. One that
    // failed for want of memory is tried again on the next call; any other failure stays.
    Synthesizer* Get(const std::string& path, std::string* why);
    // The last Get failed for want of memory.
    bool FailedForMemory() const { return m_outOfMemory; }

private:
    SynthPool& m_pool;
    std::unique_ptr<Synthesizer> m_synth;
    Synthesizer* m_lent = nullptr;  // the pool's lent one, when this worker has it
    bool m_failed = false;
    bool m_outOfMemory = false;
    std::string m_why;
};

}  // namespace kv
