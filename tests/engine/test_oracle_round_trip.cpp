// Files read and written again, compared through an independent decoder: midicsv turns the
// source and the result into records, and both are reduced to the same comparable view.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine_alert.h"
#include "engine/engine_errors.h"
#include "support/engine_fixture.h"
#include "engine/event_pool.h"
#include "engine/midi_reader.h"
#include "engine/midi_writer.h"
#include "support/midi_builder.h"
#include "support/write_midi.h"

using namespace kv;

extern char** environ;

using namespace midi_builder;

namespace {

// ---- Running the decoder -----------------------------------------------------------------

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

struct ToolResult {
    int status = -1;
    std::string out;
};

// Runs a tool with a fixed argument list and collects its standard output.
ToolResult runTool(std::vector<std::string> args) {
    ToolResult r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, std::size_t(n));
        int st = 0;
        if (::waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    }
    ::close(fds[0]);
    return r;
}

// ---- The decoder's records ---------------------------------------------------------------

struct Record {
    int track;
    std::uint32_t time;
    std::string type;
    std::vector<std::string> fields;
    long num(std::size_t i) const { return std::stol(fields.at(i)); }
};

// A quoted text field: "" is a quote, \\ a backslash, \ooo an octal byte.
std::string unquote(const std::string& f) {
    std::string out;
    for (std::size_t i = 1; i + 1 < f.size(); ++i) {
        if (f[i] == '"' && f[i + 1] == '"') {
            out += '"';
            ++i;
        } else if (f[i] == '\\' && f[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (f[i] == '\\' && i + 3 < f.size()) {
            out += char(std::stoi(f.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += f[i];
        }
    }
    return out;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string cur;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') quoted = !quoted;  // a doubled quote toggles twice
        if (c == ',' && !quoted) {
            fields.push_back(cur);
            cur.clear();
            if (i + 1 < line.size() && line[i + 1] == ' ') ++i;
        } else {
            cur += c;
        }
    }
    fields.push_back(cur);
    return fields;
}

struct CsvFile {
    int format = -1, tracks = -1, division = -1;
    std::vector<Record> records;
};

std::optional<CsvFile> decode(const std::string& path) {
    const ToolResult r = runTool({"midicsv", path});
    if (r.status != 0) return std::nullopt;
    CsvFile f;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> parts = splitFields(line);
        if (parts.size() < 3) return std::nullopt;
        Record rec{std::stoi(parts[0]), std::uint32_t(std::stoul(parts[1])), parts[2],
                   std::vector<std::string>(parts.begin() + 3, parts.end())};
        if (rec.type == "Header") {
            f.format = int(rec.num(0));
            f.tracks = int(rec.num(1));
            f.division = int(rec.num(2));
        }
        f.records.push_back(std::move(rec));
    }
    return f;
}

// ---- The comparable view -----------------------------------------------------------------

// What survives a round trip, with times in ticks of 192 per quarter note.
struct View {
    // tick, status (with channel, and the port above it), data 1, data 2
    std::multiset<std::tuple<std::uint32_t, int, int, int>> channel;
    std::multiset<std::pair<std::uint32_t, std::string>> sysex;
    std::multiset<std::tuple<std::uint32_t, std::string, std::string>> texts;  // meta events: tick, type, fields
    std::vector<std::pair<std::uint32_t, double>> tempos;               // tick, beats per minute
    std::vector<std::tuple<std::uint32_t, int, int>> meters;            // tick, numerator, power of 2
    std::string sequenceName;
    int tracksWithEvents = 0;
    std::set<int> channels;  // (port, channel) pairs that a split gives a track of their own
    bool hasExtras = false;  // meta events or system exclusive that stay with a track
};

// Only the last entry of one time counts, and an entry that repeats the one before it
// changes nothing.
template <class T, class Same>
std::vector<T> collapse(const std::vector<T>& in, Same same) {
    std::vector<T> out;
    for (const T& e : in) {
        if (!out.empty() && std::get<0>(out.back()) == std::get<0>(e)) out.pop_back();
        if (!out.empty() && same(out.back(), e)) continue;
        out.push_back(e);
    }
    return out;
}

// Reduces a decoded file as the reader takes it in: times rescaled (dropping the fraction),
// tempo and meter from every track, every other meta event with its type and bytes (names
// apart: the first name of the first track is the song's), the packets of a split system
// exclusive message joined at the time of the first.
// Where the result places a source tick: the result plays it at the same second, on the
// nearest of its 192 ticks a quarter. Its tempo changes are the source's, each on the tick
// nearest to the second at which the source reaches it.
class ResultClock {
public:
    explicit ResultClock(const CsvFile& f) : m_division(f.division) {
        std::vector<std::pair<std::uint32_t, long double>> tempos;
        for (const Record& r : f.records)
            if (r.type == "Tempo") tempos.emplace_back(r.time, (long double)r.num(0));
        std::stable_sort(tempos.begin(), tempos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [t, micros] : tempos) {
            Segment& last = m_segments.back();
            if (t == last.tick) {
                last.micros = micros;
                continue;
            }
            const long double seconds = last.seconds + (t - last.tick) * last.micros / 1e6L / m_division;
            const std::uint64_t at = last.start + nearest((seconds - last.resultSeconds) * 192e6L / last.micros);
            const long double resultSeconds = last.resultSeconds + (at - last.start) * last.micros / 192e6L;
            m_segments.push_back({t, seconds, micros, at, resultSeconds});
        }
    }
    std::uint32_t operator()(std::uint32_t t) const {
        const auto at = std::upper_bound(m_segments.begin(), m_segments.end(), t,
                                         [](std::uint32_t x, const Segment& s) { return x < s.tick; });
        const Segment& s = *(at - 1);
        const long double seconds = s.seconds + (t - s.tick) * s.micros / 1e6L / m_division;
        return std::uint32_t(s.start + nearest((seconds - s.resultSeconds) * 192e6L / s.micros));
    }

private:
    struct Segment {
        std::uint32_t tick;
        long double seconds;        // the source's clock at the tick
        long double micros;
        std::uint64_t start;        // the result's tick of the change
        long double resultSeconds;  // the result's clock there
    };
    // Never before the segment's own start.
    static std::uint64_t nearest(long double x) { return x <= 0 ? 0 : std::uint64_t(std::floor(x + 0.5L + 1e-9L)); }
    long double m_division;
    std::vector<Segment> m_segments{{0, 0, 500000, 0, 0}};
};

View viewOf(const CsvFile& f) {
    View v;
    const ResultClock tick(f);
    std::vector<std::pair<std::uint32_t, double>> tempos;
    std::vector<std::tuple<std::uint32_t, int, int>> meters;
    std::map<int, bool> stores;  // per track: holds an event the reader keeps
    std::optional<std::pair<std::uint32_t, std::string>> openSysex;
    bool named = false;
    // Records of the decoder that are meta events compared as they are.
    static const std::set<std::string> kMetas = {
        "Text_t",         "Copyright_t", "Instrument_name_t", "Lyric_t",         "Marker_t",
        "Cue_point_t",    "Sequence_number", "SMPTE_offset",    "Key_signature",
        "Sequencer_specific", "Unknown_meta_event"};
    // A port event puts the events after it in its track on its port: each message counts on
    // its (port, channel), and where the port events stand is the result's own choice.
    std::map<int, int> portOf;  // per track
    for (const Record& r : f.records) {
        const std::uint32_t t = tick(r.time);
        const std::string& ty = r.type;
        auto channelEvent = [&](int statusHigh, int d1, int d2) {
            const int port = portOf[r.track];
            v.channel.insert({t, (port << 8) | statusHigh | int(r.num(0)), d1, d2});
            stores[r.track] = true;
            if (statusHigh != 0x80 && !(statusHigh == 0x90 && d2 == 0)) v.channels.insert(port * 16 + int(r.num(0)));
        };
        if (ty == "Note_on_c") channelEvent(0x90, int(r.num(1)), int(r.num(2)));
        else if (ty == "Note_off_c") channelEvent(0x80, int(r.num(1)), int(r.num(2)));
        else if (ty == "Poly_aftertouch_c") channelEvent(0xA0, int(r.num(1)), int(r.num(2)));
        else if (ty == "Control_c") channelEvent(0xB0, int(r.num(1)), int(r.num(2)));
        else if (ty == "Program_c") channelEvent(0xC0, int(r.num(1)), 0);
        else if (ty == "Channel_aftertouch_c") channelEvent(0xD0, int(r.num(1)), 0);
        else if (ty == "Pitch_bend_c") channelEvent(0xE0, int(r.num(1) & 0x7F), int(r.num(1) >> 7));
        else if (ty == "MIDI_port") {
            portOf[r.track] = int(r.num(0));
            if (!(f.format == 1 && r.track == 1)) {
                stores[r.track] = true;
                v.hasExtras = true;
            }
        } else if (ty == "Tempo") tempos.emplace_back(t, 60000000.0 / double(r.num(0)));
        else if (ty == "Time_signature") meters.emplace_back(t, int(r.num(0)), int(r.num(1)));
        else if (ty == "Title_t" && r.track == 1 && !named) {
            v.sequenceName = unquote(r.fields.at(0));
            named = true;
        } else if (kMetas.count(ty)) {
            std::string fields;
            for (const std::string& x : r.fields) fields += (fields.empty() ? "" : ",") + x;
            v.texts.insert({t, ty, fields});
            // The first track of a format 1 file is the conductor track, and so is the place
            // of every SMPTE offset; the rest stays with its track.
            if (ty != "SMPTE_offset" && !(f.format == 1 && r.track == 1)) {
                stores[r.track] = true;
                v.hasExtras = true;
            }
        } else if (ty == "System_exclusive" || ty == "System_exclusive_packet") {
            std::string bytes;
            for (std::size_t i = 1; i < r.fields.size(); ++i) bytes += char(std::stoi(r.fields[i]));
            if (ty == "System_exclusive") openSysex = {t, ""};
            if (!openSysex) continue;
            openSysex->second += bytes;
            if (!bytes.empty() && std::uint8_t(bytes.back()) == 0xF7) {
                v.sysex.insert(*openSysex);
                openSysex.reset();
                stores[r.track] = true;
                v.hasExtras = true;
            }
        }
    }
    if (!named) v.sequenceName = "No sequence name";
    for (const auto& [track, s] : stores) v.tracksWithEvents += s;

    // Tempo and meter of every track count, in time order; before the first of each the song
    // plays at 120 BPM in 4/4.
    const auto byTick = [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); };
    std::stable_sort(tempos.begin(), tempos.end(), byTick);
    std::stable_sort(meters.begin(), meters.end(), byTick);
    tempos.insert(tempos.begin(), {0, 120.0});
    v.tempos = collapse(tempos, [](const auto& a, const auto& b) { return std::abs(a.second - b.second) < 0.006; });
    meters.insert(meters.begin(), {0, 4, 2});
    v.meters = collapse(meters, [](const auto& a, const auto& b) {
        return std::get<1>(a) == std::get<1>(b) && std::get<2>(a) == std::get<2>(b);
    });
    return v;
}

std::string describe(const View& v) {
    std::ostringstream o;
    for (const auto& [t, s, a, b] : v.channel) o << t << ':' << std::hex << s << std::dec << ' ' << a << ' ' << b << "; ";
    return o.str();
}

// Walks the written bytes: every chunk's length must end exactly on its End of Track, every
// event must carry its own status byte, and nothing may follow the last chunk.
std::string structureFault(const Bytes& b, int chunks) {
    auto be32At = [&](std::size_t p) {
        return std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 | std::uint32_t(b[p + 2]) << 8 | b[p + 3];
    };
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" || be32At(4) != 6) return "header";
    std::size_t p = 14;
    for (int c = 0; c < chunks; ++c) {
        if (p + 8 > b.size() || std::string(b.begin() + long(p), b.begin() + long(p) + 4) != "MTrk")
            return "chunk tag " + std::to_string(c);
        const std::size_t end = p + 8 + be32At(p + 4);
        if (end > b.size()) return "chunk length " + std::to_string(c);
        p += 8;
        bool ended = false;
        auto vlq = [&] {
            std::uint32_t v = 0;
            for (int i = 0; i < 4 && p < end; ++i) {
                const std::uint8_t x = b[p++];
                v = v << 7 | (x & 0x7F);
                if (!(x & 0x80)) break;
            }
            return v;
        };
        while (p < end && !ended) {
            vlq();
            if (p >= end) return "event cut off in chunk " + std::to_string(c);
            const std::uint8_t s = b[p++];
            if (s < 0x80) return "running status in chunk " + std::to_string(c);
            if (s == 0xFF) {
                if (p >= end) return "meta cut off";
                const std::uint8_t type = b[p++];
                const std::uint32_t n = vlq();
                p += n;
                ended = type == 0x2F && n == 0;
            } else if (s == 0xF0) {
                p += vlq();
                if (p > end || b[p - 1] != 0xF7) return "system exclusive without F7";
            } else {
                p += (s >= 0xC0 && s <= 0xDF) ? 1 : 2;
            }
        }
        if (!ended || p != end) return "End of Track not at the chunk end " + std::to_string(c);
    }
    return p == b.size() ? "" : "bytes after the last chunk";
}

// ---- Generated songs ---------------------------------------------------------------------

struct SongCase {
    const char* label;
    std::uint16_t format;
    std::uint16_t division;
    int tracks;        // format 1: channel tracks after the conductor track
    int channels;      // channels in use, spread over the tracks
    bool running;      // running status where it applies
    bool extras;       // texts, lyrics and system exclusive messages
    std::uint32_t seed;
    std::uint32_t notes = 0;  // notes per channel; 0: a dozen or two
};

class Generator {
public:
    explicit Generator(const SongCase& c) : m_c(c), m_state(c.seed) {}

    Bytes build() {
        FileBuilder file(m_c.format, m_c.division);
        TrackBuilder first;
        std::vector<Ev> conductor = conductorEvents();
        if (m_c.format == 0) {
            std::vector<Ev> all = conductor;
            for (int ch = 0; ch < m_c.channels; ++ch) addChannel(all, channelNumber(ch));
            if (m_c.extras) addExtras(all);
            emit(first, all);
            return file.track(first).build();
        }
        emit(first, conductor);
        file.track(first);
        std::vector<std::vector<Ev>> tracks(std::size_t(m_c.tracks));
        for (int ch = 0; ch < m_c.channels; ++ch) addChannel(tracks[std::size_t(ch % m_c.tracks)], channelNumber(ch));
        if (m_c.extras) addExtras(tracks.back());
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            std::vector<Ev> evs{{0, {0xFF, 0x03, 0x05, 'T', 'r', 'k', ' ', std::uint8_t('A' + k)}}};
            evs.insert(evs.end(), tracks[k].begin(), tracks[k].end());
            TrackBuilder t;
            emit(t, evs);
            file.track(t);
        }
        return file.build();
    }

private:
    struct Ev {
        std::uint32_t tick;
        Bytes bytes;  // status (or FF / F0 / F7) first
    };

    std::uint32_t rnd(std::uint32_t range) {
        m_state = m_state * 1664525u + 1013904223u;
        return (m_state >> 8) % range;
    }
    // Channel 10 (nibble 9) is among them whenever enough channels are used.
    static int channelNumber(int i) { return i == 3 ? 9 : (i == 9 ? 3 : i); }
    std::uint32_t songTicks() const { return std::uint32_t(m_c.division) * std::max<std::uint32_t>(24, m_c.notes / 4); }

    std::vector<Ev> conductorEvents() {
        std::vector<Ev> evs;
        evs.push_back({0, concat({{0xFF, 0x03, 0x0B}, bytesOf("Oracle song")})});
        const std::uint32_t tempos[] = {500000, 600000, 428571, 750000, 400000};
        const std::uint32_t firstAt = rnd(2) ? 0 : m_c.division / 2;
        std::uint32_t t = firstAt;
        for (int i = 0, n = 1 + int(rnd(4)); i < n; ++i) {
            const std::uint32_t u = tempos[(m_c.seed + std::uint32_t(i)) % 5];
            evs.push_back({t, {0xFF, 0x51, 0x03, std::uint8_t(u >> 16), std::uint8_t(u >> 8), std::uint8_t(u)}});
            t += songTicks() / 8 + rnd(songTicks() / 8);
        }
        const std::uint8_t meters[][2] = {{4, 2}, {3, 2}, {6, 3}, {5, 2}, {7, 3}, {2, 1}};
        t = 0;
        for (int i = 0, n = 1 + int(rnd(3)); i < n; ++i) {
            const auto& m = meters[(m_c.seed + std::uint32_t(i) * 2) % 6];
            evs.push_back({t, {0xFF, 0x58, 0x04, m[0], m[1], 24, 8}});
            t += songTicks() / 6 + rnd(songTicks() / 6);
        }
        return evs;
    }

    // The generator keeps apart what the import repair would treat as one message sent
    // twice: two messages of one kind, channel and first data byte at one rescaled tick.
    bool claim(std::uint32_t tick, int status, int d1) {
        const std::uint32_t at = std::uint32_t(std::uint64_t(tick) * 192 / m_c.division);
        return m_claimed.insert({at, status, d1}).second;
    }
    // Per channel and key: the tick at which its last note ends (-1: none yet).
    std::array<std::array<std::int64_t, 128>, 16> m_soundsUntil = [] {
        std::array<std::array<std::int64_t, 128>, 16> a{};
        for (auto& row : a) row.fill(-1);
        return a;
    }();

    void addChannel(std::vector<Ev>& evs, int ch) {
        const auto st = [ch](int high) { return std::uint8_t(high | ch); };
        std::uint32_t t = rnd(m_c.division);
        for (int i = 0; i < 3; ++i) {
            const auto program = std::uint8_t(rnd(128));
            if (claim(t, st(0xC0), program)) evs.push_back({t, {st(0xC0), program}});
            t += rnd(songTicks() / 3);
        }
        const std::uint32_t notes = m_c.notes ? m_c.notes : 12 + rnd(12);
        std::uint32_t at = rnd(m_c.division / 2 + 1);
        for (std::uint32_t i = 0; i < notes; ++i) {
            // Overlapping notes: chords, and often key 60. A key is not struck again while it
            // sounds (the repair ends such a note at the re-strike: RepairChangesOnlyWhatItShould).
            auto key = std::uint8_t(i % 5 == 4 ? 60 : 40 + rnd(40));
            for (int tries = 0; tries < 40 && m_soundsUntil[std::size_t(ch)][key] >= std::int64_t(at); ++tries)
                key = std::uint8_t(40 + (key - 40 + 1) % 40);
            const std::uint32_t length = rnd(m_c.division * 2);
            if (m_soundsUntil[std::size_t(ch)][key] < std::int64_t(at) && claim(at, st(0x90), key)) {
                m_soundsUntil[std::size_t(ch)][key] = std::int64_t(at + length);
                evs.push_back({at, {st(0x90), key, std::uint8_t(1 + rnd(127))}});
                if (rnd(2))
                    evs.push_back({at + length, {st(0x80), key, std::uint8_t(rnd(128))}});
                else
                    evs.push_back({at + length, {st(0x90), key, 0}});
            }
            at += rnd(m_c.division / 2 + 1);
        }
        for (int i = 0; i < 6; ++i) {
            const std::uint32_t when = rnd(songTicks());
            switch (rnd(4)) {
            case 0:
                evs.push_back({when, {st(0xB0), std::uint8_t(rnd(120)), std::uint8_t(rnd(128))}});
                break;
            case 1: {
                const auto lsb = std::uint8_t(rnd(128));
                if (claim(when, st(0xE0), lsb)) evs.push_back({when, {st(0xE0), lsb, std::uint8_t(rnd(128))}});
                break;
            }
            case 2: {
                const auto value = std::uint8_t(rnd(128));
                if (claim(when, st(0xD0), value)) evs.push_back({when, {st(0xD0), value}});
                break;
            }
            default: {
                const auto key = std::uint8_t(rnd(128));
                if (claim(when, st(0xA0), key)) evs.push_back({when, {st(0xA0), key, std::uint8_t(rnd(128))}});
            }
            }
        }
    }

    void addExtras(std::vector<Ev>& evs) {
        const std::uint8_t types[] = {0x01, 0x05, 0x06, 0x07, 0x02, 0x05};
        for (int i = 0; i < 6; ++i) {
            std::string words = "Words " + std::to_string(i) + (i == 2 ? " caf\xE9" : "");
            if (i == 4) words += std::string(230, 'x');  // longer than a stored text
            Bytes e{0xFF, types[i]};
            append(e, varLen(std::uint32_t(words.size())));
            append(e, bytesOf(words));
            evs.push_back({rnd(songTicks()), e});
        }
        evs.push_back({rnd(songTicks()), {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}});
        Bytes big{0xF0};
        Bytes payload;
        for (int i = 0; i < 300; ++i) payload.push_back(std::uint8_t(i % 128));
        payload.push_back(0xF7);
        append(big, varLen(std::uint32_t(payload.size())));
        append(big, payload);
        evs.push_back({rnd(songTicks()), big});
        // A message split over two packets; the second follows right away.
        const std::uint32_t when = rnd(songTicks());
        evs.push_back({when, {0xF0, 0x03, 0x43, 0x10, 0x4C}});
        evs.push_back({when, {0xF7, 0x03, 0x00, 0x7F, 0xF7}});
    }

    void emit(TrackBuilder& t, std::vector<Ev> evs) {
        std::stable_sort(evs.begin(), evs.end(), [](const Ev& a, const Ev& b) { return a.tick < b.tick; });
        std::uint32_t last = 0;
        std::uint8_t running = 0;
        for (const Ev& e : evs) {
            const std::uint8_t s = e.bytes[0];
            if (m_c.running && s < 0xF0 && s == running)
                t.event(e.tick - last, Bytes(e.bytes.begin() + 1, e.bytes.end()));
            else
                t.event(e.tick - last, e.bytes);
            // Meta and system exclusive events end running status for strict decoders.
            running = s < 0xF0 ? s : 0;
            last = e.tick;
        }
        t.endOfTrack(0);
    }

    SongCase m_c;
    std::uint32_t m_state;
    std::set<std::tuple<std::uint32_t, int, int>> m_claimed;
};

// ---- Fixture -----------------------------------------------------------------------------

class OracleRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        if (!onPath("midicsv") || !onPath("csvmidi"))
            GTEST_SKIP() << "midicsv and csvmidi (Debian package midicsv) are not installed; "
                            "the independent decoder is not available";
    }

    bool writeSong(const std::string& path, bool format0) {
        return test_write::writeMidiFile(*engine, path, format0 ? MidiLayout::Format0 : MidiLayout::Format1);
    }

    std::string save(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return path;
    }

    // Reads src and writes it in the given format; the decoded result, or nothing.
    std::optional<CsvFile> roundTrip(const std::string& src, bool format0, Bytes* written = nullptr) {
        if (!engine->readMidiFile(FileRef{src})) {
            ADD_FAILURE() << "read failed: " << src;
            return std::nullopt;
        }
        const std::string out = src + (format0 ? ".f0.mid" : ".f1.mid");
        if (!writeSong(out, format0)) {
            ADD_FAILURE() << "write failed: " << src;
            return std::nullopt;
        }
        if (written) *written = readFileBytes(out);
        std::optional<CsvFile> r = decode(out);
        if (!r) ADD_FAILURE() << "midicsv could not decode " << out;
        return r;
    }

    // The result must hold what the source held, in the layout asked for.
    void expectSameMusic(const CsvFile& source, const std::string& src, const std::string& label) {
        const View expected = viewOf(source);
        for (const bool format0 : {true, false}) {
            SCOPED_TRACE(label + (format0 ? " as format 0" : " as format 1"));
            Bytes bytes;
            const std::optional<CsvFile> out = roundTrip(src, format0, &bytes);
            if (!out) continue;
            int chunks = 1;
            if (!format0) {
                chunks = expected.tracksWithEvents;
                if (chunks == 1) chunks = int(expected.channels.size()) + (expected.hasExtras ? 1 : 0);
                if (chunks > 1) ++chunks;  // the conductor track
            }
            EXPECT_EQ(out->format, chunks == 1 ? 0 : 1);
            EXPECT_EQ(out->tracks, chunks);
            EXPECT_EQ(out->division, 192);
            EXPECT_EQ(structureFault(bytes, chunks), "");

            const View got = viewOf(*out);
            EXPECT_EQ(got.channel, expected.channel) << "got " << describe(got) << "\nexpected " << describe(expected);
            EXPECT_EQ(got.sysex, expected.sysex);
            EXPECT_EQ(got.texts, expected.texts);
            EXPECT_EQ(got.meters, expected.meters);
            EXPECT_EQ(got.sequenceName, expected.sequenceName);
            ASSERT_EQ(got.tempos.size(), expected.tempos.size());
            for (std::size_t i = 0; i < got.tempos.size(); ++i) {
                EXPECT_EQ(got.tempos[i].first, expected.tempos[i].first) << "tempo " << i;
                // Tempos are kept in hundredths of a beat per minute.
                EXPECT_NEAR(got.tempos[i].second, expected.tempos[i].second, 0.006) << "tempo " << i;
            }
        }
    }

    TempDir dir;
    TestEngine engine;
    std::vector<std::string>& alerts = engine.alerts;
};

TEST_F(OracleRoundTrip, GeneratedSongsKeepTheirMusic) {
    const SongCase cases[] = {
        {"f0-96", 0, 96, 1, 4, true, true, 11},     {"f0-192", 0, 192, 1, 3, false, false, 12},
        {"f0-480", 0, 480, 1, 6, true, true, 13},   {"f0-960", 0, 960, 1, 2, true, false, 14},
        {"f0-100", 0, 100, 1, 5, false, true, 15},  {"f0-1ch", 0, 120, 1, 1, true, false, 16},
        {"f1-96", 1, 96, 3, 5, true, true, 21},     {"f1-192", 1, 192, 2, 2, false, true, 22},
        {"f1-480", 1, 480, 4, 8, true, false, 23},  {"f1-960", 1, 960, 2, 4, false, true, 24},
        {"f1-100", 1, 100, 3, 3, true, true, 25},   {"f1-one", 1, 384, 1, 4, true, true, 26},
        {"f1-odd", 1, 7, 2, 3, true, false, 27},    {"f0-16ch", 0, 240, 1, 16, true, true, 28},
        // Tracks over many pool blocks, with tempo and meter changes among their events.
        {"f0-long", 0, 480, 1, 8, true, true, 29, 1500}, {"f1-long", 1, 96, 3, 6, false, true, 30, 1200},
    };
    for (const SongCase& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes bytes = Generator(c).build();
        const std::string src = save(std::string(c.label) + ".mid", bytes);
        const std::optional<CsvFile> source = decode(src);
        ASSERT_TRUE(source) << "midicsv could not decode the source";
        ASSERT_GT(viewOf(*source).channel.size(), 0u);
        expectSameMusic(*source, src, c.label);
    }
    EXPECT_TRUE(alerts.empty());
}

// A file made by the decoder's own encoder from records written by hand (with running
// status, as that encoder writes by default).
TEST_F(OracleRoundTrip, FilesOfTheOtherEncoderAreRead) {
    const std::string csv =
        "0, 0, Header, 1, 3, 100\n"
        "1, 0, Start_track\n"
        "1, 0, Title_t, \"Hand, \"\"made\"\"\"\n"
        "1, 0, Sequence_number, 7\n"
        "1, 0, Copyright_t, \"kept\"\n"
        "1, 0, SMPTE_offset, 96, 0, 3, 0, 0\n"
        "1, 0, Key_signature, -3, \"minor\"\n"
        "1, 0, Time_signature, 3, 2, 24, 8\n"
        "1, 0, Tempo, 500000\n"
        "1, 150, Tempo, 750000\n"
        "1, 300, Time_signature, 6, 3, 24, 8\n"
        "1, 300, End_track\n"
        "2, 0, Start_track\n"
        "2, 0, Title_t, \"Piano\"\n"
        "2, 0, MIDI_port, 1\n"
        "2, 0, Sequencer_specific, 3, 0, 0, 65\n"
        "2, 0, Unknown_meta_event, 96, 2, 1, 2\n"
        "2, 0, Program_c, 0, 0\n"
        "2, 0, Note_on_c, 0, 60, 90\n"
        "2, 0, Note_on_c, 0, 64, 90\n"
        "2, 33, Note_on_c, 0, 60, 0\n"
        "2, 50, Note_on_c, 0, 64, 0\n"
        "2, 50, Pitch_bend_c, 0, 8192\n"
        "2, 67, Pitch_bend_c, 0, 9000\n"
        "2, 100, Lyric_t, \"la \\\\ ok\"\n"
        "2, 101, Control_c, 0, 7, 100\n"
        "2, 101, Control_c, 0, 10, 64\n"
        "2, 101, End_track\n"
        "3, 0, Start_track\n"
        "3, 10, System_exclusive, 6, 126, 127, 9, 1, 0, 247\n"
        "3, 20, Marker_t, \"Verse\"\n"
        "3, 20, Note_on_c, 9, 36, 100\n"
        "3, 21, Note_off_c, 9, 36, 0\n"
        "3, 40, Channel_aftertouch_c, 9, 20\n"
        "3, 41, Poly_aftertouch_c, 9, 36, 5\n"
        "3, 41, End_track\n"
        "0, 0, End_of_file\n";
    const std::string csvPath = dir.file("hand.csv");
    std::ofstream(csvPath) << csv;
    const std::string mid = dir.file("hand.mid");
    ASSERT_EQ(runTool({"csvmidi", csvPath, mid}).status, 0);
    const std::optional<CsvFile> source = decode(mid);
    ASSERT_TRUE(source);
    const View v = viewOf(*source);
    EXPECT_EQ(v.sequenceName, "Hand, \"made\"");
    // The port event is not a text of its own: the piano's messages are on port 1.
    EXPECT_EQ(v.texts.size(), 8u);
    EXPECT_EQ(v.channel.count({0, (1 << 8) | 0xC0, 0, 0}), 1u);
    expectSameMusic(*source, mid, "hand made");
    EXPECT_TRUE(alerts.empty());
}

// Where the result differs from its source on purpose: the import repair closes hanging
// notes, drops note-offs that end nothing and messages sent twice at one instant.
TEST_F(OracleRoundTrip, RepairChangesOnlyWhatItShould) {
    using Ch = std::tuple<std::uint32_t, int, int, int>;
    struct RepairCase {
        const char* what;
        TrackBuilder track;
        std::vector<Ch> added, removed;
    };
    std::vector<RepairCase> cases;
    {
        // A note that never ends: closed when the channel's next note starts (within a bar).
        TrackBuilder t;
        t.noteOn(0, 0, 60).noteOn(100, 0, 62).noteOff(50, 0, 62).endOfTrack();
        cases.push_back({"hanging note", t, {{100, 0x80, 60, 64}}, {}});
    }
    {
        // With no later note on its channel it ends a bar later.
        TrackBuilder t;
        t.noteOn(0, 1, 40).noteOff(10, 1, 40).noteOn(10, 1, 41).endOfTrack();
        cases.push_back({"last note hangs", t, {{20 + 768, 0x81, 41, 64}}, {}});
    }
    {
        TrackBuilder t;
        t.noteOff(0, 0, 50).noteOn(10, 0, 50).noteOff(10, 0, 50).noteOff(5, 0, 50).endOfTrack();
        cases.push_back({"orphan note-offs", t, {}, {{0, 0x80, 50, 64}, {25, 0x80, 50, 64}}});
    }
    {
        TrackBuilder t;
        t.program(0, 2, 5).program(0, 2, 5).program(0, 2, 6).noteOn(0, 2, 70).noteOff(10, 2, 70).endOfTrack();
        cases.push_back({"program sent twice", t, {}, {{0, 0xC2, 5, 0}}});
    }
    {
        // The earlier of two equal note-ons goes, and with it the note-off that closes it.
        TrackBuilder t;
        t.noteOn(0, 3, 55, 80).noteOn(0, 3, 55, 90).noteOff(10, 3, 55).noteOff(10, 3, 55, 1).endOfTrack();
        cases.push_back({"note sent twice", t, {}, {{0, 0x93, 55, 80}, {20, 0x83, 55, 1}}});
    }
    {
        // A key struck again while it sounds: the first note ends at the re-strike, the second
        // takes the note-off, and the note-off left over ends nothing.
        TrackBuilder t;
        t.noteOn(0, 5, 60).noteOn(100, 5, 60).noteOff(50, 5, 60).noteOff(50, 5, 60, 1).endOfTrack();
        cases.push_back({"re-struck note", t, {{100, 0x85, 60, 64}}, {{200, 0x85, 60, 1}}});
    }
    {
        TrackBuilder t;
        t.control(0, 4, 7, 90).control(0, 4, 7, 91).noteOn(0, 4, 30).noteOff(1, 4, 30).endOfTrack();
        cases.push_back({"controllers are kept", t, {}, {}});
    }
    for (RepairCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string src = save(std::string(c.what) + ".mid", FileBuilder(0, 192).track(c.track).build());
        const std::optional<CsvFile> source = decode(src);
        ASSERT_TRUE(source);
        View expected = viewOf(*source);
        for (const Ch& e : c.removed) {
            const auto at = expected.channel.find(e);
            ASSERT_NE(at, expected.channel.end()) << "the case removes an event it does not hold";
            expected.channel.erase(at);
        }
        for (const Ch& e : c.added) expected.channel.insert(e);
        for (const bool format0 : {true, false}) {
            const std::optional<CsvFile> out = roundTrip(src, format0);
            ASSERT_TRUE(out);
            EXPECT_EQ(viewOf(*out).channel, expected.channel)
                << (format0 ? "format 0: " : "format 1: ") << describe(viewOf(*out)) << "\nexpected "
                << describe(expected);
        }
    }
}

}  // namespace
