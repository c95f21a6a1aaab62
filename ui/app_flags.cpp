#include "ui/app_flags.h"

#include <wx/app.h>

namespace {
AppFlagsSource* Source() { return dynamic_cast<AppFlagsSource*>(wxTheApp); }
}  // namespace

ServiceFlags CurrentServiceFlags() {
    const AppFlagsSource* source = Source();
    if (source == nullptr) return {};
    return {source->Mp3Available(), source->MoviesReadyFlag()};
}

void UpdateMoviesReadyFlag(bool ready) {
    if (AppFlagsSource* source = Source()) source->SetMoviesReadyFlag(ready);
}
