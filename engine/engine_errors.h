#pragma once
// Engine exceptions and their reports at the engine's entry points.
//
// The engine raises MyException-family exceptions by value and catches them by reference only
// at its entry points (reading and writing a file), which report them and return false.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine_alert.h"

namespace kv {

class MyException {
public:
    MyException() = default;
    MyException(const MyException&) = default;
    MyException& operator=(const MyException&) = default;
    virtual ~MyException();
};

// Carries a user-facing message (an owned copy of an 8-bit NUL-terminated text) and its cause.
class MyShowInfoException : public MyException {
public:
    explicit MyShowInfoException(const char* message);
    // detail: for EngineCause::Refused, why without the file's name.
    MyShowInfoException(EngineCause cause, const char* message, std::string detail = {});
    MyShowInfoException(const MyShowInfoException& other);  // deep copy
    MyShowInfoException& operator=(const MyShowInfoException& other);
    ~MyShowInfoException() override;
    const char* message() const { return m_message ? m_message.get() : ""; }
    EngineCause cause() const { return m_cause; }
    const std::string& detail() const { return m_detail; }

private:
    std::unique_ptr<char[]> m_message;
    EngineCause m_cause = EngineCause::None;
    std::string m_detail;
};

// The block pool is exhausted.
class MyFatalErrorException : public MyException {
public:
    explicit MyFatalErrorException(std::int32_t code = 1) : m_code(code) {}
    MyFatalErrorException(const MyFatalErrorException&) = default;
    MyFatalErrorException& operator=(const MyFatalErrorException&) = default;
    ~MyFatalErrorException() override;
    std::int32_t code() const { return m_code; }

private:
    std::int32_t m_code;
};

// The run that owns the engine asked it to stop (its stop flag): the call in progress
// gives up without a message.
class EngineStopped : public MyException {
public:
    ~EngineStopped() override;
};

// Raises EngineStopped once the stop flag is set (null: never); long loops call it now and then.
inline void pollStop(const std::atomic<bool>* stopFlag) {
    if (stopFlag && stopFlag->load(std::memory_order_relaxed)) [[unlikely]] throw EngineStopped();
}

// Raises MyFatalErrorException with code 1.
[[noreturn]] void raiseFatalError();

// Frees the engine's emergency reserve (if held), shows kOutOfMemoryMessage (caption "Error",
// style 3) through engineAlert and, with quitAfter, kQuittingMessage and
// raises the engine's quit request. `context` is passed to engineAlert.
void reportFatalError(EngineMessages& engine, std::int32_t context, bool quitAfter);
// The message of a MyShowInfoException through engineAlert, style 3.
void reportShowInfo(const EngineMessages& engine, std::int32_t context, const MyShowInfoException& e);
// kUnknownFailureMessage through engineAlert, style 3.
void reportUnknownException(const EngineMessages& engine, std::int32_t context);

// The engine's last failure (Engine::lastFailure), which every entry point sets: cleared as the
// call begins, and noted when it fails.
void clearEngineFailure(EngineMessages& engine);
// Notes the cause of the call that is failing, unless one was noted already (the first cause is
// the one that made the call fail).
void noteEngineFailure(EngineMessages& engine, EngineFailure failure);
void noteEngineFailure(EngineMessages& engine, EngineCause cause, std::string detail = {});

// Runs work() (returning bool) inside the engine entry-point handlers: fatal error, show-info,
// then any other MyException, each reported as above. Returns work()'s result, or false after
// a fatal or show-info error, or resultAfterUnknown after a bare MyException. The call's cause
// is noted for the caller: None when work() succeeded, what was raised, or Declined when work()
// gave up without a cause of its own.
template <class Work>
bool runEngineEntry(EngineMessages& engine, std::int32_t context, Work&& work, bool resultAfterUnknown = false) {
    clearEngineFailure(engine);
    bool result = false;
    try {
        result = work();
    } catch (const EngineStopped&) {
        noteEngineFailure(engine, EngineCause::Stopped);
        return false;
    } catch (const MyFatalErrorException&) {
        noteEngineFailure(engine, EngineCause::OutOfMemory);
        reportFatalError(engine, context, true);
        return false;
    } catch (const MyShowInfoException& e) {
        noteEngineFailure(engine, e.cause() == EngineCause::None ? EngineCause::Unknown : e.cause(), e.detail());
        reportShowInfo(engine, context, e);
        return false;
    } catch (const MyException&) {
        noteEngineFailure(engine, EngineCause::Unknown);
        reportUnknownException(engine, context);
        return resultAfterUnknown;
    }
    if (result)
        clearEngineFailure(engine);
    else
        noteEngineFailure(engine, EngineCause::Declined);
    return result;
}

// Size of each engine's emergency reserve.
constexpr std::size_t kEmergencyReserveBytes = 100000;

}  // namespace kv
