#include "batch/synth_pool.h"

namespace kv {

std::unique_ptr<Synthesizer> SynthPool::Take(const std::string& path, Status* status) {
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if ((*it)->SoundFontPath() != path) continue;
            std::unique_ptr<Synthesizer> synth = std::move(*it);
            m_idle.erase(it);
            if (status) *status = 0;
            return synth;
        }
    }
    std::unique_ptr<Synthesizer> synth = Synthesizer::Create();
    if (!synth) {
        if (status) *status = kMemFullErr;
        return nullptr;
    }
    const Status loaded = synth->LoadSoundFont(path);
    if (status) *status = loaded;
    if (loaded != kNoErr) return nullptr;
    return synth;
}

void SynthPool::Give(std::unique_ptr<Synthesizer> synth) {
    if (!synth) return;
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(synth));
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

std::size_t SynthPool::Idle() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

Synthesizer* PooledSynth::Get(const std::string& path, Status* status) {
    if (m_synth && m_synth->SoundFontPath() == path) return m_synth.get();
    if (m_failed) {
        if (status) *status = m_status;
        return nullptr;
    }
    if (m_synth) m_pool.Give(std::move(m_synth));
    m_synth = m_pool.Take(path, &m_status);
    m_failed = !m_synth;
    if (status) *status = m_status;
    return m_synth.get();
}

}  // namespace kv
