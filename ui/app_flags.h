#pragma once
// The two start-up flags of the application object, as the window reads them.
#include <atomic>

#include "settings/settings_store.h"

namespace kv {

class AppFlagsSource {
public:
    virtual ~AppFlagsSource() = default;
    virtual bool Mp3Available() const = 0;
    // Whether audio can be made now (the converter knows; the user's SoundFont choice changes it).
    virtual bool SynthesizerReadyFlag() const = 0;
    // Raised when the session is to end (a signal): a run stops and the window closes.
    virtual const std::atomic<bool>* StopFlag() const { return nullptr; }
};

// The running application's flags; both false when the application object keeps none.
ServiceFlags CurrentServiceFlags();
// The running application's stop flag; null when it keeps none.
const std::atomic<bool>* CurrentStopFlag();

}  // namespace kv
