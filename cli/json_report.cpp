#include "cli/json_report.h"

#include <cstdio>

#include "batch/run_report.h"
#include "batch/run_steps.h"
#include "cli/printable_text.h"

namespace kv {

namespace {

void AppendString(std::string& out, const std::string& utf8) {
    out += '"';
    for (const unsigned char c : MessageText(utf8)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

}  // namespace

std::string JsonReportLine(const FileOutcome& outcome, const std::string& source) {
    const std::vector<std::string>& repairs = outcome.repairs;
    std::string line = "{\"source\": ";
    AppendString(line, source);
    // JSON holds only Unicode text: a name that is not UTF-8 is named exactly by its bytes.
    if (!IsUtf8(source)) line += ", \"source_bytes\": \"" + HexBytes(source) + "\"";
    line += ", \"output\": ";
    if (outcome.output.empty())
        line += "null";
    else
        AppendString(line, outcome.output.native());
    if (!outcome.output.empty() && !IsUtf8(outcome.output.native()))
        line += ", \"output_bytes\": \"" + HexBytes(outcome.output.native()) + "\"";
    line += ", \"result\": \"";
    line += FileResultKey(outcome.result);
    line += "\", \"reason\": ";
    if (outcome.result == FileResult::Converted) {
        line += "null";
    } else {
        AppendString(line, ReasonText(outcome));
    }
    line += ", \"repairs\": [";
    for (std::size_t i = 0; i < repairs.size(); ++i) {
        if (i) line += ", ";
        AppendString(line, repairs[i]);
    }
    line += "], \"losses\": [";
    const std::vector<std::string> losses = RenderLossLines(outcome.renderLoss);
    for (std::size_t i = 0; i < losses.size(); ++i) {
        if (i) line += ", ";
        AppendString(line, losses[i]);
    }
    line += "], \"soundfonts\": [";
    for (std::size_t i = 0; i < outcome.soundFonts.size(); ++i) {
        if (i) line += ", ";
        AppendString(line, outcome.soundFonts[i]);
    }
    line += ']';
    // A song split by instrument names its stems.
    if (!outcome.stems.empty()) {
        line += ", \"stems\": [";
        for (std::size_t i = 0; i < outcome.stems.size(); ++i) {
            if (i) line += ", ";
            AppendString(line, outcome.stems[i].native());
        }
        line += ']';
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", outcome.seconds < 0 ? 0.0 : outcome.seconds);
    line += ", \"seconds\": ";
    line += seconds;
    line += "}";
    return line;
}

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

bool JsonReport::Add(const FileOutcome& outcome, const std::string& source) {
    if (!m_out) return false;
    const std::string line = JsonReportLine(outcome, source) + "\n";
    // Each line goes out whole as soon as it is known: a reader may follow the file.
    m_ok = std::fwrite(line.data(), 1, line.size(), m_out) == line.size() && std::fflush(m_out) == 0 && m_ok;
    return m_ok;
}

bool JsonReport::Close() {
    if (!m_out) return m_ok;
    const bool ok = (m_ownsFile ? std::fclose(m_out) == 0 : std::fflush(m_out) == 0) && m_ok;
    m_out = nullptr;
    return ok;
}

}  // namespace kv
