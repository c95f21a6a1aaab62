#include "cli/json_report.h"

#include <cstdio>

#include "batch/run_report.h"

namespace kv {

JsonReport::~JsonReport() { Close(); }

bool JsonReport::Open(const std::string& path) {
    Close();
    if (path == "-") {
        m_out = stdout;
        m_ownsFile = false;
    } else {
        m_out = std::fopen(path.c_str(), "we");
        m_ownsFile = true;
    }
    m_ok = m_out != nullptr;
    return m_ok;
}

// A line is still tried after an earlier failure, because m_ok is tested last, but the result
// stays false until the next Open.
bool JsonReport::Add(const FileOutcome& outcome, const std::string& source) {
    if (!m_out) return false;
    const std::string line = JsonReportLine(outcome, source) + "\n";
    // Each line goes out whole as soon as it is known: a reader may follow the file.
    m_ok = std::fwrite(line.data(), 1, line.size(), m_out) == line.size() && std::fflush(m_out) == 0 && m_ok;
    return m_ok;
}

bool JsonReport::Close() {
    if (!m_out) return m_ok;
    // The stream is closed or flushed before m_ok is tested, so an earlier write error does not
    // leave the file open.
    const bool ok = (m_ownsFile ? std::fclose(m_out) == 0 : std::fflush(m_out) == 0) && m_ok;
    m_out = nullptr;
    return ok;
}

}  // namespace kv
