#include "batch/synth_pool.h"

#include <algorithm>

#include "audio/midi_render.h"

namespace kv {

namespace {

// Loads stack into synth; empty on success, else why not (*status the load's result).
std::string LoadInto(Synthesizer& synth, const SoundFontStack& stack, Status* status = nullptr) {
    std::string font;
    const Status loaded = synth.LoadSoundFonts(stack, &font);
    if (status) *status = loaded;
    return loaded == kNoErr ? std::string() : SoundFontLoadText(loaded, font);
}

}  // namespace

std::string SoundFontLoadText(Status status, const std::string& font) {
    const std::string text = RenderStatusText(status);
    if (font.empty() || status == kMemFullErr) return text;
    if (status == kSoundFontLoadErr) return text + " \"" + font + "\"";
    return "the SoundFont \"" + font + "\": " + text;
}

std::unique_ptr<Synthesizer> SynthPool::Take(const SoundFontStack& stack, std::string* why, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    std::unique_ptr<Synthesizer> synth;
    {
        std::lock_guard lock(m_mutex);
        // One with the very stack, else one with the first of its fonts, else any.
        auto it = std::find_if(m_idle.begin(), m_idle.end(), [&](const auto& s) { return s->SoundFontStack() == stack; });
        if (it == m_idle.end() && !stack.empty())
            it = std::find_if(m_idle.begin(), m_idle.end(),
                              [&](const auto& s) { return std::count(stack.begin(), stack.end(), s->SoundFontPath()) > 0; });
        if (it == m_idle.end() && !m_idle.empty()) it = m_idle.begin();
        if (it != m_idle.end()) {
            synth = std::move(*it);
            m_idle.erase(it);
        }
    }
    if (!synth) synth = Synthesizer::Create();
    if (!synth) {
        // FluidSynth makes none only for want of memory.
        if (why) *why = RenderStatusText(kMemFullErr);
        if (outOfMemory) *outOfMemory = true;
        return nullptr;
    }
    Status loaded = kNoErr;
    if (std::string failed = LoadInto(*synth, stack, &loaded); !failed.empty()) {
        if (why) *why = std::move(failed);
        if (outOfMemory) *outOfMemory = loaded == kMemFullErr;
        // Its fonts are still good for another stack.
        if (synth->HasSoundFont()) Give(std::move(synth));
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

Synthesizer* SynthPool::TakeLent(const SoundFontStack& stack) {
    std::lock_guard lock(m_mutex);
    if (!m_lent || m_lentOut || !m_lent->HasSoundFont() || m_lent->SoundFontStack() != stack) return nullptr;
    m_lentOut = true;
    return m_lent;
}

void SynthPool::GiveLent(Synthesizer* synth) {
    std::lock_guard lock(m_mutex);
    // A late return of a pointer that is no longer lent must not mark its successor as free.
    if (synth == m_lent) m_lentOut = false;
}

void SynthPool::Trim(std::size_t keep) {
    // Declared outside the locked block, so the synthesisers are destroyed after the mutex is
    // released. With 5 idle and keep 2, the last three given go.
    std::vector<std::unique_ptr<Synthesizer>> gone;
    {
        std::lock_guard lock(m_mutex);
        while (m_idle.size() > keep) {
            gone.push_back(std::move(m_idle.back()));
            m_idle.pop_back();
        }
    }
}

Synthesizer* PooledSynth::Get(const SoundFontStack& stack, std::string* why) {
    m_outOfMemory = false;
    // The process's synthesiser is lent as it is: its stack is not changed for a song's own.
    if (m_lent && m_lent->SoundFontStack() == stack) return m_lent;
    if (m_synth && m_synth->SoundFontStack() == stack) return m_synth.get();
    for (const auto& [failed, reason] : m_failed) {
        if (failed != stack) continue;
        if (why) *why = reason;
        return nullptr;
    }
    if (!m_synth && !m_lent) {
        if ((m_lent = m_pool.TakeLent(stack))) return m_lent;
    }
    std::string failed;
    Status loaded = kNoErr;
    if (m_synth) {
        // This worker's own keeps the fonts it has for the songs to come.
        failed = LoadInto(*m_synth, stack, &loaded);
        if (failed.empty()) return m_synth.get();
        m_outOfMemory = loaded == kMemFullErr;
    } else {
        m_synth = m_pool.Take(stack, &failed, &m_outOfMemory);
        if (m_synth) return m_synth.get();
    }
    // Memory may be there for the next file; a SoundFont that cannot be read stays so.
    if (!m_outOfMemory) m_failed.emplace_back(stack, failed);
    if (why) *why = failed;
    return nullptr;
}

}  // namespace kv
