/*
 * Turns a text fixture into a list of named cases for tests of socket ownership lookup. A "case: "
 * line opens a case, and the lines after it fill that case until the next one: endpoints, expected
 * owners, and everything else as table text. Malformed addresses are reported as test failures
 * while parsing goes on.
 */
#include "tests/support/ProcNetOwnerCases.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <sstream>

#include "tests/support/TestSupport.h"

namespace fetchwell::test {
namespace {

// "127.0.0.1:80" or "[::1]:80".
ProcNetOwnerCase::Endpoint endpointFrom(const std::string& text) {
    ProcNetOwnerCase::Endpoint end;
    // The last colon splits off the port, since IPv6 has colons of its own: "[::1]:80" gives
    // "[::1]" and "80".
    const auto colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    std::from_chars(port.data(), port.data() + port.size(), end.port);
    if (host.size() > 1 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
        EXPECT_EQ(::inet_pton(AF_INET6, host.c_str(), end.address.data()), 1) << text;
    } else {
        end.address[10] = 0xFF;
        end.address[11] = 0xFF;
        EXPECT_EQ(::inet_pton(AF_INET, host.c_str(), end.address.data() + 12), 1) << text;
    }
    return end;
}

}  // namespace

std::vector<ProcNetOwnerCase> procNetOwnerCases() {
    std::istringstream lines(readFile(testFixture("proc-net/owner-cases.txt")));
    std::vector<ProcNetOwnerCase> cases;
    std::string line;
    // Reads the current line through the reference; the caller has already matched the key.
    auto value = [&](std::string_view key) { return line.substr(key.size()); };
    while (std::getline(lines, line)) {
        if (line.starts_with("#")) continue;
        if (line.starts_with("case: ")) {
            cases.push_back({});
            cases.back().name = value("case: ");
            continue;
        }
        if (cases.empty()) {
            EXPECT_TRUE(line.empty()) << "a line before the first case: " << line;
            continue;
        }
        ProcNetOwnerCase& current = cases.back();
        if (line.starts_with("peer: ")) {
            current.peer = endpointFrom(value("peer: "));
        } else if (line.starts_with("self: ")) {
            current.self = endpointFrom(value("self: "));
        } else if (line.starts_with("owners:")) {
            std::istringstream uids(line.substr(7));
            std::string word;
            std::vector<uid_t> owners;
            bool unreadable = false;
            while (uids >> word) {
                if (word == "unreadable") {
                    unreadable = true;
                    continue;
                }
                owners.push_back(static_cast<uid_t>(std::stoul(word)));
            }
            // "owners: 1000 0" gives {1000, 0} and a bare "owners:" an empty list, while
            // "unreadable" anywhere on the line gives no list at all.
            current.owners = unreadable ? std::nullopt : std::optional(owners);
        } else if (!line.empty()) {
            // getline removed the newline, so it is put back; blank lines never reach the table.
            current.table += line + "\n";
        }
    }
    // Keeps a truncated fixture from passing unnoticed with few or no cases.
    EXPECT_GE(cases.size(), 10u);
    return cases;
}

}  // namespace fetchwell::test
