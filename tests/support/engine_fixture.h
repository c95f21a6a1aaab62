#pragma once
// A running engine for a test, whose song and pool the test hands to the engine's list
// functions (sequence.h, event_pool.h ...) when it calls them directly. The engine's messages
// are collected instead of shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/sequence.h"

class TestEngine {
public:
    explicit TestEngine(const kv::EngineOptions& options = {})
        : m_engine(kv::Engine::start(options)) {
        if (!m_engine) {
            ADD_FAILURE() << "the engine did not start";
            return;
        }
        m_engine->setAlertSink([this](const std::string& message, std::int32_t style) {
            alerts.push_back(message);
            styles.push_back(style);
            return -1;
        });
    }
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    kv::Engine& operator*() { return *m_engine; }
    kv::Engine* operator->() { return m_engine.get(); }
    kv::EngineState& state() { return m_engine->state(); }
    kv::Song& song() { return m_engine->song(); }
    kv::EventPool& pool() { return m_engine->song().pool; }

    std::vector<std::string> alerts;
    std::vector<std::int32_t> styles;

private:
    std::unique_ptr<kv::Engine> m_engine;
};
