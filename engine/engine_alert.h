#pragma once
// The engine's one way of showing a message. The engine never talks to a window itself:
// the application installs a sink on its engine (its alert boxes); without one, messages go to
// standard error.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/standard_alerts.h"

namespace kv {

// Style bits that make a message a question (OK/Cancel, Yes/No, Yes/No/Cancel): the standard
// alerts' button sets.
constexpr std::int32_t kEngineAlertQuestionMask = std::int32_t(kAlertButtonSets);

constexpr bool engineAlertIsQuestion(std::int32_t style) {
    return (style & kEngineAlertQuestionMask) != 0;
}

// Receives the message as the engine holds it (8-bit Mac Roman text) and the style.
// For a question the sink's result is the answer; for a note it is ignored.
using EngineAlertSink = std::function<int(const std::string& message, std::int32_t style)>;

// Where an engine's messages go and what its failures leave behind (part of its state).
struct EngineMessages {
    EngineAlertSink alertSink;                 // empty: standard error
    bool quitRequested = false;                // raised after an out-of-memory report
    bool quitOnOutOfMemory = true;             // false: the report asks nobody to quit
    std::unique_ptr<char[]> emergencyReserve;  // freed first when memory runs out
};

// Shows a message through the engine's sink. Questions return the sink's answer (-1 without a
// sink); notes return -1. Context and caption are not used.
int engineAlert(const EngineMessages& engine, std::int32_t context, const char* message, const char* caption,
                std::int32_t style);

// Mac Roman text as UTF-8 (used for the standard-error fallback).
std::string macRomanToUtf8(const std::string& text);

}  // namespace kv
