// What a dropped or opened file holds for the intake: the lines of a text file, the link of a
// web-location or desktop link file.

#include "app/viewmodel/DroppedFileText.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <QString>

#include "core/coordinator/BulkURLParser.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace fs = std::filesystem;

// The last suffix decides: "List.TXT" gives "txt" and "a.tar.gz" gives "gz". A name without a
// suffix, a bare ".txt" and a name ending in a dot give an empty string, which matches no kind
// that links are read from.
std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return zanth::text::lowercased(extension);
}

namespace {

// Compared with the result of lowerExtension, so entries must be lower-case and without the dot.
// whyNoLinksAreReadFrom also lists them in its message, in this order.
constexpr std::array<std::string_view, 7> kTextExtensions{"txt", "list", "urls", "m3u", "m3u8", "csv", "md"};

// `bytes` is empty whenever `tooLarge` is set, so part of a file is not taken for the whole.
struct FileHead {
    std::string bytes;
    bool tooLarge = false;
};

// A regular file whole when it holds at most `limit` bytes, else marked too large; none when it
// cannot be read. Opened without blocking and checked before a byte is read: a named pipe or a
// device called "*.txt" would hold the reading thread for good.
std::optional<FileHead> readFileHead(const fs::path& path, std::size_t limit) {
    const zanth::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileHead head;
    if (static_cast<std::uintmax_t>(info.st_size) > limit) {
        head.tooLarge = true;
        return head;
    }
    // One byte more than the size: a file that grows while it is read is seen growing.
    head.bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        // A full buffer means the file outgrew the size reported for it. With 100 bytes reported
        // the buffer starts at 101, and if that fills it grows to 202, but not beyond limit + 1:
        // the extra byte is what shows that the limit was passed. Growing here also keeps the next
        // read from asking for zero bytes, whose result of 0 would look like the end of the file.
        if (filled == head.bytes.size()) {
            if (filled > limit) break;
            head.bytes.resize(std::min(filled * 2, limit + 1));
        }
        const ssize_t got = ::read(fd.get(), head.bytes.data() + filled, head.bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    head.bytes.resize(filled);
    if (filled > limit) {
        head.bytes.clear();
        head.tooLarge = true;
    }
    return head;
}

// The "URL" string of the top dictionary of a binary property list ("bplist00"); none for any
// other shape. Every offset and count is checked against the bytes at hand.
class BinaryPropertyListURLReader {
public:
    static std::optional<std::string> read(std::string_view bytes) {
        // Room for the 8-byte header and the 32-byte trailer is required up front, so that the
        // later `bytes_.size() - 32` cannot wrap around.
        if (bytes.size() < 8 + 32 || bytes.substr(0, 8) != "bplist00") return std::nullopt;
        BinaryPropertyListURLReader reader(bytes);
        return reader.topURL();
    }

private:
    explicit BinaryPropertyListURLReader(std::string_view bytes) : bytes_(bytes) {}

    // Reads a big-endian unsigned integer: the bytes 01 2C with width 2 give 300. None when the
    // width does not fit 64 bits or the bytes run past the end; `at` is compared with the size
    // first because the subtraction would wrap otherwise.
    std::optional<std::uint64_t> number(std::size_t at, std::size_t width) const {
        if (width == 0 || width > 8 || at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
        return value;
    }

    // Where object `index` starts.
    std::optional<std::size_t> objectOffset(std::uint64_t index) const {
        // topURL has checked that objectCount_ entries of offsetWidth_ bytes fit between the
        // table's start and the trailer, so an index below the count cannot make the
        // multiplication below overflow.
        if (index >= objectCount_) return std::nullopt;
        const auto offset = number(static_cast<std::size_t>(offsetTable_ + index * offsetWidth_), offsetWidth_);
        // No object may start inside the trailer. Callers rely on this to read the marker byte at
        // the returned offset without a check of their own.
        if (!offset || *offset >= bytes_.size() - 32) return std::nullopt;
        return static_cast<std::size_t>(*offset);
    }

    // The element count of the object at `at` (low nibble, or an integer object after it), and
    // where its contents start.
    std::optional<std::pair<std::uint64_t, std::size_t>> countAt(std::size_t at) const {
        // The marker 0x53 has its count, 3, in the low nibble, and the contents follow at once. A
        // low nibble of 0x0F means the count did not fit: 5F 10 14 is a string of 20 characters
        // whose contents start three bytes after the marker.
        const unsigned char marker = static_cast<unsigned char>(bytes_[at]);
        if ((marker & 0x0F) != 0x0F) return std::pair<std::uint64_t, std::size_t>{marker & 0x0F, at + 1};
        if (at + 1 >= bytes_.size()) return std::nullopt;
        const unsigned char intMarker = static_cast<unsigned char>(bytes_[at + 1]);
        if ((intMarker & 0xF0) != 0x10) return std::nullopt;
        // The nibble is a power of two, so 0 to 3 give widths of 1, 2, 4 and 8 bytes. Larger ones
        // are refused by number().
        const std::size_t width = std::size_t{1} << (intMarker & 0x0F);
        const auto count = number(at + 2, width);
        if (!count) return std::nullopt;
        return std::pair<std::uint64_t, std::size_t>{*count, at + 2 + width};
    }

    // The text of a string object: ASCII, or UTF-16 big-endian turned into UTF-8.
    std::optional<std::string> stringAt(std::uint64_t index) const {
        const auto at = objectOffset(index);
        if (!at) return std::nullopt;
        const unsigned char kind = static_cast<unsigned char>(bytes_[*at]) & 0xF0;
        if (kind != 0x50 && kind != 0x60) return std::nullopt;
        const auto counted = countAt(*at);
        if (!counted) return std::nullopt;
        const auto [count, start] = *counted;
        const std::uint64_t width = kind == 0x50 ? 1 : 2;
        // The count is in characters for ASCII but in 16-bit units for UTF-16. Dividing the bytes
        // left, instead of multiplying the count, keeps a huge count from overflowing: with 11
        // bytes left, at most 5 units pass.
        if (start > bytes_.size() || count > (bytes_.size() - start) / width) return std::nullopt;
        if (kind == 0x50) return std::string(bytes_.substr(start, static_cast<std::size_t>(count)));
        std::u16string units;
        for (std::uint64_t i = 0; i < count; ++i) {
            // The check above covers every unit, so number() has a value here. Surrogate pairs
            // stay as two units until the conversion below joins them.
            units.push_back(static_cast<char16_t>(*number(static_cast<std::size_t>(start + i * 2), 2)));
        }
        return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
    }

    // Fills in the table fields from the trailer before anything else, because objectOffset and
    // stringAt depend on them. It then goes from the top object's index to its offset, and from
    // there to the key and value references.
    std::optional<std::string> topURL() {
        const std::size_t trailer = bytes_.size() - 32;
        offsetWidth_ = static_cast<unsigned char>(bytes_[trailer + 6]);
        refWidth_ = static_cast<unsigned char>(bytes_[trailer + 7]);
        const auto count = number(trailer + 8, 8);
        const auto top = number(trailer + 16, 8);
        const auto table = number(trailer + 24, 8);
        if (!count || !top || !table || offsetWidth_ == 0 || offsetWidth_ > 8 || refWidth_ == 0 || refWidth_ > 8) {
            return std::nullopt;
        }
        objectCount_ = *count;
        offsetTable_ = *table;
        // The offset table has to end before the trailer. objectOffset counts on this for its
        // arithmetic, so the check must come before its first call.
        if (offsetTable_ > trailer || objectCount_ > (trailer - offsetTable_) / offsetWidth_) return std::nullopt;
        const auto at = objectOffset(*top);
        if (!at || (static_cast<unsigned char>(bytes_[*at]) & 0xF0) != 0xD0) return std::nullopt;
        const auto counted = countAt(*at);
        if (!counted) return std::nullopt;
        const auto [entries, start] = *counted;
        // A dictionary holds all its key references first and then all its value references, hence
        // twice the reference width for each entry. With 2 entries of width 1 starting at 10, the
        // keys are at 10 and 11 and the values at 12 and 13.
        if (start > trailer || entries > (trailer - start) / (2 * refWidth_)) return std::nullopt;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const auto key = number(static_cast<std::size_t>(start + i * refWidth_), refWidth_);
            // A key that is not a readable string is passed over, not treated as an error. The
            // first "URL" key settles the result, even when its value turns out not to be a
            // string.
            if (!key || stringAt(*key) != std::optional<std::string>("URL")) continue;
            const auto value = number(static_cast<std::size_t>(start + (entries + i) * refWidth_), refWidth_);
            return value ? stringAt(*value) : std::nullopt;
        }
        return std::nullopt;
    }

    // A view, not a copy: the bytes must outlive the reader, as they do within read().
    std::string_view bytes_;
    std::size_t offsetWidth_ = 0;
    std::size_t refWidth_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t offsetTable_ = 0;
};

// The "URL" string of the top dictionary of an XML property list.
class PropertyListURLReader {
public:
    // The explicit "UTF-8" overrides whatever encoding the document declares. The text goes in as
    // one final piece, so the handlers have finished with the local reader when XML_Parse returns.
    static std::optional<std::string> read(const std::string& xml) {
        PropertyListURLReader reader;
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr) return std::nullopt;
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, &PropertyListURLReader::onStart, &PropertyListURLReader::onEnd);
        XML_SetCharacterDataHandler(parser, &PropertyListURLReader::onText);
        const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        // A document that turns out malformed after its URL still gives nothing, although url_ may
        // already be set.
        if (!ok) return std::nullopt;
        return reader.url_;
    }

private:
    static void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char**) {
        static_cast<PropertyListURLReader*>(user)->start(name);
    }
    static void XMLCALL onEnd(void* user, const XML_Char* name) {
        static_cast<PropertyListURLReader*>(user)->end(name);
    }
    static void XMLCALL onText(void* user, const XML_Char* text, int length) {
        auto* self = static_cast<PropertyListURLReader*>(user);
        // Expat may deliver the text of one element in several calls, for instance around "&amp;"
        // in a link, so the pieces are appended and judged only in end().
        if (self->capturing_) self->text_.append(text, static_cast<std::size_t>(length));
    }

    // A child of the top dictionary: depth 2 under <plist>, or 1 when the dictionary is the root.
    bool isTopDictionaryChild() const {
        if (stack_.size() == 3) return stack_[0] == "plist" && stack_[1] == "dict";
        if (stack_.size() == 2) return stack_[0] == "dict";
        return false;
    }

    void start(std::string_view name) {
        // Pushed before the depth test, so the element counts itself: a key under <plist><dict>
        // makes the stack three deep.
        stack_.emplace_back(name);
        if (!isTopDictionaryChild()) return;
        if (valueIsURL_) {
            // The element right after <key>URL</key> is its value; only a string counts.
            valueIsURL_ = false;
            // Text is collected only for a string. Any other element as the value sets done_, so a
            // later "URL" key cannot supply a link in its place.
            if (name == "string" && !url_ && !done_) {
                capturing_ = true;
                text_.clear();
            } else {
                done_ = true;
            }
            return;
        }
        if (name == "key") {
            capturing_ = true;
            text_.clear();
        }
    }

    void end(std::string_view name) {
        // Tested before the element is popped, so that the depth is the same one start() saw.
        // Nested elements end deeper and leave the capture running.
        if (isTopDictionaryChild() && capturing_) {
            capturing_ = false;
            if (name == "key") {
                // Arms start() for the next child of the dictionary. Any other key leaves the flag
                // false, and the value after it is ignored.
                valueIsURL_ = text_ == "URL" && !done_;
            } else if (name == "string") {
                url_ = text_;
                done_ = true;
            }
        }
        if (!stack_.empty()) stack_.pop_back();
    }

    // Names of the open elements, outermost first, including the one being handled.
    std::vector<std::string> stack_;
    std::string text_;
    bool capturing_ = false;
    bool valueIsURL_ = false;
    // Set once the value of the first "URL" key is known, whether or not it was a string.
    bool done_ = false;
    std::optional<std::string> url_;
};

// The "URL" string of the top dictionary of an old-style ASCII property list, as in
// { URL = "https://…"; }: the whole text must parse, quoted strings with their escapes,
// unquoted words, arrays, dictionaries, data and comments.
class OpenStepPropertyListURLReader {
public:
    static std::optional<std::string> read(std::string_view text) {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        OpenStepPropertyListURLReader reader(text);
        // The top object must be a dictionary. This also means that value(0) below runs with depth
        // 0 standing for that dictionary, which is how it recognises a top-level key.
        if (!reader.skipBlanks() || reader.peek() != '{') return std::nullopt;
        if (!reader.value(0)) return std::nullopt;
        if (!reader.skipBlanks() || reader.at_ != text.size()) return std::nullopt;
        // Quoted strings take raw bytes over as they are, so the encoding is checked once here on
        // the finished link.
        if (!reader.url_ || !zanth::text::isValidUtf8(*reader.url_)) return std::nullopt;
        return reader.url_;
    }

private:
    enum class Kind { string, other };
    struct Value {
        Kind kind = Kind::other;
        std::string text;
    };
    // Deeper nesting than any real file: the parse never runs the stack out.
    static constexpr int kMaxDepth = 64;

    explicit OpenStepPropertyListURLReader(std::string_view text) : text_(text) {}

    // The '\0' at the end of the text equals none of the punctuation the callers compare with, so
    // running out of text fails their tests without a separate check.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    static bool isWordChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    // Skips white space and comments; false on a comment that never ends.
    bool skipBlanks() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                const std::size_t end = text_.find('\n', at_);
                at_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else if (text_.substr(at_, 2) == "/*") {
                const std::size_t end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) return false;
                at_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    // A quoted string from its opening quote; \Uxxxx escapes are UTF-16 units, a pair of them
    // one character.
    std::optional<std::string> quoted() {
        // The caller has checked that at_ is on the quote. The same character, single or double,
        // must close the string; the other kind may appear inside unescaped.
        const char quote = text_[at_++];
        std::string out;
        // The first half of a surrogate pair, held until its second half arrives. Anything else in
        // between, the closing quote included, makes the string invalid.
        std::optional<char16_t> highSurrogate;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == quote) return highSurrogate ? std::nullopt : std::optional<std::string>(std::move(out));
            if (c != '\\') {
                if (highSurrogate) return std::nullopt;
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            c = text_[at_++];
            if (c == 'U') {
                char16_t unit = 0;
                int digits = 0;
                // One to four hex digits are taken, so \Ue9 and \U00e9 mean the same when no
                // further hex digit follows the short form.
                while (digits < 4 && at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_]))) {
                    const char d = text_[at_++];
                    // Setting bit 0x20 lower-cases a letter, so 'E' and 'e' both give 14.
                    unit = static_cast<char16_t>(unit * 16 + (d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10));
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    if (highSurrogate) return std::nullopt;
                    highSurrogate = unit;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    if (!highSurrogate) return std::nullopt;
                    // Each half carries ten bits: \UD83D\UDE00 gives 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    zanth::text::appendUtf8(out,
                                            0x10000 + ((char32_t{*highSurrogate} - 0xD800) << 10) + (unit - 0xDC00));
                    highSurrogate.reset();
                } else {
                    if (highSurrogate) return std::nullopt;
                    zanth::text::appendUtf8(out, unit);
                }
                continue;
            }
            if (highSurrogate) return std::nullopt;
            if (c >= '0' && c <= '7') {
                unsigned value = static_cast<unsigned>(c - '0');
                // An octal escape has up to three digits: \101 is 65, the letter A. Three digits
                // can reach 511, so values above 255 are refused below.
                for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i) {
                    value = value * 8 + static_cast<unsigned>(text_[at_++] - '0');
                }
                if (value > 0xFF) return std::nullopt;
                zanth::text::appendUtf8(out, value);
                continue;
            }
            switch (c) {
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'v': out += '\v'; break;
                default: out += c; break;  // \" \' \\ and any other character as itself
            }
        }
        return std::nullopt;
    }

    // An empty quoted string is a valid result, whereas an empty unquoted word is none: there the
    // next character cannot start a string at all.
    std::optional<std::string> string() {
        const char c = peek();
        if (c == '"' || c == '\'') return quoted();
        const std::size_t start = at_;
        while (at_ < text_.size() && isWordChar(text_[at_])) ++at_;
        if (at_ == start) return std::nullopt;
        return std::string(text_.substr(start, at_ - start));
    }

    // Blanks stay consumed even when the character does not match. That does no harm, as the
    // callers give up on the whole parse then.
    bool expect(char c) {
        if (!skipBlanks() || peek() != c) return false;
        ++at_;
        return true;
    }

    // Parses one value and leaves at_ just after it. Containers call back into this method with a
    // greater depth, and their contents are checked for syntax but not kept; only a string hands
    // its text back. None means a syntax error or nesting beyond kMaxDepth, and it ends the whole
    // parse.
    std::optional<Value> value(int depth) {
        if (depth > kMaxDepth || !skipBlanks()) return std::nullopt;
        const char c = peek();
        if (c == '{') {
            ++at_;
            for (;;) {
                if (!skipBlanks()) return std::nullopt;
                if (peek() == '}') {
                    ++at_;
                    return Value{};
                }
                std::optional<std::string> key = string();
                if (!key || !expect('=')) return std::nullopt;
                std::optional<Value> entry = value(depth + 1);
                // The ';' is required after each entry, the last one included.
                if (!entry || !expect(';')) return std::nullopt;
                // The first "URL" of the top dictionary counts, as in the other forms.
                if (depth == 0 && *key == "URL" && !urlSeen_) {
                    // Set even when the value is not a string, so that a second "URL" key does not
                    // replace the first.
                    urlSeen_ = true;
                    if (entry->kind == Kind::string) url_ = std::move(entry->text);
                }
            }
        }
        if (c == '(') {
            ++at_;
            if (!skipBlanks()) return std::nullopt;
            if (peek() == ')') {
                ++at_;
                return Value{};
            }
            for (;;) {
                if (!value(depth + 1) || !skipBlanks()) return std::nullopt;
                if (peek() == ',') {
                    ++at_;
                    // A comma may be followed directly by the closing parenthesis, so (a, b,) is
                    // accepted, while (,) is not.
                    if (!skipBlanks()) return std::nullopt;
                    if (peek() == ')') {
                        ++at_;
                        return Value{};
                    }
                    continue;
                }
                if (peek() != ')') return std::nullopt;
                ++at_;
                return Value{};
            }
        }
        if (c == '<') {
            ++at_;
            // Data such as <0fbd 77> is only checked for form: two hex digits make a byte, so
            // their number must be even, and blanks may stand anywhere between them.
            std::size_t digits = 0;
            while (at_ < text_.size() && text_[at_] != '>') {
                const char d = text_[at_++];
                if (std::isxdigit(static_cast<unsigned char>(d))) {
                    ++digits;
                } else if (d != ' ' && d != '\t' && d != '\n' && d != '\r') {
                    return std::nullopt;
                }
            }
            if (at_ >= text_.size() || digits % 2 != 0) return std::nullopt;
            ++at_;
            return Value{};
        }
        std::optional<std::string> text = string();
        if (!text) return std::nullopt;
        return Value{Kind::string, std::move(*text)};
    }

    std::string_view text_;
    std::size_t at_ = 0;
    bool urlSeen_ = false;
    std::optional<std::string> url_;
};

// The URL of a desktop entry of type Link.
std::optional<std::string> desktopLinkURL(const std::string& text) {
    // True while the lines belong to the [Desktop Entry] group. Another group's header turns it
    // off, so a Type or URL of an action group is not picked up.
    bool inEntry = false;
    std::optional<std::string> type;
    std::optional<std::string> url;
    std::size_t start = 0;
    // A last line without a newline ends at text.size(), which puts `start` one past it and stops
    // the loop. An empty text makes one round with an empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = zanth::text::trimWhitespaceAndNewlines(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = zanth::text::trimWhitespaceAndNewlines(std::string_view(line).substr(0, equals));
        const std::string value = zanth::text::trimWhitespaceAndNewlines(std::string_view(line).substr(equals + 1));
        // The first occurrence of each key counts. The comparison is exact, so a localised key
        // such as URL[de] is ignored.
        if (key == "Type" && !type) type = value;
        if (key == "URL" && !url) url = value;
    }
    // Decided after all lines are read, because Type may come after URL.
    if (type == "Link" && url && !url->empty()) return url;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> whyNoLinksAreReadFrom(const fs::path& file) {
    const std::string extension = lowerExtension(file);
    const bool isText = std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end();
    // Opened with the same flags as in readFileHead, so a named pipe does not block here either
    // and a file without read permission is reported with the system's own message.
    const zanth::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::string(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::string(std::strerror(errno));
    // What the file is comes before its extension: a folder called "links.txt" is reported as a
    // folder, not accepted for its name.
    if (S_ISDIR(info.st_mode)) return std::string("is a folder, not a list of links");
    if (!S_ISREG(info.st_mode)) return std::string("is not a regular file");
    if (!isText && extension != "webloc" && extension != "desktop") {
        std::string kinds;
        // Builds ".txt, .list, .urls" and so on from the table, so the message follows any change
        // to it.
        for (const std::string_view kind : kTextExtensions) kinds += (kinds.empty() ? "." : ", .") + std::string(kind);
        return "links are read only from text files (" + kinds + "), .webloc and .desktop files";
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxLinkListFileBytes) {
        // Shifting by 20 turns bytes into whole MiB.
        return "is larger than " + std::to_string(maxLinkListFileBytes >> 20) + " MiB, the most a list of links may be";
    }
    return std::nullopt;
}

namespace {

// Bytes that are no UTF-8 (a name in an older encoding, say) written as "%XX", the form a link
// holding them is sent in.
std::string escapedStrayBytes(std::string_view bytes) {
    // Text that is already valid is copied unchanged, without the walk below.
    if (zanth::text::isValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 64);
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t from = i;
        // nextCodePoint moves `i` past what it looked at, and the loop relies on that to advance
        // for stray bytes too. Valid characters are copied as they stand, so only the bytes
        // between them are escaped.
        const bool valid = zanth::text::nextCodePoint(bytes, i).has_value();
        const std::string_view part = bytes.substr(from, i - from);
        if (valid) {
            out.append(part);
        } else {
            out += zanth::text::percentEncoded(part);
        }
    }
    return out;
}

}  // namespace

// The extension is checked before the file is opened, so other kinds are not touched. A
// web-location file is then told apart by its content, as the same extension covers the binary,
// XML and old ASCII forms.
DroppedFileRead droppedFileText(const fs::path& file) {
    const std::string extension = lowerExtension(file);
    const bool isText = std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end();
    if (!isText && extension != "webloc" && extension != "desktop") return {};
    std::optional<FileHead> head = readFileHead(file, maxLinkListFileBytes);
    if (!head) return {};
    if (head->tooLarge) return {std::nullopt, true};
    // A list is read whatever stray bytes a line of it holds: the other lines' links are not lost
    // for it, and the line's own link is sent as it would be with such a byte.
    if (isText) return {escapedStrayBytes(head->bytes)};
    if (extension == "desktop") {
        // An entry with stray bytes is dropped whole, unlike a list: it holds a single link, so
        // there are no other lines to save.
        if (!zanth::text::isValidUtf8(head->bytes)) return {};
        return {desktopLinkURL(head->bytes)};
    }
    if (head->bytes.starts_with("bplist00")) return {BinaryPropertyListURLReader::read(head->bytes)};
    // The XML form starts with its declaration or an element; the old ASCII form with its
    // dictionary or a comment.
    std::string_view body = head->bytes;
    // The mark is removed only for this look at the first character. Both readers get the full
    // bytes and deal with a leading mark themselves.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const std::size_t first = body.find_first_not_of(" \t\r\n");
    // A '<' could also open data in the ASCII form, but that reader accepts nothing except a
    // dictionary at the top, so no link is lost by taking it for XML. A blank file goes on to the
    // ASCII reader and gives none.
    if (first != std::string_view::npos && body[first] == '<') return {PropertyListURLReader::read(head->bytes)};
    return {OpenStepPropertyListURLReader::read(head->bytes)};
}

}  // namespace fetchwell
