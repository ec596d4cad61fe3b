/*
 * Tests the LZFSE decoder with stored fixtures, with damaged copies of them and with streams
 * assembled byte by byte. Small helpers write little-endian numbers and build stored, LZVN and FSE
 * blocks, which are joined into streams that end in "bvx$". The FSE builder starts from one valid
 * block with a known result, and the rejection tests change a few fields of it at a time. Errors
 * are expected as LzfseError, and the optional size argument is a limit on the decoded output.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/localization/Lzfse.h"
#include "tests/support/TestSupport.h"

namespace lz = zanth::lzfse;
using namespace std::string_literals;

namespace {

// Each name stands for two files: the plain one and its compressed form with .lzfse appended.
const std::array<const char*, 5> kFixtures = {"de.json", "fr.json", "flat.json", "empty.json", "tiny.txt"};

std::string fixture(const std::string& name) {
    return fetchwell::test::readFile(fetchwell::test::testFixture("lzfse/" + name));
}

// Low byte first, so 0x1234 is written as 34 12. Bits above the lowest 16 are dropped.
void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

// Positions to damage: all of a small stream, a spread over a large one plus its first header.
std::vector<std::size_t> damagePositions(std::size_t size) {
    std::vector<std::size_t> positions;
    // Above 512 bytes the step is at least 513 / 160 = 3 and gives somewhat more than 160
    // positions, which keeps the decode loops short.
    const std::size_t step = size <= 512 ? 1 : size / 160;
    for (std::size_t p = 0; p < size; p += step) {
        positions.push_back(p);
    }
    // The stride would skip most header bytes, so positions 1 to 99 are added one by one. Some
    // then appear twice, which only repeats a check.
    if (size > 512) {
        for (std::size_t p = 1; p < 100; ++p) {
            positions.push_back(p);
        }
    }
    // Includes the last byte, part of the end marker, whatever the stride. The size must not be
    // zero, or the subtraction would wrap.
    positions.push_back(size - 1);
    return positions;
}

// ---------------------------------------------------------------------------------------------
// A hand-built LZFSE block. Every table gives each of its symbols a power-of-two share of the
// states, so the streams below need only zero bits:
//   literals "wxyz" from four interleaved states, one per symbol;
//   match 1: L = 4, M = 3, D = 3   -> "wxyz" + "xyz"
//   match 2: L = 0, M = 3, D = 0   -> repeats distance 3 -> "xyz"
struct FseBlock {
    // Four literals plus two matches of three bytes: 4 + 3 + 3 = 10.
    std::uint32_t rawSize = 10;
    std::uint32_t literalCount = 4;
    std::uint32_t matchCount = 2;
    std::uint32_t literalPayload = 8;
    std::uint32_t lmdPayload = 8;
    // Zero or negative: the number of unused bits at the top of the stream's last byte, from 0 to
    // -7.
    int literalBits = 0;
    int lmdBits = 0;
    // Each of the four letters owns 256 of the 1024 literal states in symbol order, so these
    // starting states are the first ones of w, x, y and z.
    std::array<std::uint32_t, 4> literalStates = {0, 256, 512, 768};
    std::uint32_t lState = 32;              // symbol 4 (L = 4), then state 0: symbol 0 (L = 0)
    std::uint32_t mState = 0;               // symbol 3 everywhere (M = 3)
    std::uint32_t dState = 128;             // symbol 3 (D = 3), then state 0: symbol 0 (D = 0, repeat)
    std::array<std::uint32_t, 360> freq{};  // L[20], M[20], D[64], literals[256]

    // The shares must add up to the state counts: 32 + 32 = 64 for L, 64 for M, 128 + 128 = 256
    // for D and 4 * 256 = 1024 for literals. The offsets 20, 40 and 104 are where the M, D and
    // literal parts begin.
    FseBlock() {
        freq[0] = 32;
        freq[4] = 32;
        freq[20 + 3] = 64;
        freq[40 + 0] = 128;
        freq[40 + 3] = 128;
        for (char c : std::string("wxyz")) {
            freq[104 + static_cast<unsigned char>(c)] = 256;
        }
    }

    // Kept apart from the header fields so that a test can make the two disagree. The default 16
    // is the 8 literal bytes plus the 8 bytes of the match stream.
    std::size_t payloadBytes = 16;  // what the stream really holds, whatever the header says

    std::string payload() const { return std::string(payloadBytes, '\0'); }

    // Writes the header with plain fixed-width fields and 16-bit frequencies. It can therefore
    // carry values that the packed form has no room for.
    std::string v1() const {
        std::string s = "bvx1";
        put32(s, rawSize);
        put32(s, literalPayload + lmdPayload);
        put32(s, literalCount);
        put32(s, matchCount);
        put32(s, literalPayload);
        put32(s, lmdPayload);
        put32(s, static_cast<std::uint32_t>(literalBits));
        for (auto st : literalStates) {
            put16(s, st);
        }
        put32(s, static_cast<std::uint32_t>(lmdBits));
        put16(s, lState);
        put16(s, mState);
        put16(s, dState);
        for (auto f : freq) {
            put16(s, f);
        }
        // The fields so far take 770 bytes: 50 before the table and 360 * 2 in it. Two more make
        // 772, a multiple of four.
        put16(s, 0);  // record padding
        return s + payload();
    }

    // Writes the same block with a packed header: three 64-bit words of bit fields after the raw
    // size, then the frequencies in a variable-length code.
    std::string v2() const {
        // Frequencies in the prefix code, low bits first.
        std::vector<bool> bits;
        auto emit = [&](std::uint32_t v, unsigned n) {
            for (unsigned i = 0; i < n; ++i) {
                bits.push_back(((v >> i) & 1) != 0);
            }
        };
        // Small frequencies get short codes, and the low bits tell the length. The longest form
        // has four marker bits and ten value bits: 256 becomes 15 | (232 << 4) = 3727, and the
        // largest value it can hold is 24 + 1023 = 1047.
        for (auto f : freq) {
            if (f < 2) {
                emit(f << 1, 2);
            } else if (f < 4) {
                emit(1 | ((f - 2) << 2), 3);
            } else if (f < 8) {
                emit(3 | ((f - 4) << 3), 5);
            } else if (f < 24) {
                emit(7 | ((f - 8) << 4), 8);
            } else {
                emit(15 | ((f - 24) << 4), 14);
            }
        }
        // Rounded up to whole bytes. In the default block nine frequencies take 14 bits and 351
        // zeros take 2, so 828 bits fill 104 bytes.
        std::string table((bits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) {
                table[i / 8] = static_cast<char>(table[i / 8] | (1 << (i % 8)));
            }
        }
        // Widens to 64 bits before shifting, since shifting a 32-bit value by 40 or 60 is
        // undefined.
        const auto u = [](auto v) { return static_cast<std::uint64_t>(v); };
        std::string s = "bvx2";
        put32(s, rawSize);
        // The bit count is stored plus 7, which maps -7..0 to 0..7 and fits the three bits from
        // bit 60 on.
        put64(s, u(literalCount) | u(literalPayload) << 20 | u(matchCount) << 40 | u(literalBits + 7) << 60);
        put64(s, u(literalStates[0]) | u(literalStates[1]) << 10 | u(literalStates[2]) << 20 |
                     u(literalStates[3]) << 30 | u(lmdPayload) << 40 | u(lmdBits + 7) << 60);
        // The low half is the full header size, 32 fixed bytes plus the table: 136 for the default
        // block. The decoder needs it to find the payload.
        put64(s, u(32 + table.size()) | u(lState) << 32 | u(mState) << 42 | u(dState) << 52);
        return s + table + payload();
    }
};

// Adds the eight-byte end opcode and counts it in the payload size. It also appends the end marker
// itself, unlike the stored and FSE builders, so nothing may follow it in a stream.
std::string lzvn(std::uint32_t rawSize, const std::string& opcodes) {
    std::string payload = opcodes + std::string("\x06\0\0\0\0\0\0\0", 8);
    std::string s = "bvxn";
    put32(s, rawSize);
    put32(s, static_cast<std::uint32_t>(payload.size()));
    return s + payload + "bvx$";
}

std::string stored(const std::string& bytes) {
    std::string s = "bvx-";
    put32(s, static_cast<std::uint32_t>(bytes.size()));
    return s + bytes;
}

}  // namespace

TEST(Lzfse, DecodesEveryFixtureByteForByteWithinItsExactSize) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string compressed = fixture(std::string(name) + ".lzfse");
        const std::string plain = fixture(name);
        EXPECT_EQ(lz::decompress(compressed), plain);
        // A limit of exactly the decoded size must pass, and one byte less must fail.
        EXPECT_EQ(lz::decompress(compressed, plain.size()), plain);
        // For the empty fixture, size minus one would wrap to a huge limit and nothing would be
        // thrown.
        if (!plain.empty()) {
            EXPECT_THROW(lz::decompress(compressed, plain.size() - 1), lz::LzfseError);
        }
    }
}

TEST(Lzfse, EveryTruncationIsAnError) {
    for (const char* name : kFixtures) {
        const std::string compressed = fixture(std::string(name) + ".lzfse");
        // The cuts run from 0, which leaves empty input, to one byte short of the whole. Each
        // loses at least part of the end marker, so none may decode.
        for (std::size_t cut : damagePositions(compressed.size())) {
            SCOPED_TRACE(std::string(name) + " cut at " + std::to_string(cut));
            EXPECT_THROW(lz::decompress(compressed.substr(0, cut)), lz::LzfseError);
        }
    }
}

// A flipped byte either stays decodable (the format has no checksum) or is reported; it never
// reads or writes out of bounds (the sanitizers watch) and never escapes as another exception.
TEST(Lzfse, FlippedBytesFailCleanlyOrStayWithinTheLimit) {
    // Without a limit a flipped size field could ask for a very large output.
    constexpr std::size_t kLimit = 1u << 20;
    for (const char* name : kFixtures) {
        const std::string compressed = fixture(std::string(name) + ".lzfse");
        for (std::size_t pos : damagePositions(compressed.size())) {
            // Flips the lowest bit, the highest bit or the whole byte, so a field changes
            // slightly, by a lot or completely.
            for (unsigned char mask : {0x01, 0x80, 0xff}) {
                std::string damaged = compressed;
                damaged[pos] = static_cast<char>(damaged[pos] ^ mask);
                try {
                    EXPECT_LE(lz::decompress(damaged, kLimit).size(), kLimit);
                } catch (const lz::LzfseError&) {
                } catch (const std::exception& e) {
                    ADD_FAILURE() << name << " flip at " << pos << ": " << e.what();
                }
            }
        }
    }
}

TEST(Lzfse, HandBuiltBlocksDecodeAlike) {
    const FseBlock block;
    // Both header forms describe the same block: wxyz, then xyz copied from distance 3, then the
    // same distance once more.
    EXPECT_EQ(lz::decompress(block.v1() + "bvx$"), "wxyzxyzxyz");
    EXPECT_EQ(lz::decompress(block.v2() + "bvx$"), "wxyzxyzxyz");
    // Later blocks match into earlier ones.
    EXPECT_EQ(lz::decompress(stored("ab") + lzvn(4, std::string("\x00\x02\xf1", 3))), "ababab");
    // The block now starts at output position 2, so its matches must count back from the current
    // end of the output, not from the start of the stream.
    EXPECT_EQ(lz::decompress(stored("hi") + block.v2() + stored("!") + "bvx$"), "hiwxyzxyzxyz!");
    // LZVN: literals, a small-distance match, then a match repeating that distance.
    EXPECT_EQ(lz::decompress(lzvn(8, std::string("\xe3"
                                                 "abc"
                                                 "\x00\x03"
                                                 "\xf2",
                                                 7))),
              "abcabcab");
    // The end marker alone is a valid empty stream, whereas input with no bytes at all is an
    // error, as the next test shows.
    EXPECT_EQ(lz::decompress("bvx$"), "");
}

TEST(Lzfse, MalformedStreamsAreRejected) {
    // Each change starts from a block that decodes, so the rejection comes from that change.
    // Setting the share of z to 255 or 257, for example, makes the literal table 1023 or 1025
    // instead of 1024.
    const auto fse = [](const std::function<void(FseBlock&)>& change) {
        FseBlock b;
        change(b);
        return b.v2() + "bvx$";
    };
    const struct {
        const char* what;
        // Streams with zero bytes need the s suffix or an explicit length, or they would end at
        // the first zero. In the LZVN size cases the opcodes make 3 + 3 + 2 = 8 bytes, and the
        // declared 9 and 7 miss that on either side.
        std::string stream;
    } cases[] = {
        {"empty input", ""},
        {"partial magic", "bvx"},
        {"unknown block", "bvxZ\0\0\0\0bvx$"s},
        {"no end-of-stream", stored("abc")},
        {"stored size beyond input", "bvx-\xe8\x03\0\0abcbvx$"s},
        {"LZVN match before output", lzvn(3, std::string("\x00\x01", 2))},
        {"LZVN repeat with no distance", lzvn(4,
                                              "\xe1"
                                              "a"
                                              "\xf3")},
        {"LZVN undefined opcode", lzvn(1,
                                       "\xe1"
                                       "a"
                                       "\x1e")},
        {"LZVN short of declared size", lzvn(9, std::string("\xe3"
                                                            "abc"
                                                            "\x00\x03"
                                                            "\xf2",
                                                            7))},
        {"LZVN beyond declared size", lzvn(7, std::string("\xe3"
                                                          "abc"
                                                          "\x00\x03"
                                                          "\xf2",
                                                          7))},
        {"LZVN payload beyond input",
         "bvxn\x08\0\0\0\xff\xff\0\0\xe1"
         "abvx$"s},
        {"LZVN size beyond what payload can make", lzvn(0xfffffff, "")},
        {"FSE first repeat with no distance", fse([](FseBlock& b) { b.dState = 0; })},
        {"FSE distance before output", fse([](FseBlock& b) {
             // The whole share moves from symbol 3 to symbol 5, so the table still adds up to 256
             // and only the distance is wrong.
             b.freq[40 + 3] = 0;
             b.freq[40 + 5] = 128;  // D = 6 after four bytes
         })},
        {"FSE short of declared size", fse([](FseBlock& b) { b.rawSize = 11; })},
        {"FSE beyond declared size", fse([](FseBlock& b) { b.rawSize = 9; })},
        {"FSE frequencies not covering states", fse([](FseBlock& b) { b.freq[104 + 'z'] = 255; })},
        {"FSE literal frequencies overflowing", fse([](FseBlock& b) { b.freq[104 + 'z'] = 257; })},
        {"FSE more literals used than held", fse([](FseBlock& b) { b.literalCount = 3; })},
        {"FSE state out of range", fse([](FseBlock& b) { b.lState = 64; })},
        {"FSE payload beyond input", fse([](FseBlock& b) { b.lmdPayload = 4000; })},
        {"FSE bit stream too short", fse([](FseBlock& b) {
             // Header and body agree on 8 bytes, so the length check passes and the failure must
             // come from reading the match stream, which has no bits left for the L and D states.
             b.lmdPayload = 0;
             b.payloadBytes = 8;
         })},
        {"FSE padding bits not zero",
         [] {
             FseBlock b;
             // Declares the top bit of the last literal byte as unused; the header itself stays
             // valid.
             b.literalBits = -1;
             std::string s = b.v2();
             // The match stream takes the last 8 bytes, so this is the last byte of the literal
             // stream, and 0x80 sets just the bit declared unused.
             s[s.size() - b.lmdPayload - 1] = '\x80';
             return s + "bvx$";
         }()},
        {"FSE v1 padding out of range",
         [] {
             FseBlock b;
             // One below the allowed -7. It needs the v1 header, as the three-bit field of v2
             // cannot hold it.
             b.lmdBits = -8;
             return b.v1() + "bvx$";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(lz::decompress(c.stream), lz::LzfseError);
    }
    // The limit counts the whole stream, across blocks.
    EXPECT_THROW(lz::decompress(stored("abc") + stored("de") + "bvx$", 4), lz::LzfseError);
    // Here a single block of 10 bytes breaks the limit, where the check above needs two blocks to
    // exceed it.
    EXPECT_THROW(lz::decompress(FseBlock().v1() + "bvx$", 9), lz::LzfseError);
}
