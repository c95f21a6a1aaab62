#pragma once
// Engine exceptions and their reports at the engine's entry points.
//
// The engine raises MyException-family exceptions by value and catches them by reference only
// at its entry points (reading and writing a file), which report them and return false.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/engine_alert.h"

namespace kv {

class MyException {
public:
    MyException() = default;
    MyException(const MyException&) = default;
    MyException& operator=(const MyException&) = default;
    virtual ~MyException();
};

// Carries a user-facing message (an owned copy of an 8-bit NUL-terminated text).
class MyShowInfoException : public MyException {
public:
    explicit MyShowInfoException(const char* message);
    MyShowInfoException(const MyShowInfoException& other);  // deep copy
    MyShowInfoException& operator=(const MyShowInfoException& other);
    ~MyShowInfoException() override;
    const char* message() const { return m_message ? m_message.get() : ""; }

private:
    std::unique_ptr<char[]> m_message;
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

// Frees the engine's emergency reserve (if held), shows "Fatal error! Out of memory!" (caption
// "Error", style 3) through engineAlert and, with quitAfter, "Application will quit!" and
// raises the engine's quit request. `context` is passed to engineAlert.
void reportFatalError(EngineMessages& engine, std::int32_t context, bool quitAfter);
// The message of a MyShowInfoException through engineAlert, style 3.
void reportShowInfo(const EngineMessages& engine, std::int32_t context, const MyShowInfoException& e);
// "Unknown exception - no info" through engineAlert, style 3.
void reportUnknownException(const EngineMessages& engine, std::int32_t context);

// Runs work() (returning bool) inside the engine entry-point handlers: fatal error, show-info,
// then any other MyException, each reported as above. Returns work()'s result, or false after
// a fatal or show-info error, or resultAfterUnknown after a bare MyException.
template <class Work>
bool runEngineEntry(EngineMessages& engine, std::int32_t context, Work&& work, bool resultAfterUnknown = false) {
    try {
        return work();
    } catch (const EngineStopped&) {
        return false;
    } catch (const MyFatalErrorException&) {
        reportFatalError(engine, context, true);
        return false;
    } catch (const MyShowInfoException& e) {
        reportShowInfo(engine, context, e);
        return false;
    } catch (const MyException&) {
        reportUnknownException(engine, context);
        return resultAfterUnknown;
    }
}

// Size of each engine's emergency reserve.
constexpr std::size_t kEmergencyReserveBytes = 100000;

}  // namespace kv
