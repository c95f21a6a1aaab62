#include "engine/engine_alert.h"

#include "platform/mac_roman.h"

#include <cstdio>
#include <utility>

namespace {

EngineAlertSink& currentSink() {
    static EngineAlertSink sink;
    return sink;
}



}  // namespace

std::string macRomanToUtf8(const std::string& text) { return MacRomanToUtf8(text); }

EngineAlertSink setEngineAlertSink(EngineAlertSink sink) {
    return std::exchange(currentSink(), std::move(sink));
}

int engineAlert(std::int32_t /*context*/, const char* message, const char* /*caption*/, std::int32_t style) {
    const std::string text = message ? message : "";
    const EngineAlertSink& sink = currentSink();
    if (!sink) {
        std::fprintf(stderr, "Korvanto: %s\n", macRomanToUtf8(text).c_str());
        return -1;
    }
    const int answer = sink(text, style);
    return engineAlertIsQuestion(style) ? answer : -1;
}
