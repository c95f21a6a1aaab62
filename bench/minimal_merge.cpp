// The least a MIDI-to-MIDI conversion must do, for comparing the engine's whole-process time
// with: read a Standard MIDI File, merge its tracks by time into one (format 0) or split its
// events by channel (format 1), and write the result. No repair, no checks beyond framing.
//   minimal_merge 0|1 IN OUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <queue>
#include <string>
#include <vector>

namespace {

// A slice of the input file, not a copy, so the file's buffer must outlive it. For a channel
// message the slice holds the data bytes alone; for 0xFF, 0xF0 and 0xF7 it starts at the status
// byte itself.
struct Event {
    std::uint64_t tick;
    std::uint32_t at;    // first byte of the event (after its delta) in the file
    std::uint32_t size;  // its bytes
    std::uint8_t status;
};

// Seven bits a byte, highest group first, the top bit set while more follow: 0x81 0x48 gives (1 <<
// 7) | 0x48 = 200. Leaves i behind the last byte read and stops after four bytes or at end.
std::uint32_t varLen(const std::uint8_t* p, std::size_t& i, std::size_t end) {
    std::uint32_t v = 0;
    for (int n = 0; n < 4 && i < end; ++n) {
        const std::uint8_t b = p[i++];
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return v;
}

// Parses one chunk body; running status is made explicit in `status`.
void parseTrack(const std::uint8_t* p, std::size_t begin, std::size_t end, std::vector<Event>& out) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    for (std::size_t i = begin; i < end;) {
        tick += varLen(p, i, end);
        if (i >= end) break;
        const std::size_t at = i;
        std::uint8_t st = p[i];
        if (st == 0xFF) {
            const std::uint8_t type = p[i + 1];
            i += 2;
            const std::uint32_t len = varLen(p, i, end);
            i += len;
            // End of track is not stored, because writeTrack puts its own after the last event.
            if (type == 0x2F) break;
            out.push_back({tick, std::uint32_t(at), std::uint32_t(i - at), st});
            continue;
        }
        if (st == 0xF0 || st == 0xF7) {
            ++i;
            const std::uint32_t len = varLen(p, i, end);
            i += len;
            out.push_back({tick, std::uint32_t(at), std::uint32_t(i - at), st});
            continue;
        }
        // A clear top bit means the status was left out and this is already the first data byte,
        // so i stays. After 90 3C 40, the bytes 3E 40 behind the next delta are another 0x90
        // message.
        if (st & 0x80) {
            running = st;
            ++i;
        } else {
            st = running;
        }
        // Program change (0xCn) and channel pressure (0xDn) have one data byte, the other channel
        // messages two.
        const std::uint32_t data = (st >= 0xC0 && st <= 0xDF) ? 1 : 2;
        out.push_back({tick, std::uint32_t(i), data, st});
        i += data;
    }
}

// Collects the groups lowest first, then writes them backwards: 200 puts 0x48, 0x81 in b and 0x81,
// 0x48 in out. Ten groups of seven bits hold any 64-bit value.
void putVarLen(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t b[10];
    int n = 0;
    b[n++] = std::uint8_t(v & 0x7F);
    while ((v >>= 7) > 0) b[n++] = std::uint8_t(0x80 | (v & 0x7F));
    while (n > 0) out.push_back(b[--n]);
}

void writeTrack(std::vector<std::uint8_t>& file, const std::uint8_t* p, const std::vector<Event>& evs) {
    std::vector<std::uint8_t> body;
    body.reserve(evs.size() * 4 + 4);
    std::uint64_t last = 0;
    for (const Event& e : evs) {
        // The input's deltas cannot be reused: merging or splitting changes which event comes
        // before.
        putVarLen(body, e.tick - last);
        last = e.tick;
        // A channel message's slice lacks its status, so it is written in full here; the slices of
        // other events bring theirs along.
        if (e.status < 0xF0) body.push_back(e.status);
        body.insert(body.end(), p + e.at, p + e.at + e.size);
    }
    const std::uint8_t eot[4] = {0, 0xFF, 0x2F, 0};
    body.insert(body.end(), eot, eot + 4);
    const std::uint32_t n = std::uint32_t(body.size());
    const std::uint8_t head[8] = {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                  std::uint8_t(n)};
    file.insert(file.end(), head, head + 8);
    file.insert(file.end(), body.begin(), body.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: minimal_merge 0|1 IN OUT\n");
        return 2;
    }
    const bool format0 = argv[1][0] == '0';
    std::vector<std::uint8_t> data;
    // A file that cannot be opened leaves data empty, and the size test below then returns 1.
    if (std::FILE* in = std::fopen(argv[2], "rb")) {
        std::uint8_t piece[1 << 16];
        for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, in)) > 0;) data.insert(data.end(), piece, piece + n);
        std::fclose(in);
    }
    if (data.size() < 14 || std::memcmp(data.data(), "MThd", 4) != 0) return 1;
    const std::uint8_t* p = data.data();
    const std::uint16_t division = std::uint16_t((p[12] << 8) | p[13]);
    std::vector<std::vector<Event>> tracks;
    for (std::size_t i = 14; i + 8 <= data.size();) {
        const std::uint32_t len = (std::uint32_t(p[i + 4]) << 24) | (std::uint32_t(p[i + 5]) << 16) |
                                  (std::uint32_t(p[i + 6]) << 8) | p[i + 7];
        // A chunk that claims more bytes than the file has is cut at the file's end, which also
        // ends the loop.
        const std::size_t end = std::min<std::size_t>(data.size(), i + 8 + len);
        parseTrack(p, i + 8, end, tracks.emplace_back());
        i = end;
    }

    std::vector<std::vector<Event>> result;
    if (format0) {
        // k-way merge by time, the earlier track first at equal times.
        std::vector<Event>& merged = result.emplace_back();
        std::size_t total = 0;
        for (const auto& t : tracks) total += t.size();
        merged.reserve(total);
        using Key = std::pair<std::uint64_t, std::uint32_t>;
        // Holds at most one key per track, that of its next unmerged event. std::greater puts the
        // smallest on top, and pairs compare tick before track: (96, 0) comes out before (96, 2),
        // and both before (120, 0).
        std::priority_queue<Key, std::vector<Key>, std::greater<>> heap;
        std::vector<std::size_t> next(tracks.size(), 0);
        for (std::uint32_t k = 0; k < tracks.size(); ++k)
            if (!tracks[k].empty()) heap.push({tracks[k][0].tick, k});
        while (!heap.empty()) {
            const std::uint32_t k = heap.top().second;
            heap.pop();
            merged.push_back(tracks[k][next[k]++]);
            if (next[k] < tracks[k].size()) heap.push({tracks[k][next[k]].tick, k});
        }
    } else {
        // One pass: every channel message to its channel's track, the rest to the first.
        result.resize(17);
        for (const auto& t : tracks)
            for (const Event& e : t) result[e.status < 0xF0 ? 1 + (e.status & 0x0F) : 0].push_back(e);
        // Channels without events get no track; this has to happen before count is taken for the
        // header.
        std::erase_if(result, [](const std::vector<Event>& t) { return t.empty(); });
    }

    std::vector<std::uint8_t> file;
    file.reserve(data.size() + 64);
    const std::uint16_t count = std::uint16_t(result.size());
    const std::uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, std::uint8_t(format0 ? 0 : 1),
                                     std::uint8_t(count >> 8), std::uint8_t(count), std::uint8_t(division >> 8),
                                     std::uint8_t(division)};
    file.insert(file.end(), header, header + 14);
    for (const auto& t : result) writeTrack(file, p, t);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out) return 1;
    const bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // a failed last flush counts as an error.
    return std::fclose(out) == 0 && ok ? 0 : 1;
}
