#include "engine/engine_alert.h"

#include "platform/mac_roman.h"

#include <cstdio>
#include <utility>

namespace kv {

std::string macRomanToUtf8(const std::string& text) { return MacRomanToUtf8(text); }

int engineAlert(const EngineMessages& engine, std::int32_t /*context*/, const char* message, const char* /*caption*/,
                std::int32_t style) {
    const std::string text = message ? message : "";
    const EngineAlertSink& sink = engine.alertSink;
    if (!sink) {
        std::fprintf(stderr, "Korvanto: %s\n", macRomanToUtf8(text).c_str());
        return -1;
    }
    const int answer = sink(text, style);
    return engineAlertIsQuestion(style) ? answer : -1;
}

}  // namespace kv
