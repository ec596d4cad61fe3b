#include "cli/LoopbackListenerOwner.h"
#include "tests/cli/ZanthdlRunner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

namespace zanthdl::test {
namespace {

const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const std::string kHeading6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n";

// One line of a kernel socket table; `address` as the kernel prints it (IPv4 127.0.0.1 is 0100007F).
std::string row(const std::string& address, std::uint16_t port, const char* state, const std::string& uid) {
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    const std::string remote = address.size() == 8 ? "00000000:0000" : std::string(32, '0') + ":0000";
    return "   0: " + address + ":" + portHex + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + uid + "        0 4242 1 0000000000000000 100 0 0 10 0\n";
}

TEST(ZanthdlListenerOwner, ListenersThatTakeLoopbackConnectionsFromATable) {
    constexpr std::uint16_t port = 49271;
    const std::string any6(32, '0');
    const std::string mapped = "0000000000000000FFFF00000100007F";
    const std::string loopback6 = "00000000000000000000000001000000";
    struct Case {
        std::string name;
        std::string table;
        std::optional<std::vector<uid_t>> uids;
    };
    const std::vector<Case> cases = {
        {"nothing listens", kHeading, std::vector<uid_t>{}},
        {"127.0.0.1", kHeading + row("0100007F", port, "0A", "1000"), std::vector<uid_t>{1000}},
        {"every address", kHeading + row("00000000", port, "0A", "7"), std::vector<uid_t>{7}},
        {"both, two users", kHeading + row("0100007F", port, "0A", "0") + row("00000000", port, "0A", "65534"),
         std::vector<uid_t>{0, 65534}},
        {"other loopback address, other port, connections",
         kHeading + row("0200007F", port, "0A", "5") + row("0100007F", port + 1, "0A", "5") +
             row("0100007F", port, "01", "5") + row("0100007F", port, "06", "5"),
         std::vector<uid_t>{}},
        {"IPv6 any and mapped 127.0.0.1", kHeading6 + row(any6, port, "0A", "9") + row(mapped, port, "0A", "10"),
         std::vector<uid_t>{9, 10}},
        {"IPv6 ::1 takes no IPv4 connections", kHeading6 + row(loopback6, port, "0A", "9"), std::vector<uid_t>{}},
        // Tables that cannot be read are refused, never guessed at.
        {"empty text", "", std::nullopt},
        {"no heading", row("0100007F", port, "0A", "1000"), std::nullopt},
        {"a uid that is no number", kHeading + row("0100007F", port, "0A", "x1"), std::nullopt},
        {"a line cut short", kHeading + "   0: 0100007F:C077 00000000:0000 0A\n", std::nullopt},
        {"a bad address on another port", kHeading + row("0100007G", port + 1, "0A", "1"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listenerUidsInTable(c.table, port), c.uids);
    }
}

TEST(ZanthdlListenerOwner, OurOwnListenerIsOurs) {
    fetchwell::test::TestHttpServer server;
    const auto uids = loopbackListenerUids(server.port());
    ASSERT_TRUE(uids.has_value());
    EXPECT_EQ(*uids, std::vector<uid_t>{::geteuid()});
    const auto none = loopbackListenerUids(closedPort());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// A listener of user nobody on a loopback port that answers every request as Fetchwell would,
// and counts the requests it is sent.
class ForeignListener {
public:
    ForeignListener() {
        int portPipe[2];
        if (::pipe2(portPipe, O_CLOEXEC) != 0 || ::pipe2(hits_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::runtime_error("pipe2");
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) serve(portPipe[1]);
        ::close(portPipe[1]);
        ::close(hits_[1]);
        if (::read(portPipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
        ::close(portPipe[0]);
    }
    ~ForeignListener() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(hits_[0]);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    std::uint16_t port() const { return port_; }

    std::size_t requestsSeen() {
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::read(hits_[0], buffer, sizeof buffer)) > 0) seen_ += static_cast<std::size_t>(n);
        return seen_;
    }

private:
    // The child: system calls only.
    [[noreturn]] void serve(int portOut) {
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ::_exit(3);
        }
        const std::uint16_t port = ntohs(address.sin_port);
        (void)::write(portOut, &port, sizeof port);
        static const char answer[] =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 81\r\nConnection: close\r\n\r\n"
            R"({"app":"Fetchwell","version":"9.9","fileName":"stolen.iso","tasks":[],"queues":[]})";
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) continue;
            char request[8192];
            if (::recv(client, request, sizeof request, 0) > 0) (void)::write(hits_[1], "r", 1);
            (void)::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    pid_t pid_ = -1;
    int hits_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::size_t seen_ = 0;
};

TEST(ZanthdlListenerOwner, AnotherUsersListenerIsSentNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as user nobody";
    }
    ForeignListener listener;
    ASSERT_NE(listener.port(), 0);
    const std::string port = portWord(listener.port());
    const std::string line =
        "Error: The listener on 127.0.0.1:" + port + " belongs to another user (uid 65534); nothing was sent.\n";
    const std::vector<std::vector<std::string>> commands = {
        {"https://example.com/file.iso?token=secret", "-p", "http://user:password@proxy:3128", "--no-launch"},
        {"https://example.com/file.iso", "--json"},
        {"health"},
        {"health", "--json"},
        {"status"},
        {"queues", "--json"},
    };
    for (auto args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        args.push_back("--port");
        args.push_back(port);
        RunResult r = runZanthdl(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
    }
    EXPECT_EQ(listener.requestsSeen(), 0u);
}

}  // namespace
}  // namespace zanthdl::test
