/*
 * Reads the start-up and stop flags from the running application through a dynamic_cast, so an
 * application object of another type, or none, gives the defaults.
 */
#include "ui/app_flags.h"

#include <wx/app.h>

namespace kv {

namespace {
AppFlagsSource* Source() { return dynamic_cast<AppFlagsSource*>(wxTheApp); }
}  // namespace

ServiceFlags CurrentServiceFlags() {
    const AppFlagsSource* source = Source();
    if (source == nullptr) return {};
    return {source->Mp3Available(), source->SynthesizerReadyFlag()};
}

const std::atomic<bool>* CurrentStopFlag() {
    const AppFlagsSource* source = Source();
    return source ? source->StopFlag() : nullptr;
}

}  // namespace kv
