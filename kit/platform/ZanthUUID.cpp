#include "kit/platform/ZanthUUID.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <pthread.h>
#include <sys/random.h>

namespace zanth {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// Identifiers are made by the hundred thousand when a long list goes in, and a read of the
// kernel's source costs a system call: it is read a page at a time into one pool for the process
// (a thread's own would outlive each short-lived pool thread that makes an identifier). A forked
// child drops what is left, so no two processes hand out the same bytes.
struct RandomPool {
    std::mutex mutex;
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t next = bytes.size();

    RandomPool() {
        ::pthread_atfork([] { pool().mutex.lock(); }, [] { pool().mutex.unlock(); },
                         [] {
                             pool().next = pool().bytes.size();
                             pool().mutex.unlock();
                         });
    }
    static RandomPool& pool() {
        static RandomPool* const made = new RandomPool();  // never destroyed: threads may outlive main
        return *made;
    }
};

void fillFromKernel(std::uint8_t* into, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::getrandom(into + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("secure random source unavailable");
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace

ZanthUUID ZanthUUID::random() {
    std::array<std::uint8_t, 16> b{};
    RandomPool& pool = RandomPool::pool();
    {
        std::lock_guard lock(pool.mutex);
        if (pool.next + b.size() > pool.bytes.size()) {
            fillFromKernel(pool.bytes.data(), pool.bytes.size());
            pool.next = 0;
        }
        std::memcpy(b.data(), pool.bytes.data() + pool.next, b.size());
        // Bytes handed out are not kept where a later reader of this memory could find them.
        std::memset(pool.bytes.data() + pool.next, 0, b.size());
        pool.next += b.size();
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return ZanthUUID(b);
}

std::optional<ZanthUUID> ZanthUUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = hexValue(text[i]);
        int lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return ZanthUUID(b);
}

std::string ZanthUUID::uuidString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[bytes_[i] >> 4]);
        s.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return s;
}

}  // namespace zanth

std::size_t std::hash<zanth::ZanthUUID>::operator()(const zanth::ZanthUUID& id) const noexcept {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, id.bytes().data(), 8);
    std::memcpy(&b, id.bytes().data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}
