#pragma once
// Engine exceptions, the fatal-error report, the emergency reserve and the quit request.
//
// The engine raises MyException-family exceptions by value and catches them by reference only
// at its entry points (readMidiFile, writeMidiFile), which report them and return false.
#include <cstddef>
#include <cstdint>
#include <memory>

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

// Raises MyFatalErrorException with code 1.
[[noreturn]] void raiseFatalError();

// Frees the emergency reserve (if held), shows "Fatal error! Out of memory!" (caption "Error",
// style 3) through engineAlert and, with quitAfter, "Application will quit!" and raises the
// quit request. `context` is passed to engineAlert.
void reportFatalError(std::int32_t context, bool quitAfter);
// The message of a MyShowInfoException through engineAlert, style 3.
void reportShowInfo(std::int32_t context, const MyShowInfoException& e);
// "Unknown exception - no info" through engineAlert, style 3.
void reportUnknownException(std::int32_t context);

// Runs work() (returning bool) inside the engine entry-point handlers: fatal error, show-info,
// then any other MyException, each reported as above. Returns work()'s result, or false after
// a fatal or show-info error, or resultAfterUnknown after a bare MyException.
template <class Work>
bool runEngineEntry(std::int32_t context, Work&& work, bool resultAfterUnknown = false) {
    try {
        return work();
    } catch (const MyFatalErrorException&) {
        reportFatalError(context, true);
        return false;
    } catch (const MyShowInfoException& e) {
        reportShowInfo(context, e);
        return false;
    } catch (const MyException&) {
        reportUnknownException(context);
        return resultAfterUnknown;
    }
}

// ---- Emergency reserve (100,000 bytes, held from program start) --------------------------

constexpr std::size_t kEmergencyReserveBytes = 100000;
// True while the reserve is held.
bool emergencyReserveHeld();
// Allocates the reserve again if it is not held (program start does this once by itself).
void allocateEmergencyReserve();
// Frees the reserve if held.
void releaseEmergencyReserve();

// ---- Quit request (polled by the application after an engine call) -----------------------

bool engineQuitRequested();
void requestEngineQuit();
// Clears the request (tests).
void clearEngineQuitRequest();
