#pragma once
// Progress and questions of a batch run on standard error. Nobody is there to answer: every
// question counts as answered Yes (the command line already said what to do), and a progress
// display reports "stopped" once an interrupt arrived.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/progress.h"

namespace kv {

class StderrProgressHost final : public ProgressHost {
public:
    // showProgress: draw a progress line (only sensible on a terminal).
    // interrupted: true once the run is to stop.
    StderrProgressHost(std::FILE* out, bool showProgress, bool (*interrupted)());

    std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void ShowMessage(const std::string& text, const std::string& caption) override;

    // Writes a whole line, moving a progress line that is shown out of its way.
    void PrintLine(const std::string& line);
    // Removes the progress line, if one is shown.
    void ClearProgressLine();
    // Lines are printed with control characters and stray bytes escaped (PrintableText).
    void DrawProgressLine(const std::string& line);
    bool Interrupted() const { return m_interrupted && m_interrupted(); }

private:
    std::FILE* m_out;
    bool m_showProgress;
    bool (*m_interrupted)();
    bool m_lineShown = false;
};

}  // namespace kv
