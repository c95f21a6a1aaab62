#include "batch/synth_pool.h"

#include "audio/midi_render.h"

namespace kv {

std::unique_ptr<Synthesizer> SynthPool::Take(const std::string& path, std::string* why, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if ((*it)->SoundFontPath() != path) continue;
            std::unique_ptr<Synthesizer> synth = std::move(*it);
            m_idle.erase(it);
            return synth;
        }
    }
    std::unique_ptr<Synthesizer> synth = Synthesizer::Create();
    if (!synth) {
        const bool memory = Synthesizer::LibraryFailure().empty();
        if (why) *why = RenderStatusText(memory ? kMemFullErr : kSynthLibraryErr);
        if (outOfMemory) *outOfMemory = memory;
        return nullptr;
    }
    if (const Status loaded = synth->LoadSoundFont(path); loaded != kNoErr) {
        if (why) *why = RenderStatusText(loaded);
        if (outOfMemory) *outOfMemory = loaded == kMemFullErr;
        return nullptr;
    }
    return synth;
}

void SynthPool::Give(std::unique_ptr<Synthesizer> synth) {
    if (!synth) return;
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(synth));
}

void SynthPool::Lend(Synthesizer* synth) {
    std::lock_guard lock(m_mutex);
    m_lent = synth;
    m_lentOut = false;
}

Synthesizer* SynthPool::TakeLent(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (!m_lent || m_lentOut || !m_lent->HasSoundFont() || m_lent->SoundFontPath() != path) return nullptr;
    m_lentOut = true;
    return m_lent;
}

void SynthPool::GiveLent(Synthesizer* synth) {
    std::lock_guard lock(m_mutex);
    if (synth == m_lent) m_lentOut = false;
}

void SynthPool::Trim(std::size_t keep) {
    std::vector<std::unique_ptr<Synthesizer>> gone;
    {
        std::lock_guard lock(m_mutex);
        while (m_idle.size() > keep) {
            gone.push_back(std::move(m_idle.back()));
            m_idle.pop_back();
        }
    }
}

Synthesizer* PooledSynth::Get(const std::string& path, std::string* why) {
    m_outOfMemory = false;
    if (m_lent && m_lent->SoundFontPath() == path) return m_lent;
    if (m_synth && m_synth->SoundFontPath() == path) return m_synth.get();
    if (m_lent) {
        m_pool.GiveLent(m_lent);
        m_lent = nullptr;
    }
    if (!m_synth && !m_failed) {
        if ((m_lent = m_pool.TakeLent(path))) return m_lent;
    }
    if (m_failed) {
        if (why) *why = m_why;
        return nullptr;
    }
    if (m_synth) m_pool.Give(std::move(m_synth));
    m_synth = m_pool.Take(path, &m_why, &m_outOfMemory);
    // Memory may be there for the next file; a SoundFont that cannot be read stays so.
    m_failed = !m_synth && !m_outOfMemory;
    if (why) *why = m_why;
    return m_synth.get();
}

}  // namespace kv
