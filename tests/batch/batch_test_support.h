#pragma once
// What the batch-run tests share: a progress host that plays a script, small songs, folders.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <memory>

#include "batch/converter.h"
#include "platform/progress.h"
#include "support/midi_builder.h"

namespace batch_test {

using namespace kv;

// Records every request and answers as scripted: Update returns false on the calls listed in
// stopAt (counted from 0 over all displays) and on the first update of every display whose
// title is in stopTitles; questions take the answers in order (then Yes).
class ScriptedHost final : public ProgressHost {
public:
    struct Update {
        std::string title;
        int value;
        std::string message;
        bool operator==(const Update&) const = default;
    };

    std::set<int> stopAt;
    std::set<std::string> stopTitles;
    std::vector<bool> answers;

    std::vector<ProgressRequest> opened;
    std::vector<Update> updates;
    std::vector<std::string> questions;
    int resumes = 0;
    int open = 0;  // displays not yet closed

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override {
        opened.push_back(request);
        return std::make_unique<Display>(*this, request.title);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        EXPECT_EQ(caption, "Korvanto");
        const bool answer = questions.size() < answers.size() ? bool(answers[questions.size()]) : true;
        questions.push_back(text);
        return answer;
    }
    void ShowMessage(const std::string& text, const std::string&) override { questions.push_back(text); }

private:
    class Display final : public ProgressDisplay {
    public:
        Display(ScriptedHost& host, std::string title) : m_host(host), m_title(std::move(title)) { ++m_host.open; }
        ~Display() override { --m_host.open; }
        bool Update(int value, const std::string& message) override {
            const int call = int(m_host.updates.size());
            m_host.updates.push_back({m_title, value, message});
            if (!m_stoppedOnce && m_host.stopTitles.count(m_title)) {
                m_stoppedOnce = true;
                return false;
            }
            return m_host.stopAt.count(call) == 0;
        }
        void Resume() override { ++m_host.resumes; }

    private:
        ScriptedHost& m_host;
        std::string m_title;
        bool m_stoppedOnce = false;
    };
};

inline kv::ConverterSetup MidiOnly() {
    kv::ConverterSetup setup;
    setup.synthesizer = false;
    return setup;
}

// With the synthesiser and this SoundFont, loaded at start.
inline kv::ConverterSetup WithSoundFont(std::string soundFont) {
    kv::ConverterSetup setup;
    setup.soundFont = std::move(soundFont);
    setup.loadSoundFontAtStart = true;
    return setup;
}

// The converter for the whole test program; without the synthesiser unless set up for it.
class ConverterEnvironment : public ::testing::Environment {
public:
    explicit ConverterEnvironment(kv::ConverterSetup setup = MidiOnly()) : m_setup(std::move(setup)) {}
    void SetUp() override {
        converter = kv::Converter::Start(m_setup, &start);
        ASSERT_TRUE(converter);
    }
    void TearDown() override { converter.reset(); }

    static inline std::unique_ptr<kv::Converter> converter;
    static inline kv::ConverterStart start;

private:
    kv::ConverterSetup m_setup;
};

using midi_builder::Bytes;

// One track on two channels, a quarter note each: format 1 output splits it into two tracks.
inline Bytes TwoChannelSong(std::uint16_t division = 96, std::size_t padding = 0) {
    midi_builder::TrackBuilder t;
    t.tempo(0, 500000).program(0, 0, 0).program(0, 1, 40).noteOn(0, 0, 60).noteOn(0, 1, 64)
        .noteOff(division, 0, 60).noteOff(0, 1, 64).endOfTrack();
    Bytes bytes = midi_builder::FileBuilder(0, division).track(t).build();
    // Bytes after the last chunk that no reader looks at: the source is longer than any result.
    bytes.resize(bytes.size() + padding, 0x55);
    return bytes;
}

inline Bytes Format2Song() {
    midi_builder::TrackBuilder t;
    t.noteOn(0, 0, 60).noteOff(96, 0, 60).endOfTrack();
    return midi_builder::FileBuilder(2, 96).track(t).build();
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// Format and division of a written file's header; {-1, -1} when it has none.
inline std::pair<int, int> HeaderOf(const std::string& path) {
    const Bytes b = midi_builder::readFileBytes(path);
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd") return {-1, -1};
    return {(b[8] << 8) | b[9], (b[12] << 8) | b[13]};
}

}  // namespace batch_test
