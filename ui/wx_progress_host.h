#pragma once
// Progress dialogs and yes/no questions of the window, for the batch runs and the transcoder.
#include <memory>

#include "platform/progress.h"

class wxWindow;

// Progress dialogs are children of parent (may be null); questions have no parent.
std::unique_ptr<ProgressHost> MakeWxProgressHost(wxWindow* parent);
