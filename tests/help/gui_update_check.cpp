// The update check against small HTTP servers on 127.0.0.1, with the real
// message boxes answered through the toolkit's modal dialog hook.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/timer.h>

#include "build_info.h"
#include "help/help_documents.h"
#include "help/update_check.h"
#include "ui/dialog_answers.h"

using namespace kv;

namespace {

// A one-purpose HTTP server: records each request and answers as told.
class TinyServer {
public:
    enum class Mode {
        Reply,          // send the reply, then close
        Silent,         // accept, read, never answer
        ReplyAndStall,  // send the reply, then keep the connection open without a word more
        Endless,        // send the reply, then body bytes until the client goes away
    };

    // Binds to port 0, so the kernel picks a free port and getsockname reads it back into addr.
    // The thread starts last, once the socket listens, so a test may connect as soon as the
    // constructor returns. After a failure there is no thread and port_ stays 0.
    TinyServer(Mode mode, std::string reply) : mode_(mode), reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(stop_) != 0) {
            ADD_FAILURE() << "test server could not start";
            return;
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TinyServer() {
        // The stop byte is never read, so the pipe stays readable and every later poll in the
        // thread sees it, whichever loop it is in. The join must come before the closes, or the
        // thread would poll descriptors that are already closed.
        if (thread_.joinable()) {
            const char b = 1;
            (void)!::write(stop_[1], &b, 1);
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Atomic, because the server thread counts while the test thread reads.
    int Connections() const { return connections_; }
    // Returns a copy made under the lock, since the server thread may still be appending.
    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Waits for an event on fd, the stop byte or the timeout, and reports only the stop. False
    // therefore covers both "fd is ready" and "time ran out", and callers that read find out which
    // with a non-blocking recv.
    bool Stopped(int fd, short events, int timeoutMs) const {
        pollfd fds[2] = {{stop_[0], POLLIN, 0}, {fd, events, 0}};
        ::poll(fds, 2, timeoutMs);
        return fds[0].revents != 0;
    }

    void Run() {
        for (;;) {
            // Waits without limit on both descriptors, so an idle server still wakes for the stop
            // byte.
            pollfd fds[2] = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[0].revents) return;
            const int conn = ::accept(listener_, nullptr, nullptr);
            if (conn < 0) continue;
            // Counted before serving, so a connection that never gets an answer counts too.
            ++connections_;
            const bool stop = Serve(conn);
            ::close(conn);
            if (stop) return;
        }
    }

    // True when the server was told to stop while serving.
    bool Serve(int conn) {
        std::string request;
        char buf[4096];
        // Reads up to the blank line that ends the request headers, or to 64 KiB. If five seconds
        // pass without data, the recv below returns -1 and the loop ends. What has arrived by then
        // is recorded and served like a whole request.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            if (Stopped(conn, POLLIN, 5000)) return true;
            const ssize_t n = ::recv(conn, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // The request is already recorded here, so a test can inspect it even when no answer is
        // sent.
        if (mode_ == Mode::Silent) return WaitForClose(conn);
        if (!SendAll(conn, reply_)) return false;
        if (mode_ == Mode::ReplyAndStall) return WaitForClose(conn);
        if (mode_ == Mode::Endless) {
            const std::string chunk(4096, '9');
            // Runs until the client closes, which makes send fail, or until the stop byte.
            // MSG_NOSIGNAL turns the broken connection into an error return; without it SIGPIPE
            // would end the whole test program.
            while (!Stopped(conn, POLLOUT, 5000))
                if (::send(conn, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return false;
            return true;
        }
        return false;
    }

    // Holds the connection open without sending. Bytes from the client are thrown away, and only a
    // recv of 0, the client's orderly close, ends the wait with false. The stop byte ends it with
    // true, which also ends Run.
    bool WaitForClose(int conn) {
        char buf[256];
        for (;;) {
            if (Stopped(conn, POLLIN, -1)) return true;
            if (::recv(conn, buf, sizeof buf, MSG_DONTWAIT) == 0) return false;
        }
    }

    // send may take only part of the data, so the loop goes on from the first unsent byte. An
    // empty reply sends nothing and counts as success.
    static bool SendAll(int conn, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(conn, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    Mode mode_;
    std::string reply_;
    // -1 marks a descriptor that was never opened; the destructor skips those.
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    // Mutable so that the const Requests() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Content-Length is taken from the body, so the client can tell the end of the answer without
// waiting for the close.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// A port on which nobody listens.
int ClosedPort() {
    // Binding to port 0 reserves a free port just long enough to learn its number. listen is never
    // called and the socket is closed, so a connection to that port is refused at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

const std::string kNoUpdates = "No new updates available at this time.";
// The tests also use this text to tell the Yes/No question from the plain OK notes.
const std::string kNewer = "New version available. Go to download page?";

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The servers are on 127.0.0.1; a proxy from the environment must not step in.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
        SetLauncherForTesting([](const std::string&) { return true; },
                              [this](const std::string& url) {
                                  opened_.push_back(url);
                                  return true;
                              });
    }
    void TearDown() override { SetLauncherForTesting({}, {}); }

    // Runs the check and returns the message boxes it showed, answering each with `answer`.
    std::vector<ShownDialog> Run(const UpdateCheckConfig& config, int answer = wxID_OK, int expectedBoxes = 1) {
        // The answers are queued before the check starts, because each box is modal and is
        // answered while CheckForUpdates is still running. With expectedBoxes at 0 nothing is
        // queued, and the caller checks that the returned list is empty.
        DialogAnswers answers;
        for (int i = 0; i < expectedBoxes; ++i) answers.Expect(answer);
        CheckForUpdates(config);
        return answers.shown();
    }

    // The default version 2.0.9 weighs 209, so a reply of 1.0.0 (100) is older and 2.1.0 (210) is
    // newer. downloadPage keeps its own default unless a test sets it.
    static UpdateCheckConfig Config(const std::string& host, const std::string& version = "2.0.9") {
        UpdateCheckConfig c;
        c.host = host;
        c.appVersion = version;
        return c;
    }

    // Addresses passed to the launcher, in order. They pile up within one test, so a test with
    // several parts clears the list between them.
    std::vector<std::string> opened_;
};

// The digits at positions 0, 2 and 4 weigh 100, 10 and 1. By the same sum the error page's "<html"
// gives 12*100 + 68*10 + 60 = 1940, which is why it counts as newer than 209.
TEST_F(UpdateCheck, ComparesTheFirstFiveCharactersAsAVersion) {
    struct Case {
        const char* what;
        std::string reply;
        std::string appVersion;
        std::string shown;  // empty: nothing shown
    };
    // 100005 bytes, of which only the leading 2.1.0 matters: cutting the rest away must not change
    // the result.
    const std::string big = "2.1.0" + std::string(100000, 'x');
    const Case cases[] = {
        {"newer", Ok("2.1.0\n"), "2.0.9", kNewer},
        {"same", Ok("2.0.9"), "2.0.9", kNoUpdates},
        {"older", Ok("1.9.9"), "2.0.0", kNoUpdates},
        {"2.10.1 reads as 208, not newer than 2.0.8", Ok("2.10.1"), "2.0.8", kNoUpdates},
        {"2.10.1 reads as 208, newer than 2.0.7", Ok("2.10.1"), "2.0.7", kNewer},
        {"separators are not looked at", Ok("2-1-0"), "2.0.9", kNewer},
        {"error page is read as a version", "HTTP/1.1 404 Not Found\r\nContent-Length: 22\r\n\r\n<html>Not Found</html>",
         "2.0.9", kNewer},
        {"short answer", Ok("3"), "2.0.9", kNoUpdates},
        {"empty answer is silent", Ok(""), "2.0.9", ""},
        {"body over the kept size", Ok(big), "2.0.9", kNewer},
        {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n2.1.0\r\n0\r\n\r\n", "2.0.9",
         kNewer},
        {"this build's version", Ok(KV_VERSION_STRING), KV_VERSION_STRING, kNoUpdates},
        {"long own version compares as text: differs", Ok("1.0.2"), "1.0.2-rc.10", kNewer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh server for each case, so the connection count below belongs to that case alone.
        TinyServer server(TinyServer::Mode::Reply, c.reply);
        // The question is answered with No, so no page may open in any case.
        const bool question = c.shown == kNewer;
        const auto shown = Run(Config(server.Host(), c.appVersion), question ? wxID_NO : wxID_OK, c.shown.empty() ? 0 : 1);
        if (c.shown.empty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].message, c.shown);
            // The mask leaves only the button bits, so icon flags in the style do not matter.
            EXPECT_EQ(shown[0].style & (wxYES_NO | wxOK), question ? wxYES_NO : wxOK);
        }
        EXPECT_EQ(server.Connections(), 1);
        EXPECT_TRUE(opened_.empty());
    }
}

// Compares the whole request byte for byte: one more header, such as User-Agent or Accept, would
// fail it.
TEST_F(UpdateCheck, SendsOnePlainGetForTheVersionFile) {
    TinyServer server(TinyServer::Mode::Reply, Ok("1.0.0"));
    Run(Config(server.Host()));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "GET /download/versioninfo/kvo_any.txt HTTP/1.1\r\nHost: " + server.Host() + "\r\n\r\n");
}

TEST_F(UpdateCheck, RedirectsAreNotFollowed) {
    // The two bodies tell the outcomes apart. The redirect's own 1.0.0 weighs 100 and gives "no
    // updates", while following it would fetch 9.9.9 (999) and raise the question.
    TinyServer elsewhere(TinyServer::Mode::Reply, Ok("9.9.9"));
    TinyServer server(TinyServer::Mode::Reply, "HTTP/1.1 302 Found\r\nLocation: http://" + elsewhere.Host() +
                                                    "/download/versioninfo/kvo_any.txt\r\nContent-Length: 5\r\n\r\n1.0.0");
    const auto shown = Run(Config(server.Host()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, kNoUpdates);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(elsewhere.Connections(), 0);
}

TEST_F(UpdateCheck, YesOpensTheDownloadPageAndNoDoesNot) {
    {
        TinyServer server(TinyServer::Mode::Reply, Ok("9.9.9"));
        const auto shown = Run(Config(server.Host()), wxID_NO);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, kNewer);
        EXPECT_EQ(shown[0].style & wxYES_NO, wxYES_NO);
        EXPECT_TRUE(opened_.empty());
    }
    {
        TinyServer server(TinyServer::Mode::Reply, Ok("9.9.9"));
        Run(Config(server.Host()), wxID_YES);
        // With no page configured, the address is built from the host setting, port included.
        EXPECT_EQ(opened_, std::vector<std::string>{"http://" + server.Host() + "/download.htm"});
    }
    opened_.clear();
    {
        TinyServer server(TinyServer::Mode::Reply, Ok("9.9.9"));
        UpdateCheckConfig config = Config(server.Host());
        // A configured https page is opened exactly as written, in place of the one built from the
        // host.
        config.downloadPage = "https://www.velmora.example/get/korvanto.htm";
        Run(config, wxID_YES);
        EXPECT_EQ(opened_, std::vector<std::string>{config.downloadPage});
    }
    opened_.clear();
    {
        TinyServer server(TinyServer::Mode::Reply, Ok("9.9.9"));
        UpdateCheckConfig config = Config(server.Host());
        // A file address is not handed to the launcher, even though the user answers Yes.
        config.downloadPage = "file:///etc/passwd";
        Run(config, wxID_YES);
        EXPECT_TRUE(opened_.empty());
    }
}

TEST_F(UpdateCheck, BodyBytesThatArriveInTimeAreTheAnswer) {
    // Promises more than it sends, then falls silent: the five bytes that came are used.
    TinyServer server(TinyServer::Mode::ReplyAndStall, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n2.1.0");
    const auto shown = Run(Config(server.Host()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, kNewer);
}

// Without a Content-Length the body ends only when the connection closes, and this server never
// closes first, so the client has to stop by itself. The first five bytes, 1.0.0, still decide the
// answer.
TEST_F(UpdateCheck, AnEndlessBodyIsCutShort) {
    TinyServer server(TinyServer::Mode::Endless, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n1.0.0");
    const auto shown = Run(Config(server.Host()));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, kNoUpdates);
}

// Silence before the headers and silence after them must end alike. In the second case a valid 200
// has arrived but no body byte, and that counts as a failed connection, not as an empty answer.
TEST_F(UpdateCheck, NoAnswerInTimeShowsTheFailureNote) {
    struct Case {
        const char* what;
        TinyServer::Mode mode;
        std::string reply;
    };
    const Case cases[] = {
        {"accepts and never answers", TinyServer::Mode::Silent, ""},
        {"answers the headers, never the body", TinyServer::Mode::ReplyAndStall,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TinyServer server(c.mode, c.reply);
        const auto started = std::chrono::steady_clock::now();
        const auto shown = Run(Config(server.Host()));
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
        // The time waited is only recorded in the test report; no limit is asserted on it.
        RecordProperty(std::string("waited_seconds_") + (c.mode == TinyServer::Mode::Silent ? "silent" : "stall"),
                       std::to_string(waited.count()));
        ASSERT_EQ(shown.size(), 1u);
        // The note names the host without its port.
        EXPECT_EQ(shown[0].message, "Failed to connect to 127.0.0.1");
        // One connection means that the check does not try again after the timeout.
        EXPECT_EQ(server.Connections(), 1);
    }
}

// While the check waits for a server that never answers, the window's thread goes on: its
// timers run (and its windows are drawn) all through the wait, and the failure note follows.
TEST_F(UpdateCheck, TheWindowGoesOnWhileTheCheckWaits) {
    TinyServer server(TinyServer::Mode::Silent, "");
    wxEvtHandler owner;
    wxTimer timer(&owner);
    int ticks = 0;
    owner.Bind(wxEVT_TIMER, [&ticks](wxTimerEvent&) { ++ticks; });
    // A tick every 50 ms gives about 40 in a two-second wait. Asking for only 5 leaves room for a
    // slow machine.
    timer.Start(50);
    const auto shown = Run(Config(server.Host()));
    timer.Stop();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Failed to connect to 127.0.0.1");
    // The wait lasts about two seconds: a frozen thread would have seen no tick at all.
    EXPECT_GE(ticks, 5);
}

// Nothing accepts the connection here, yet the note is the same as after a timeout.
TEST_F(UpdateCheck, RefusedConnectionShowsTheFailureNote) {
    const auto shown = Run(Config("127.0.0.1:" + std::to_string(ClosedPort())));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Failed to connect to 127.0.0.1");
}

// The server would answer 9.9.9, so any contact would show up both as the question box and in the
// connection count.
TEST_F(UpdateCheck, AHostSettingThatIsNotAHostIsNeverContacted) {
    TinyServer server(TinyServer::Mode::Reply, Ok("9.9.9"));
    struct Case {
        std::string host;
        std::string shownName;
    };
    // A refused setting is shown whole, with its port, unlike a real host. Each control character
    // becomes a question mark, so CR LF gives two, and a very long setting is cut to 261
    // characters plus three dots.
    const Case cases[] = {
        {server.Host() + "/elsewhere?", server.Host() + "/elsewhere?"},
        {"user@" + server.Host(), "user@" + server.Host()},
        {server.Host() + "\r\nX-Injected: 1", server.Host() + "??X-Injected: 1"},
        {"", ""},
        {"127.0.0.1:port", "127.0.0.1:port"},
        {std::string(5000, 'a'), std::string(261, 'a') + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const auto shown = Run(Config(c.host));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, "Failed to connect to " + c.shownName);
    }
    EXPECT_EQ(server.Connections(), 0);
}

// A character that is no digit still counts by its distance from '0': in 2.10.1 position 4 is a
// dot, so 200 + 10 - 2 = 208. A missing position counts as a zero byte, so "3" gives 300 - 480 -
// 48 = -228.
TEST(VersionNumber, WeighsPositionsZeroTwoAndFour) {
    EXPECT_EQ(VersionNumber("2.1.0"), 210);
    EXPECT_EQ(VersionNumber("2.10.1"), 208);
    EXPECT_EQ(VersionNumber("1.0.2"), 102);
    EXPECT_EQ(VersionNumber("3"), 300 - 480 - 48);
}

}  // namespace
