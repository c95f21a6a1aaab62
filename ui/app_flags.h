#pragma once
// The two start-up flags of the application object, as the window reads them.
#include "settings/settings_store.h"

namespace kv {

class AppFlagsSource {
public:
    virtual ~AppFlagsSource() = default;
    virtual bool Mp3Available() const = 0;
    virtual bool SynthesizerReadyFlag() const = 0;
    // The synthesiser becomes usable (or not) when the user picks another SoundFont.
    virtual void SetSynthesizerReadyFlag(bool ready) = 0;
};

// The running application's flags; both false when the application object keeps none.
ServiceFlags CurrentServiceFlags();
void UpdateSynthesizerReadyFlag(bool ready);

}  // namespace kv
