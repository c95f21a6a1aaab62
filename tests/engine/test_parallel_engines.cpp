// Two engines in two threads at the same time: each converts its files exactly as one engine
// converts them one after the other, and neither sees the other's messages or failures.
// Built and run under ThreadSanitizer by scripts/run-tests.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/midi_reader.h"
#include "support/midi_builder.h"
#include "support/write_midi.h"

using namespace kv;

namespace {

using midi_builder::Bytes;
using midi_builder::FileBuilder;
using midi_builder::TrackBuilder;

struct Source {
    std::string name;
    Bytes bytes;
};

// Songs that take different paths through the reader, the repair and both layouts.
std::vector<Source> sources() {
    std::vector<Source> s;
    s.push_back({"large1", midi_builder::largeSong({1, 480, 300, true, 11})});
    s.push_back({"large0", midi_builder::largeSong({0, 96, 200, false, 12})});
    {
        // Hanging notes, an orphan note-off and same-instant duplicates for the repair, under
        // a meter change that sets the length of an added note-off; texts and sysex.
        TrackBuilder t;
        t.trackName(0, "Repair me").tempo(0, 600000).timeSignature(0, 3, 2).timeSignature(288, 7, 3);
        t.noteOff(0, 0, 40).noteOn(0, 0, 60).noteOn(0, 0, 60).noteOn(0, 1, 62).lyric(0, "la");
        t.sysex(10, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).noteOn(20, 0, 64).noteOff(96, 0, 64);
        t.program(0, 1, 20).text(5, 0x01, "text").tempo(10, 400000).noteOn(0, 2, 70).endOfTrack(500);
        s.push_back({"repair", FileBuilder(0, 96).track(t).build()});
    }
    {
        // One channel only: format 1 output stays a single track.
        TrackBuilder t;
        for (int i = 0; i < 50; ++i) t.noteOn(i == 0 ? 0 : 10, 3, 40 + i % 30).noteOff(40, 3, 40 + i % 30);
        s.push_back({"onechannel", FileBuilder(0, 120).track(t.endOfTrack()).build()});
    }
    {
        // Many tracks: every one is read and written.
        FileBuilder f(1, 96);
        for (int k = 0; k < 66; ++k) {
            TrackBuilder t;
            f.track(t.noteOn(std::uint32_t(k), k % 16, 50).noteOff(30, k % 16, 50).endOfTrack());
        }
        s.push_back({"manytracks", f.build()});
    }
    {
        // A note later than the song can hold: refused with a message.
        TrackBuilder t;
        s.push_back({"toolong", FileBuilder(0, 192).track(t.noteOn(1044480, 0, 60).noteOff(1, 0, 60).endOfTrack()).build()});
    }
    return s;
}

// Reads each source and writes it in both layouts, in the given order, with one engine.
// Result key: source name and layout; value: the written bytes, or empty when a step failed.
using Results = std::map<std::pair<std::string, int>, Bytes>;

struct Conversions {
    Results results;
    std::vector<std::string> alerts;
    bool quit = false;
};

Conversions convertAll(const std::vector<Source>& list, const std::vector<std::string>& paths, const std::vector<int>& order,
               int rounds) {
    Conversions run;
    const auto engine = Engine::start();
    if (!engine) return run;
    engine->setAlertSink([&run](const std::string& m, std::int32_t) {
        run.alerts.push_back(m);
        return -1;
    });
    const midi_builder::TempDir out;
    for (int round = 0; round < rounds; ++round) {
        for (const int i : order) {
            for (const MidiLayout layout : {MidiLayout::Format0, MidiLayout::Format1}) {
                Bytes written;
                const std::string name = list[std::size_t(i)].name + (layout == MidiLayout::Format0 ? ".0" : ".1");
                // The song is reshaped by the write: each layout starts from a fresh read.
                if (engine->readMidiFile(FileRef{paths[std::size_t(i)]}) &&
                    test_write::writeMidiFile(*engine, out.file(name + ".mid"), layout))
                    written = midi_builder::readFileBytes(out.file(name + ".mid"));
                Bytes& kept = run.results[{list[std::size_t(i)].name, int(layout)}];
                // Every round must give the same bytes as the first.
                if (round == 0)
                    kept = std::move(written);
                else if (kept != written)
                    kept.clear();
            }
        }
    }
    run.quit = engine->quitRequested();
    return run;
}

class ParallelEngines : public ::testing::Test {
protected:
    void SetUp() override {
        for (const Source& s : m_sources) {
            const std::string path = m_dir.file(s.name + ".src.mid");
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.bytes.data()),
                                                        std::streamsize(s.bytes.size()));
            m_paths.push_back(path);
        }
        for (int i = 0; i < int(m_sources.size()); ++i) m_forward.push_back(i);
        m_backward.assign(m_forward.rbegin(), m_forward.rend());
    }

    const std::vector<Source> m_sources = sources();
    midi_builder::TempDir m_dir;
    std::vector<std::string> m_paths;
    std::vector<int> m_forward, m_backward;
};

}  // namespace

TEST_F(ParallelEngines, TwoThreadsWriteTheSameBytesAsOneAfterTheOther) {
    const Conversions sequential = convertAll(m_sources, m_paths, m_forward, 1);
    ASSERT_EQ(sequential.results.size(), 2 * m_sources.size());
    for (const auto& [key, bytes] : sequential.results) {
        if (key.first == "toolong")
            ASSERT_TRUE(bytes.empty());
        else
            ASSERT_GT(bytes.size(), 14u) << key.first << " layout " << key.second << " was not written";
    }
    // The one message of the sequence: the song that is too long, once per read.
    EXPECT_EQ(sequential.alerts, (std::vector<std::string>{kSongTooLongMessage, kSongTooLongMessage}));

    constexpr int kRounds = 3;
    Conversions a, b;
    std::thread first([&] { a = convertAll(m_sources, m_paths, m_forward, kRounds); });
    std::thread second([&] { b = convertAll(m_sources, m_paths, m_backward, kRounds); });
    first.join();
    second.join();

    for (const Conversions* run : {&a, &b}) {
        EXPECT_EQ(run->results, sequential.results);
        EXPECT_EQ(run->alerts.size(), std::size_t(2 * kRounds)) << "each engine hears only its own messages";
        EXPECT_FALSE(run->quit);
    }
}

TEST_F(ParallelEngines, OneEngineRunningOutOfMemoryLeavesTheOtherAlone) {
    const Conversions sequential = convertAll(m_sources, m_paths, m_forward, 1);

    std::vector<std::string> starvedAlerts;
    bool starvedRead = true, starvedQuit = false;
    Conversions healthy;
    std::thread starved([&] {
        EngineOptions options;
        options.poolChunkLimit = 1;  // far less than the large song needs
        const auto engine = Engine::start(options);
        if (!engine) return;
        engine->setAlertSink([&](const std::string& m, std::int32_t) {
            starvedAlerts.push_back(m);
            return -1;
        });
        starvedRead = engine->readMidiFile(FileRef{m_paths[0]});
        starvedQuit = engine->quitRequested();
    });
    std::thread other([&] { healthy = convertAll(m_sources, m_paths, m_backward, 2); });
    starved.join();
    other.join();

    EXPECT_FALSE(starvedRead);
    EXPECT_TRUE(starvedQuit);
    EXPECT_EQ(starvedAlerts, (std::vector<std::string>{"Fatal error! Out of memory!", "Application will quit!"}));
    EXPECT_EQ(healthy.results, sequential.results);
    EXPECT_FALSE(healthy.quit);
    EXPECT_EQ(healthy.alerts.size(), 4u);
}

namespace {

// A run's stop, set from another thread while an engine converts: the call in progress gives up
// without a message, and once the flag is down again the same engine converts as a fresh one.
TEST_F(ParallelEngines, AStopFromAnotherThreadEndsTheCallAndLeavesTheEngineWhole) {
    const Conversions fresh = convertAll(m_sources, m_paths, m_forward, 1);
    const auto engine = Engine::start();
    ASSERT_TRUE(engine);
    std::vector<std::string> alerts;
    engine->setAlertSink([&alerts](const std::string& m, std::int32_t) {
        alerts.push_back(m);
        return -1;
    });
    std::atomic<bool> stop{false};
    engine->setStopFlag(&stop);
    const midi_builder::TempDir out;
    // Conversions of the large song go on until the stop ends one; a call begun after the stop
    // gives up at once, so the loop ends whatever the timing.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        stop = true;
    });
    int calls = 0;
    for (bool ok = true; ok && calls < 100000; ++calls)
        ok = engine->readMidiFile(FileRef{m_paths[0]}) &&
             test_write::writeMidiFile(*engine, out.file("large.mid"), MidiLayout::Format1);
    stopper.join();
    EXPECT_LT(calls, 100000);
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    EXPECT_FALSE(engine->quitRequested());
    EXPECT_FALSE(engine->readMidiFile(FileRef{m_paths[0]})) << "a stopped run starts nothing";

    stop = false;
    for (const MidiLayout layout : {MidiLayout::Format0, MidiLayout::Format1}) {
        ASSERT_TRUE(engine->readMidiFile(FileRef{m_paths[0]}));
        ASSERT_TRUE(test_write::writeMidiFile(*engine, out.file("again.mid"), layout));
        EXPECT_EQ(midi_builder::readFileBytes(out.file("again.mid")), fresh.results.at({m_sources[0].name, int(layout)}));
    }
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
