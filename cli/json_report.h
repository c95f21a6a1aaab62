#pragma once
// --report: one JSON object per line for every source, written as the run reports it, so that
// a run can be checked (and resumed with --skip-existing) while it goes on and after it died.
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/run_report.h"

namespace kv {

// The lines are JsonReportLine's (batch/run_report.h).
class JsonReport {
public:
    JsonReport() = default;
    ~JsonReport();
    JsonReport(const JsonReport&) = delete;
    JsonReport& operator=(const JsonReport&) = delete;

    // "-" writes to standard output. False (errno set) when the file cannot be made.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_out != nullptr; }
    // False once a write failed.
    bool Add(const FileOutcome& outcome, const std::string& source);
    bool Close();

private:
    std::FILE* m_out = nullptr;
    bool m_ownsFile = false;
    bool m_ok = true;
};

}  // namespace kv
