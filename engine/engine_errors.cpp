#include "engine/engine_errors.h"

#include <cstring>
#include <new>

#include "engine/engine_alert.h"

namespace kv {

namespace {

constexpr std::int32_t kPlainNote = 3;

std::unique_ptr<char[]> copyText(const char* text) {
    if (!text) text = "";
    const std::size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
}

}  // namespace

MyException::~MyException() = default;

MyShowInfoException::MyShowInfoException(const char* message) : m_message(copyText(message)) {}

MyShowInfoException::MyShowInfoException(const MyShowInfoException& other)
    : MyException(other), m_message(copyText(other.message())) {}

MyShowInfoException& MyShowInfoException::operator=(const MyShowInfoException& other) {
    if (this != &other) m_message = copyText(other.message());
    return *this;
}

MyShowInfoException::~MyShowInfoException() = default;

MyFatalErrorException::~MyFatalErrorException() = default;

EngineStopped::~EngineStopped() = default;

void raiseFatalError() { throw MyFatalErrorException(1); }

void reportFatalError(EngineMessages& engine, std::int32_t context, bool quitAfter) {
    // Freed first, so that the out-of-memory alerts still find memory.
    engine.emergencyReserve.reset();
    engineAlert(engine, context, "Fatal error! Out of memory!", "Error", kPlainNote);
    if (quitAfter && engine.quitOnOutOfMemory) {
        engineAlert(engine, context, "Application will quit!", "Error", kPlainNote);
        engine.quitRequested = true;
    }
}

void reportShowInfo(const EngineMessages& engine, std::int32_t context, const MyShowInfoException& e) {
    engineAlert(engine, context, e.message(), nullptr, kPlainNote);
}

void reportUnknownException(const EngineMessages& engine, std::int32_t context) {
    engineAlert(engine, context, "Unknown exception - no info", nullptr, kPlainNote);
}

}  // namespace kv
