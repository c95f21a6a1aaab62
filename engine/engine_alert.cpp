/*
 * Hands a message to the installed sink, or prints it to standard error when there is none.
 */
#include "engine/engine_alert.h"

#include "platform/mac_roman.h"

#include <cstdio>
#include <utility>

namespace kv {

int engineAlert(const EngineMessages& engine, const EngineAlert& alert, std::int32_t style) {
    const EngineAlertSink& sink = engine.alertSink;
    if (!sink) {
        std::fprintf(stderr, "Korvanto: %s\n", MacRomanToUtf8(alert.message).c_str());
        // Even a question gets -1 here, so callers that ask must expect it beside the real
        // answers.
        return -1;
    }
    const int answer = sink(alert, style);
    return engineAlertIsQuestion(style) ? answer : -1;
}

int engineAlert(const EngineMessages& engine, std::int32_t /*context*/, const char* message, const char* /*caption*/,
                std::int32_t style) {
    // A std::string must not be built from null, hence the empty text.
    return engineAlert(engine, EngineAlert(message ? message : ""), style);
}

}  // namespace kv
