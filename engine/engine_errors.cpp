/*
 * Carries an engine error from where it is raised to the user and to the caller. The exceptions
 * own their text, so it outlives the code that raised them. At an entry point runEngineEntry
 * clears the failure record, runs the work and, when something was raised, notes the cause before
 * it shows a report. Of the reports, only the one for lost memory changes the engine.
 */
#include "engine/engine_errors.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/engine_alert.h"

namespace kv {

namespace {

constexpr std::int32_t kPlainNote = 3;

std::unique_ptr<char[]> copyText(const char* text) {
    if (!text) text = "";
    // Counts the closing NUL: "abc" takes 4 bytes.
    const std::size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
}

}  // namespace

MyException::~MyException() = default;

MyShowInfoException::MyShowInfoException(const char* message) : m_message(copyText(message)) {}

MyShowInfoException::MyShowInfoException(EngineCause cause, const char* message, std::string detail)
    : m_message(copyText(message)), m_cause(cause), m_detail(std::move(detail)) {}

// A unique_ptr cannot be copied, so the text is duplicated and each exception frees its own.
MyShowInfoException::MyShowInfoException(const MyShowInfoException& other)
    : MyException(other), m_message(copyText(other.message())), m_cause(other.m_cause), m_detail(other.m_detail) {}

MyShowInfoException& MyShowInfoException::operator=(const MyShowInfoException& other) {
    if (this != &other) {
        // The new copy is made before the old text is let go, so if allocating fails the old text
        // stays.
        m_message = copyText(other.message());
        m_cause = other.m_cause;
        m_detail = other.m_detail;
    }
    return *this;
}

MyShowInfoException::~MyShowInfoException() = default;

MyFatalErrorException::~MyFatalErrorException() = default;

EngineStopped::~EngineStopped() = default;

void raiseFatalError() { throw MyFatalErrorException(1); }

void clearEngineFailure(EngineMessages& engine) { engine.failure = EngineFailure(); }

void noteEngineFailure(EngineMessages& engine, EngineFailure failure) {
    if (!engine.failure.failed()) engine.failure = std::move(failure);
}

void noteEngineFailure(EngineMessages& engine, EngineCause cause, std::string detail) {
    // The first cause wins: when FileFailed was noted during the work, the Declined that
    // runEngineEntry adds for a false result changes nothing.
    if (engine.failure.failed()) return;
    engine.failure = EngineFailure();
    engine.failure.cause = cause;
    engine.failure.detail = std::move(detail);
}

// The reserve stays empty afterwards until allocateEmergencyReserve is called.
void reportFatalError(EngineMessages& engine, std::int32_t /*context*/, bool quitAfter) {
    // Freed first, so that the out-of-memory alerts still find memory.
    engine.emergencyReserve.reset();
    engineAlert(engine, EngineAlert(EngineCause::OutOfMemory, kOutOfMemoryMessage), kPlainNote);
    // Both must agree: the caller's quitAfter and the engine's own setting, which a batch turns
    // off to go on with its next file.
    if (quitAfter && engine.quitOnOutOfMemory) {
        engineAlert(engine, EngineAlert(EngineCause::Quitting, kQuittingMessage), kPlainNote);
        engine.quitRequested = true;
    }
}

void reportShowInfo(const EngineMessages& engine, std::int32_t /*context*/, const MyShowInfoException& e) {
    // An exception without a cause is shown with None here, although runEngineEntry records
    // Unknown for it.
    engineAlert(engine, EngineAlert(e.cause(), e.message(), e.detail()), kPlainNote);
}

void reportUnknownException(const EngineMessages& engine, std::int32_t /*context*/) {
    engineAlert(engine, EngineAlert(EngineCause::Unknown, kUnknownFailureMessage), kPlainNote);
}

}  // namespace kv
