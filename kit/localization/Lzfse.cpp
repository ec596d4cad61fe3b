/*
 * Decodes a framed stream of compressed blocks into one string. decompress reads each block's
 * four-byte tag, checks its header against the bytes left, opens a BlockOutput of the declared raw
 * length and passes the payload to a plain copy, decodeLzvn or decodeFseBlock. Both FSE header
 * layouts are parsed into the same FseHeader, which checkFseHeader must pass before decodeFseBlock
 * builds tables from it. Blocks share the growing output string, so a match can copy from earlier
 * blocks, while previous distances and coder states start afresh in each block. Damage is reported
 * by exception, so a partial result is never returned.
 */
#include "kit/localization/Lzfse.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zanth::lzfse {
namespace {

using Byte = unsigned char;

// The first character lands in the lowest byte, so the value equals load32 of the same four bytes
// in the stream: 'b', 'v', 'x', '$' gives 0x24787662. Casting through Byte keeps a negative char
// from spreading sign bits over the other bytes.
constexpr std::uint32_t magicOf(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<Byte>(a)) | (static_cast<std::uint32_t>(static_cast<Byte>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<Byte>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<Byte>(d)) << 24);
}

constexpr std::uint32_t kEndOfStream = magicOf('b', 'v', 'x', '$');
constexpr std::uint32_t kStoredBlock = magicOf('b', 'v', 'x', '-');
constexpr std::uint32_t kLzvnBlock = magicOf('b', 'v', 'x', 'n');
constexpr std::uint32_t kFseBlockV1 = magicOf('b', 'v', 'x', '1');
constexpr std::uint32_t kFseBlockV2 = magicOf('b', 'v', 'x', '2');

// Block limits of the format: a standard encoder never exceeds them, and they bound what a
// damaged header can make us allocate.
constexpr std::uint32_t kMaxLiteralsPerBlock = 40000;
constexpr std::uint32_t kMaxMatchesPerBlock = 10000;
// Largest value kMCoding can express: its last symbol has base 312 and 11 extra bits, so 312 +
// 2047 = 2359. It has to follow any change to that table, because checkFseHeader bounds the raw
// size with it.
constexpr std::uint64_t kLongestFseMatch = 2359;
// The most output one LZVN payload byte can stand for (a two-byte long match of 271 bytes).
constexpr std::uint64_t kLzvnMaxExpansion = 136;

// State counts must be powers of two, since buildTable takes floorLog2 of them as an exact
// logarithm. They also size the lookup tables, so a state below its count is a valid index.
constexpr unsigned kLiteralStates = 1024;
constexpr unsigned kLStates = 64;
constexpr unsigned kMStates = 64;
constexpr unsigned kDStates = 256;
constexpr std::size_t kLSymbols = 20;
constexpr std::size_t kMSymbols = 20;
constexpr std::size_t kDSymbols = 64;
constexpr std::size_t kLiteralSymbols = 256;
// 20 + 20 + 64 + 256 = 360 frequencies, kept in one array in the order L, M, D, literals.
constexpr std::size_t kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

// 50 bytes of fixed fields + 360 two-byte frequencies + 2 padding bytes = 772.
constexpr std::size_t kV1HeaderSize = 772;  // the v1 header record, including its 2 padding bytes
constexpr std::size_t kV2FixedHeaderSize = 32;

// Being noreturn, it lets a check end in a plain call: code after the check may rely on the
// condition it tested.
[[noreturn]] void fail(const char* why) { throw LzfseError(std::string("LZFSE stream is damaged: ") + why); }

// The loaders build values byte by byte, so they need no alignment and give the same result on
// hosts of either byte order. They check no bounds; the caller must have made sure the bytes
// exist.
std::uint16_t load16(const Byte* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t load32(const Byte* p) {
    // Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
    // 24 as a plain int would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t load64(const Byte* p) {
    return static_cast<std::uint64_t>(load32(p)) | (static_cast<std::uint64_t>(load32(p + 4)) << 32);
}

// The width must stay at 32 or less: the result is cut to 32 bits, and a width of 64 would make
// the mask's shift undefined. For example, bitField(0x50, 4, 3) is 5.
std::uint32_t bitField(std::uint64_t word, unsigned offset, unsigned width) {
    return static_cast<std::uint32_t>((word >> offset) & ((std::uint64_t{1} << width) - 1));
}

// ---------------------------------------------------------------------------------------------
// Output of one block: the string is sized to the block's declared length up front, so
// decoding never reallocates, and every write is checked against that length.

class BlockOutput {
public:
    // The old length becomes the write position before resize adds the new bytes, so earlier
    // blocks stay in place and readable for matches. Nothing else may change the string's length
    // while this object is in use, because end_ is fixed here.
    BlockOutput(std::string& out, std::size_t rawSize) : out_(out), pos_(out.size()) {
        out_.resize(pos_ + rawSize);
        end_ = out_.size();
    }

    void literals(const Byte* src, std::size_t count) {
        // Compares with the room left instead of adding count to pos_, which could overflow. The
        // subtraction cannot wrap, because pos_ never passes end_.
        if (count > end_ - pos_) {
            fail("a block produces more bytes than it declares");
        }
        // The literal buffer of a block without literals may have a null data pointer, and memcpy
        // must not be given one even for zero bytes.
        if (count != 0) {
            std::memcpy(out_.data() + pos_, src, count);
            pos_ += count;
        }
    }

    // Matches may reach back into earlier blocks, never before the first output byte.
    void match(std::size_t distance, std::size_t length) {
        // Returns before the distance is checked, so an FSE triple that carries only literals is
        // valid even when no distance has been set yet.
        if (length == 0) {
            return;
        }
        // Both decoders start with a previous distance of 0, so repeating the distance before any
        // match has set one is refused here too.
        if (distance == 0 || distance > pos_) {
            fail("a match reaches before the start of the output");
        }
        if (length > end_ - pos_) {
            fail("a block produces more bytes than it declares");
        }
        char* dst = out_.data() + pos_;
        const char* src = dst - distance;
        // Source and target are disjoint only when the distance is at least the length, which is
        // what memcpy requires.
        if (distance >= length) {
            std::memcpy(dst, src, length);
        } else {
            // The copy must run forwards one byte at a time, since later reads use bytes this loop
            // has just written: after "ab", distance 2 and length 5 append "ababa".
            for (std::size_t i = 0; i < length; ++i) {
                dst[i] = src[i];  // overlapping: repeats the last `distance` bytes
            }
        }
        pos_ += length;
    }

    bool complete() const { return pos_ == end_; }

private:
    std::string& out_;
    std::size_t pos_;
    std::size_t end_;
};

// ---------------------------------------------------------------------------------------------
// LZVN

void decodeLzvn(const Byte* payload, std::size_t size, BlockOutput& sink) {
    // Each pass turns one opcode into a literal count, a match length and a distance, then applies
    // them in a fixed order: the literals that follow the opcode first, the match second. An
    // opcode that lacks a part leaves its count at zero.
    std::size_t pos = 0;
    std::size_t previousDistance = 0;
    for (;;) {
        if (pos >= size) {
            fail("LZVN payload ends without an end-of-stream opcode");
        }
        const unsigned op = payload[pos];
        const std::size_t left = size - pos;
        std::size_t opLength = 1;
        std::size_t literalCount = 0;
        std::size_t matchLength = 0;
        // Opcodes that carry no distance of their own, such as those from 0xf0 up, keep this
        // default and so repeat the last match's distance.
        std::size_t distance = previousDistance;

        auto need = [&](std::size_t n) {
            if (left < n) {
                fail("truncated LZVN opcode");
            }
        };

        if (op == 0x06) {
            // End of stream: the opcode and seven more bytes close the payload exactly.
            if (left != 8) {
                fail("LZVN end-of-stream opcode is not at the end of the payload");
            }
            // Writing too much is caught by the sink at once; writing too little can only be seen
            // here, at the end.
            if (!sink.complete()) {
                fail("LZVN block ends before its declared size");
            }
            return;
        } else if (op == 0x0e || op == 0x16) {
            // no-op
        } else if ((op >= 0x70 && op <= 0x7f) || (op >= 0xd0 && op <= 0xdf) || (op < 0x40 && (op & 7) == 6)) {
            // Besides the two ranges this rejects 0x1e, 0x26, 0x2e, 0x36 and 0x3e. The opcodes
            // 0x06, 0x0e and 0x16 have the same low bits, so they must be tested before this
            // branch.
            fail("undefined LZVN opcode");
        } else if (op >= 0xf0) {
            if (op == 0xf0) {
                need(2);
                opLength = 2;
                // Gives 16 to 271, carrying on where the one-byte form with its 1 to 15 stops.
                matchLength = std::size_t{payload[pos + 1]} + 16;
            } else {
                matchLength = op & 0x0f;
            }
        } else if (op >= 0xe0) {
            if (op == 0xe0) {
                need(2);
                opLength = 2;
                literalCount = std::size_t{payload[pos + 1]} + 16;
            } else {
                literalCount = op & 0x0f;
            }
        } else if (op >= 0xa0 && op <= 0xbf) {
            // Three bytes hold 2 bits of literal count, 5 bits of match length and 14 bits of
            // distance. The bytes 0xAD 0x0A 0x01 give 1 literal, a match of ((5 << 2) | 2) + 3 =
            // 25 and a distance of 2 + 64 = 66.
            need(3);
            opLength = 3;
            const unsigned b1 = payload[pos + 1];
            const unsigned b2 = payload[pos + 2];
            literalCount = (op >> 3) & 3;
            matchLength = (((op & 7) << 2) | (b1 & 3)) + 3;
            distance = (b1 >> 2) | (b2 << 6);
        } else {
            // The top two bits count literals, the next three the match length less 3, and the low
            // three choose the distance form. The bytes 0x4A 0x10 give 1 literal, a match of 4 and
            // a distance of 0x210 = 528.
            literalCount = op >> 6;
            matchLength = ((op >> 3) & 7) + 3;
            switch (op & 7) {
                case 6:  // previous distance
                    break;
                case 7:
                    need(3);
                    opLength = 3;
                    distance = load16(payload + pos + 1);
                    break;
                default:
                    // Low bits 0 to 5 are the distance's high part, so this short form reaches 5 *
                    // 256 + 255 = 1535.
                    need(2);
                    opLength = 2;
                    distance = ((op & 7) << 8) | payload[pos + 1];
                    break;
            }
        }

        // The subtraction cannot wrap: left is at least 1, and need has checked the longer
        // opcodes.
        if (literalCount > left - opLength) {
            fail("truncated LZVN literals");
        }
        sink.literals(payload + pos + opLength, literalCount);
        pos += opLength + literalCount;
        // Pure literal runs and no-ops must leave previousDistance alone, so that a later repeat
        // still refers to the last real match.
        if (matchLength != 0) {
            sink.match(distance, matchLength);
            previousDistance = distance;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Finite-state-entropy decoding

// Bits are read from the end of a stream towards its start; the last byte's top `-extraBits`
// bits are padding. Refills byte by byte, so a read past the stream's start is always caught.
class BackwardBits {
public:
    // The padding tells how many top bits of the last byte are unused. With extraBits -4 and a
    // last byte of 0x05, the four zero bits on top are dropped and reading starts with 0101.
    BackwardBits(const Byte* begin, const Byte* end, int extraBits) : begin_(begin), next_(end) {
        if (extraBits < -7 || extraBits > 0) {
            fail("bit stream padding out of range");
        }
        // An empty stream is valid as long as nothing is read from it: count_ stays 0, so the
        // first pull of one bit or more fails.
        if (begin_ == next_) {
            if (extraBits != 0) {
                fail("empty bit stream with padding");
            }
            return;
        }
        --next_;
        const unsigned padding = static_cast<unsigned>(-extraBits);
        if ((*next_ >> (8 - padding)) != 0) {
            fail("bit stream padding is not zero");
        }
        accum_ = *next_;
        count_ = 8 - padding;
        refill();
    }

    void refill() {
        // Stopping above 56 keeps a whole byte from overflowing the 64-bit accumulator. Afterwards
        // at least 57 bits are ready, unless the start of the stream has been reached.
        while (count_ <= 56 && next_ != begin_) {
            --next_;
            accum_ = (accum_ << 8) | *next_;
            count_ += 8;
        }
    }

    // At most 32 bits; the caller has refilled often enough for the bits it takes.
    std::uint32_t pull(unsigned n) {
        // With count_ at 64, a zero-bit read would go on to shift by 64, which is undefined, so it
        // has to return first.
        if (n == 0) {
            return 0;
        }
        if (n > count_) {
            fail("bit stream ends early");
        }
        // Takes the highest unread bits: with 10110010 left, pull(3) returns 101, which is 5, and
        // leaves the low five. Bits above count_ are already spent and the mask hides them.
        count_ -= n;
        return static_cast<std::uint32_t>((accum_ >> count_) & ((std::uint64_t{1} << n) - 1));
    }

private:
    const Byte* begin_;
    const Byte* next_;
    std::uint64_t accum_ = 0;
    unsigned count_ = 0;
};

// What one decoder state means: emit symbol, then move to nextBase plus the number in the next
// stateBits bits.
struct LiteralEntry {
    std::uint8_t stateBits = 0;
    std::uint8_t symbol = 0;
    std::uint16_t nextBase = 0;
};

// Like LiteralEntry, but the state yields a number: valueBase plus the value of extraBits further
// bits.
struct ValueEntry {
    std::uint8_t stateBits = 0;
    std::uint8_t extraBits = 0;
    std::uint16_t nextBase = 0;
    std::uint32_t valueBase = 0;
};

// Returns 0 for 0 as well as for 1, so buildTable skips zero frequencies before calling it.
unsigned floorLog2(unsigned v) {
    unsigned r = 0;
    while (v >>= 1) {
        ++r;
    }
    return r;
}

// States are handed to symbols in symbol order, `freq[s]` consecutive states each. A state's
// entry tells how many bits to read and what to add to them to reach the next state; with a
// frequency table summing to the state count every next state stays below it.
// `used` says whether the stream decodes anything with this table: an unused table may be empty.
template <typename Entry, typename Fill>
void buildTable(const std::uint16_t* freq, std::size_t symbols, unsigned states, bool used, Entry* table, Fill fill) {
    unsigned sum = 0;
    for (std::size_t s = 0; s < symbols; ++s) {
        sum += freq[s];
    }
    // The table then keeps its zeroed entries, which is fine because nothing looks it up. A table
    // that is unused but not empty must still add up.
    if (sum == 0 && !used) {
        return;
    }
    // This equality also keeps index inside the table below, as one entry is written per unit of
    // frequency.
    if (sum != states) {
        fail("frequency table does not cover the states");
    }
    const unsigned stateLog = floorLog2(states);
    unsigned index = 0;
    for (std::size_t s = 0; s < symbols; ++s) {
        const unsigned f = freq[s];
        if (f == 0) {
            continue;
        }
        // With 64 states and f = 5, k is 4 and wide is 3. The first three states read 4 bits and
        // reach 16..31, 32..47 and 48..63; the last two read 3 bits and reach 0..7 and 8..15.
        // Together they cover each next state exactly once.
        const unsigned k = stateLog - floorLog2(f);     // f << k lies in [states, 2 * states)
        const unsigned wide = ((2 * states) >> k) - f;  // how many of f's states read k bits
        for (unsigned j = 0; j < f; ++j) {
            // When one symbol owns all the states, k is 0 and wide equals f, so k - 1 is never
            // used and cannot wrap.
            const unsigned bits = j < wide ? k : k - 1;
            Entry& e = table[index++];
            e.stateBits = static_cast<std::uint8_t>(bits);
            e.nextBase = static_cast<std::uint16_t>(((f + j) << bits) - states);
            fill(e, s);
        }
    }
}

// Sized for the distance alphabet, the largest of the three; the shorter L and M codings leave the
// tail at zero.
struct ValueCoding {
    std::array<std::uint8_t, kDSymbols> extraBits{};
    std::array<std::uint32_t, kDSymbols> base{};
};

// Symbols below 16 stand for themselves; the rest add the given extra bits to a base that
// continues where the previous symbol's range ended.
constexpr ValueCoding makeCoding(std::size_t symbols, const std::array<std::uint8_t, 4>& tail) {
    ValueCoding c{};
    std::uint32_t next = 0;
    for (std::size_t s = 0; s < symbols; ++s) {
        // The tail has four entries, so at most 20 symbols are possible. For L, symbols 16 to 19
        // cover 16..19, 20..27, 28..59 and 60..315.
        const std::uint8_t extra = s < 16 ? 0 : tail[s - 16];
        c.extraBits[s] = extra;
        c.base[s] = next;
        next += std::uint32_t{1} << extra;
    }
    return c;
}

// Distances: four symbols per extra-bit count 0..15, bases likewise cumulative.
constexpr ValueCoding makeDistanceCoding() {
    ValueCoding c{};
    std::uint32_t next = 0;
    for (std::size_t s = 0; s < kDSymbols; ++s) {
        // Symbols 0 to 3 are the distances 0 to 3, symbols 4 to 7 start at 4, 6, 8 and 10 with one
        // extra bit, and symbol 8 covers 12..15. The last symbol ends at 229372 + 32767 = 262139.
        const auto extra = static_cast<std::uint8_t>(s >> 2);
        c.extraBits[s] = extra;
        c.base[s] = next;
        next += std::uint32_t{1} << extra;
    }
    return c;
}

constexpr ValueCoding kLCoding = makeCoding(kLSymbols, {2, 3, 5, 8});
constexpr ValueCoding kMCoding = makeCoding(kMSymbols, {3, 5, 8, 11});
constexpr ValueCoding kDCoding = makeDistanceCoding();

template <std::size_t N>
void buildValueTable(const std::uint16_t* freq, std::size_t symbols, bool used, const ValueCoding& coding,
                     std::array<ValueEntry, N>& table) {
    // N serves as both array length and state count, so the table and the states it is built for
    // cannot drift apart.
    buildTable(freq, symbols, static_cast<unsigned>(N), used, table.data(), [&](ValueEntry& e, std::size_t s) {
        e.extraBits = coding.extraBits[s];
        e.valueBase = coding.base[s];
    });
}

template <std::size_t N>
std::uint32_t decodeValue(unsigned& state, const std::array<ValueEntry, N>& table, BackwardBits& bits) {
    // The state bits come before the extra bits in the stream, so these two reads must not be
    // swapped. The first state is range-checked by checkFseHeader; buildTable keeps the later ones
    // in range.
    const ValueEntry& e = table[state];
    state = e.nextBase + bits.pull(e.stateBits);
    return e.valueBase + bits.pull(e.extraBits);
}

// Common form of both header layouts. The two bit fields hold minus the number of padding bits,
// from -7 to 0, as BackwardBits expects them.
struct FseHeader {
    std::uint32_t rawSize = 0;
    std::uint32_t literalCount = 0;
    std::uint32_t matchCount = 0;
    std::uint32_t literalPayloadSize = 0;
    std::uint32_t lmdPayloadSize = 0;
    int literalBits = 0;
    int lmdBits = 0;
    std::array<unsigned, 4> literalStates{};
    unsigned lState = 0;
    unsigned mState = 0;
    unsigned dState = 0;
    // L, M, D, then literal frequencies.
    std::array<std::uint16_t, kFrequencyCount> freq{};
};

// Reads fixed offsets without checking, so the caller must have seen kV1HeaderSize bytes.
FseHeader parseV1Header(const Byte* h) {
    FseHeader header;
    header.rawSize = load32(h + 4);
    const std::uint32_t payloadSize = load32(h + 8);
    header.literalCount = load32(h + 12);
    header.matchCount = load32(h + 16);
    header.literalPayloadSize = load32(h + 20);
    header.lmdPayloadSize = load32(h + 24);
    // The field is a signed 32-bit number, so the cast brings back negative padding counts;
    // checkFseHeader then limits the range.
    header.literalBits = static_cast<std::int32_t>(load32(h + 28));
    for (std::size_t i = 0; i < 4; ++i) {
        header.literalStates[i] = load16(h + 32 + 2 * i);
    }
    header.lmdBits = static_cast<std::int32_t>(load32(h + 40));
    header.lState = load16(h + 44);
    header.mState = load16(h + 46);
    header.dState = load16(h + 48);
    for (std::size_t i = 0; i < kFrequencyCount; ++i) {
        header.freq[i] = load16(h + 50 + 2 * i);
    }
    // This layout stores the total next to its two parts. The sum is made in 64 bits so that two
    // large parts cannot wrap round to a matching total.
    if (std::uint64_t{header.literalPayloadSize} + header.lmdPayloadSize != payloadSize) {
        fail("block payload size disagrees with its parts");
    }
    return header;
}

// The packed header stores each frequency with a prefix code read from the low bits up:
// xxx0 -> 0..1 (2 bits), x01 -> 2..3 (3 bits), xx011 -> 4..7 (5 bits),
// xxxx0111 -> 8..23 (8 bits), 10 bits then 1111 -> 24..1047 (14 bits).
void decodeFrequencies(const Byte* p, const Byte* end, std::array<std::uint16_t, kFrequencyCount>& freq) {
    std::uint64_t accum = 0;
    unsigned count = 0;
    for (auto& f : freq) {
        // The next code always sits in the lowest bits, and new bytes go in above the ones still
        // unread. A fill leaves far more than the 14 bits of the longest code unless the input
        // runs out.
        while (count <= 56 && p != end) {
            accum |= std::uint64_t{*p++} << count;
            count += 8;
        }
        unsigned length = 0;
        std::uint64_t value = 0;
        // The low bits pick the code length. For the byte 0x57 the lowest three bits are set and
        // the fourth is clear, so the code takes 8 bits and the value is 8 + 5 = 13.
        if ((accum & 1) == 0) {
            length = 2;
            value = (accum >> 1) & 1;
        } else if ((accum & 2) == 0) {
            length = 3;
            value = 2 + ((accum >> 2) & 1);
        } else if ((accum & 4) == 0) {
            length = 5;
            value = 4 + ((accum >> 3) & 3);
        } else if ((accum & 8) == 0) {
            length = 8;
            value = 8 + ((accum >> 4) & 0xf);
        } else {
            length = 14;
            value = 24 + ((accum >> 4) & 0x3ff);
        }
        // Past the end of the input the accumulator holds zeros, which look like a two-bit code,
        // so only this count shows that the table was cut short.
        if (length > count) {
            fail("truncated frequency table");
        }
        accum >>= length;
        count -= length;
        f = static_cast<std::uint16_t>(value);
    }
}

FseHeader parseV2Header(const Byte* h, std::size_t headerSize) {
    FseHeader header;
    header.rawSize = load32(h + 4);
    const std::uint64_t w0 = load64(h + 8);
    const std::uint64_t w1 = load64(h + 16);
    // The low 32 bits of this word are the header size, which decompress has already read and
    // passes in.
    const std::uint64_t w2 = load64(h + 24);
    header.literalCount = bitField(w0, 0, 20);
    header.literalPayloadSize = bitField(w0, 20, 20);
    header.matchCount = bitField(w0, 40, 20);
    // Stored as 0 to 7 and shifted down by 7, giving -7 to 0 directly.
    header.literalBits = static_cast<int>(bitField(w0, 60, 3)) - 7;
    for (unsigned i = 0; i < 4; ++i) {
        header.literalStates[i] = bitField(w1, 10 * i, 10);
    }
    header.lmdPayloadSize = bitField(w1, 40, 20);
    header.lmdBits = static_cast<int>(bitField(w1, 60, 3)) - 7;
    // These fields are 10 bits wide and can hold up to 1023, more than the L, M and D tables have
    // entries, hence the state checks in checkFseHeader.
    header.lState = bitField(w2, 32, 10);
    header.mState = bitField(w2, 42, 10);
    header.dState = bitField(w2, 52, 10);
    decodeFrequencies(h + kV2FixedHeaderSize, h + headerSize, header.freq);
    return header;
}

// Runs before any output is claimed or table built, and decodeFseBlock relies on it: its first
// table lookups use the header's states unchecked.
void checkFseHeader(const FseHeader& h) {
    if (h.literalCount > kMaxLiteralsPerBlock || h.matchCount > kMaxMatchesPerBlock) {
        fail("block holds more literals or matches than the format allows");
    }
    if (h.literalBits < -7 || h.literalBits > 0 || h.lmdBits < -7 || h.lmdBits > 0) {
        fail("bit stream padding out of range");
    }
    for (unsigned s : h.literalStates) {
        if (s >= kLiteralStates) {
            fail("literal state out of range");
        }
    }
    if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates) {
        fail("match state out of range");
    }
    // Every output byte is a literal or part of a match of bounded length.
    if (h.rawSize > std::uint64_t{h.literalCount} + std::uint64_t{h.matchCount} * kLongestFseMatch) {
        // At the caps, a single block can declare at most 40000 + 10000 * 2359 = 23,590,000 +
        // 40,000 = 23,630,000 bytes.
        fail("block declares more bytes than its literals and matches can make");
    }
}

void decodeFseBlock(const FseHeader& h, const Byte* payload, BlockOutput& sink) {
    // The four tables start at offsets 0, 20, 40 and 104 of the shared frequency array.
    const std::uint16_t* lFreq = h.freq.data();
    const std::uint16_t* mFreq = lFreq + kLSymbols;
    const std::uint16_t* dFreq = mFreq + kMSymbols;
    const std::uint16_t* literalFreq = dFreq + kDSymbols;
    const bool hasLiterals = h.literalCount != 0;
    const bool hasMatches = h.matchCount != 0;

    // Literals: four interleaved states, decoded four at a time (the encoder pads to a multiple).
    std::array<LiteralEntry, kLiteralStates> literalTable{};
    buildTable(literalFreq, kLiteralSymbols, kLiteralStates, hasLiterals, literalTable.data(),
               [](LiteralEntry& e, std::size_t s) { e.symbol = static_cast<std::uint8_t>(s); });
    // Rounds up to a multiple of four, so 5 literals decode as 8. The surplus symbols are never
    // output, because the triples below are held to literalCount.
    std::vector<Byte> literals((std::size_t{h.literalCount} + 3) & ~std::size_t{3});
    {
        BackwardBits bits(payload, payload + h.literalPayloadSize, h.literalBits);
        std::array<unsigned, 4> states = h.literalStates;
        for (std::size_t i = 0; i < literals.size(); i += 4) {
            bits.refill();  // four reads of at most 10 bits each
            for (std::size_t k = 0; k < 4; ++k) {
                const LiteralEntry& e = literalTable[states[k]];
                // The symbol belongs to the current state, so it is taken before the state moves
                // on; the header's states thus yield the first four literals. All four states draw
                // on one bit stream, so their order matters.
                literals[i + k] = e.symbol;
                states[k] = e.nextBase + bits.pull(e.stateBits);
            }
        }
    }

    // L, M, D triples.
    std::array<ValueEntry, kLStates> lTable{};
    std::array<ValueEntry, kMStates> mTable{};
    std::array<ValueEntry, kDStates> dTable{};
    buildValueTable(lFreq, kLSymbols, hasMatches, kLCoding, lTable);
    buildValueTable(mFreq, kMSymbols, hasMatches, kMCoding, mTable);
    buildValueTable(dFreq, kDSymbols, hasMatches, kDCoding, dTable);

    // The triples' bit stream follows the literal stream directly. Both sizes were checked against
    // the input by decompress.
    const Byte* lmd = payload + h.literalPayloadSize;
    BackwardBits bits(lmd, lmd + h.lmdPayloadSize, h.lmdBits);
    unsigned lState = h.lState;
    unsigned mState = h.mState;
    unsigned dState = h.dState;
    std::size_t literalPos = 0;
    std::size_t previousDistance = 0;
    for (std::uint32_t i = 0; i < h.matchCount; ++i) {
        // That is 54 bits in the worst case, within the 57 a refill provides, so one refill per
        // triple is enough.
        bits.refill();  // one triple takes at most 14 + 17 + 23 bits
        const std::size_t l = decodeValue(lState, lTable, bits);
        const std::size_t m = decodeValue(mState, mTable, bits);
        std::size_t d = decodeValue(dState, dTable, bits);
        if (d == 0) {
            d = previousDistance;  // zero repeats the previous distance
        } else {
            previousDistance = d;
        }
        // literalPos never passes literalCount, so the subtraction cannot wrap.
        if (l > h.literalCount - literalPos) {
            fail("matches use more literals than the block holds");
        }
        sink.literals(literals.data() + literalPos, l);
        literalPos += l;
        sink.match(d, m);
    }
    // Output comes from triples alone: literals with no match after them need a triple of match
    // length 0, and a block without triples must declare 0 bytes.
    if (!sink.complete()) {
        fail("LZFSE block ends before its declared size");
    }
}

// ---------------------------------------------------------------------------------------------

std::size_t claimOutput(const std::string& out, std::uint64_t rawSize, std::size_t limit) {
    // Called before the string grows, so an oversized block costs no memory. The output never
    // exceeds the limit, as each block passed this test, so the subtraction cannot wrap: with a
    // limit of 100 and 90 bytes out, 10 more pass and 11 throw.
    if (rawSize > limit - out.size()) {
        throw LzfseError("LZFSE stream decodes to more than the allowed " + std::to_string(limit) + " bytes");
    }
    return static_cast<std::size_t>(rawSize);
}

}  // namespace

std::string decompress(std::string_view compressed, std::size_t maxOutputBytes) {
    const auto* data = reinterpret_cast<const Byte*>(compressed.data());
    const std::size_t size = compressed.size();
    std::size_t pos = 0;
    std::string out;

    for (;;) {
        // Each block is checked to end within the input before pos moves past it, so this cannot
        // wrap. A block advances pos by at least 8 bytes, so the loop always ends.
        const std::size_t left = size - pos;
        if (left < 4) {
            fail("stream ends without an end-of-stream block");
        }
        const Byte* block = data + pos;
        switch (load32(block)) {
            case kEndOfStream: return out;

            case kStoredBlock: {
                if (left < 8) {
                    fail("truncated block header");
                }
                const std::uint32_t rawSize = load32(block + 4);
                // A stored block has one length for both input and output, so it is held to the
                // input here and to the output limit by claimOutput.
                if (rawSize > left - 8) {
                    fail("stored block runs past the end of the stream");
                }
                BlockOutput sink(out, claimOutput(out, rawSize, maxOutputBytes));
                sink.literals(block + 8, rawSize);
                pos += 8 + std::size_t{rawSize};
                break;
            }

            case kLzvnBlock: {
                if (left < 12) {
                    fail("truncated block header");
                }
                const std::uint32_t rawSize = load32(block + 4);
                const std::uint32_t payloadSize = load32(block + 8);
                if (payloadSize > left - 12) {
                    fail("LZVN block runs past the end of the stream");
                }
                // Checked in 64 bits and before the output grows: a payload of 10 bytes may
                // declare at most 1360.
                if (rawSize > std::uint64_t{payloadSize} * kLzvnMaxExpansion) {
                    fail("LZVN block declares more bytes than its payload can make");
                }
                BlockOutput sink(out, claimOutput(out, rawSize, maxOutputBytes));
                decodeLzvn(block + 12, payloadSize, sink);
                pos += 12 + std::size_t{payloadSize};
                break;
            }

            case kFseBlockV1:
            case kFseBlockV2: {
                FseHeader header;
                std::size_t headerSize = 0;
                if (load32(block) == kFseBlockV1) {
                    if (left < kV1HeaderSize) {
                        fail("truncated block header");
                    }
                    headerSize = kV1HeaderSize;
                    header = parseV1Header(block);
                } else {
                    if (left < kV2FixedHeaderSize) {
                        fail("truncated block header");
                    }
                    // The size sits in the low half of the last fixed word, so the 32 fixed bytes
                    // must be present before it can be read. It covers the fixed part as well as
                    // the packed frequencies.
                    headerSize = bitField(load64(block + 24), 0, 32);
                    if (headerSize < kV2FixedHeaderSize || headerSize > left) {
                        fail("block header size out of range");
                    }
                    header = parseV2Header(block, headerSize);
                }
                checkFseHeader(header);
                // Widened because a v1 header can give each part any 32-bit size.
                const std::uint64_t payloadSize = std::uint64_t{header.literalPayloadSize} + header.lmdPayloadSize;
                if (payloadSize > left - headerSize) {
                    fail("LZFSE block runs past the end of the stream");
                }
                BlockOutput sink(out, claimOutput(out, header.rawSize, maxOutputBytes));
                decodeFseBlock(header, block + headerSize, sink);
                pos += headerSize + static_cast<std::size_t>(payloadSize);
                break;
            }

            default: fail("unknown block type");
        }
    }
}

}  // namespace zanth::lzfse
