#include "engine/engine_errors.h"

#include <cstring>
#include <new>

#include "engine/engine_alert.h"

namespace {

constexpr std::int32_t kPlainNote = 3;

// Held from program start so that the out-of-memory alerts still find memory.
std::unique_ptr<char[]> makeReserve() {
    return std::unique_ptr<char[]>(new (std::nothrow) char[kEmergencyReserveBytes]);
}
std::unique_ptr<char[]> g_reserve = makeReserve();

bool g_quitRequested = false;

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

void raiseFatalError() { throw MyFatalErrorException(1); }

void reportFatalError(std::int32_t context, bool quitAfter) {
    g_reserve.reset();
    engineAlert(context, "Fatal error! Out of memory!", "Error", kPlainNote);
    if (quitAfter) {
        engineAlert(context, "Application will quit!", "Error", kPlainNote);
        g_quitRequested = true;
    }
}

void reportShowInfo(std::int32_t context, const MyShowInfoException& e) {
    engineAlert(context, e.message(), nullptr, kPlainNote);
}

void reportUnknownException(std::int32_t context) {
    engineAlert(context, "Unknown exception - no info", nullptr, kPlainNote);
}

bool emergencyReserveHeld() { return g_reserve != nullptr; }

void allocateEmergencyReserve() {
    if (!g_reserve) g_reserve = makeReserve();
}

void releaseEmergencyReserve() { g_reserve.reset(); }

bool engineQuitRequested() { return g_quitRequested; }

void requestEngineQuit() { g_quitRequested = true; }

void clearEngineQuitRequest() { g_quitRequested = false; }
