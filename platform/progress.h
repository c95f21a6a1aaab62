#pragma once
// What a long run needs from the user interface: a progress display that can be stopped,
// and a yes/no question. The window supplies dialogs; the command-line tool prints.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// A file under way while others are too: its place in the run and its share done (0..1), or
// a negative share when the file has no progress of its own to say.
struct FileInProgress {
    std::size_t index = 0;
    double done = -1;
};

class ProgressDisplay {
public:
    virtual ~ProgressDisplay() = default;
    // Shows value (0..maximum) and, when not empty, a new message.
    // False once the user has pressed cancel/stop; stays false until Resume().
    virtual bool Update(int value, const std::string& message = {}) = 0;
    // Clears a cancel press so that the run goes on.
    virtual void Resume() = 0;
    // Several files at once: those under way now, in run order. A display that shows only
    // the run's share leaves it.
    virtual void ShowFiles(const std::vector<FileInProgress>& files) { (void)files; }
};

struct ProgressRequest {
    std::string title;
    std::string message;
    int maximum = 100;
    bool canAbort = true;
    // The total is not known (a run over a list that is still being read): values count what
    // is done, and the display shows no share.
    bool indeterminate = false;
    // The display stands for the whole run, whose files are converted several at once: no
    // display of a single file's own comes with it.
    bool wholeRun = false;
};

class ProgressHost {
public:
    virtual ~ProgressHost() = default;
    virtual std::unique_ptr<ProgressDisplay> OpenProgress(const ProgressRequest& request) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    // A plain message with one button.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
};

}  // namespace kv
