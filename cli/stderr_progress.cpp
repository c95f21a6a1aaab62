/*
 * Draws a batch run's progress as one terminal line that is rewritten in place, and prints whole
 * messages without mixing them into it. A display turns each update into text and passes it to its
 * host, which escapes, cuts and draws it. The host remembers whether a line is on screen, and
 * printing or closing a display clears it first.
 */
#include "cli/stderr_progress.h"

#include <algorithm>

#include "batch/printable_text.h"

namespace kv {

namespace {

class StderrProgressDisplay final : public ProgressDisplay {
public:
    StderrProgressDisplay(StderrProgressHost& host, const ProgressRequest& request)
        : m_host(host), m_title(request.title), m_message(request.message), m_maximum(request.maximum) {}
    // The display holds a plain reference and calls the host here, so the host must outlive it.
    ~StderrProgressDisplay() override { m_host.ClearProgressLine(); }

    bool Update(int value, const std::string& message) override {
        // An empty message keeps the one shown before.
        if (!message.empty()) m_message = message;
        const int maximum = std::max(0, m_maximum);
        const int clamped = std::clamp(value, 0, maximum);
        // Rounds down: 5 of 8 gives 62. A maximum of 0 or less counts as done, which also avoids
        // dividing by zero.
        const int percent = maximum > 0 ? int(long(clamped) * 100 / maximum) : 100;
        std::string text = m_title;
        text += ": " + std::to_string(percent) + "%";
        if (!m_message.empty()) text += "  " + m_message;
        m_host.DrawProgressLine(text);
        return !m_host.Interrupted();
    }

    void Resume() override {}

private:
    StderrProgressHost& m_host;
    std::string m_title;
    std::string m_message;
    int m_maximum;
};

}  // namespace

// The stream is never closed here. A null interrupted means that the run is never stopped.
StderrProgressHost::StderrProgressHost(std::FILE* out, bool showProgress, bool (*interrupted)())
    : m_out(out), m_showProgress(showProgress), m_interrupted(interrupted) {}

std::unique_ptr<ProgressDisplay> StderrProgressHost::OpenProgress(const ProgressRequest& request) {
    return std::make_unique<StderrProgressDisplay>(*this, request);
}

bool StderrProgressHost::AskYesNo(const std::string&, const std::string&) { return true; }

void StderrProgressHost::ShowMessage(const std::string& text, const std::string&) {
    PrintLine("korvanto-batch: " + text);
}

void StderrProgressHost::PrintLine(const std::string& line) {
    ClearProgressLine();
    std::fputs(PrintableText(line).c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void StderrProgressHost::ClearProgressLine() {
    // The flag is set only after a line was drawn, so with progress switched off no control
    // sequence reaches the output.
    if (!m_lineShown) return;
    std::fputs("\r\033[K", m_out);
    std::fflush(m_out);
    m_lineShown = false;
}

void StderrProgressHost::DrawProgressLine(const std::string& line) {
    if (!m_showProgress) return;
    const std::string text = PrintableText(line);
    // One terminal line: a long message is cut so that \r can take the cursor back, neither
    // inside a character nor inside an escape.
    constexpr std::size_t kWidth = 78;
    constexpr std::size_t kEscapeLength = 4;  // "\ooo"
    // The width counts bytes. The loop below steps back while the first byte left out is a UTF-8
    // continuation byte (10xxxxxx): a two-byte character at 77 and 78 moves the cut from 78 to 77.
    std::size_t cut = std::min(text.size(), kWidth);
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    if (cut < text.size()) {
        // With the cut at 78, an escape starting at 74 fills 74 to 77 and stays whole. One
        // starting at 75 would lose its last byte, so backslashes from 75 on move the cut back to
        // themselves.
        const std::size_t from = cut >= kEscapeLength ? cut - kEscapeLength + 1 : 0;
        const std::size_t slash = text.rfind('\\', cut - (cut > 0));
        if (slash != std::string::npos && slash >= from && cut > 0) cut = slash;
    }
    const std::string shown = text.substr(0, cut);
    std::fputs("\r\033[K", m_out);
    std::fputs(shown.c_str(), m_out);
    std::fflush(m_out);
    m_lineShown = true;
}

}  // namespace kv
