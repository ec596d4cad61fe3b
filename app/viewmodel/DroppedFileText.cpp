// What a dropped or opened file holds for the intake: the lines of a text file, the link of a
// web-location or desktop link file.

#include "app/viewmodel/DroppedFileText.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <utility>

#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace fs = std::filesystem;

std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return zanth::text::lowercased(extension);
}

namespace {

// The most a dropped or opened file contributes; a larger text file is cut at its last line
// break inside this limit, a larger web-location file is skipped.
constexpr std::size_t kMaxDroppedFileBytes = 1 << 20;

constexpr std::array<std::string_view, 7> kTextExtensions{"txt", "list", "urls", "m3u", "m3u8", "csv", "md"};

struct FileHead {
    std::string bytes;
    bool truncated = false;
};

// At most `limit` bytes of the file; none when it cannot be read.
std::optional<FileHead> readFileHead(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    FileHead head;
    head.bytes.resize(limit + 1);
    in.read(head.bytes.data(), static_cast<std::streamsize>(limit + 1));
    if (in.bad()) return std::nullopt;
    head.bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (head.bytes.size() > limit) {
        head.bytes.resize(limit);
        head.truncated = true;
    }
    return head;
}

// The "URL" string of the top dictionary of an XML property list.
class PropertyListURLReader {
public:
    static std::optional<std::string> read(const std::string& xml) {
        PropertyListURLReader reader;
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (parser == nullptr) return std::nullopt;
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, &PropertyListURLReader::onStart, &PropertyListURLReader::onEnd);
        XML_SetCharacterDataHandler(parser, &PropertyListURLReader::onText);
        const bool ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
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
        if (self->capturing_) self->text_.append(text, static_cast<std::size_t>(length));
    }

    // A child of the top dictionary: depth 2 under <plist>, or 1 when the dictionary is the root.
    bool isTopDictionaryChild() const {
        if (stack_.size() == 3) return stack_[0] == "plist" && stack_[1] == "dict";
        if (stack_.size() == 2) return stack_[0] == "dict";
        return false;
    }

    void start(std::string_view name) {
        stack_.emplace_back(name);
        if (!isTopDictionaryChild()) return;
        if (valueIsURL_) {
            // The element right after <key>URL</key> is its value; only a string counts.
            valueIsURL_ = false;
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
        if (isTopDictionaryChild() && capturing_) {
            capturing_ = false;
            if (name == "key") {
                valueIsURL_ = text_ == "URL" && !done_;
            } else if (name == "string") {
                url_ = text_;
                done_ = true;
            }
        }
        if (!stack_.empty()) stack_.pop_back();
    }

    std::vector<std::string> stack_;
    std::string text_;
    bool capturing_ = false;
    bool valueIsURL_ = false;
    bool done_ = false;
    std::optional<std::string> url_;
};

// The URL of a desktop entry of type Link.
std::optional<std::string> desktopLinkURL(const std::string& text) {
    bool inEntry = false;
    std::optional<std::string> type;
    std::optional<std::string> url;
    std::size_t start = 0;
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
        if (key == "Type" && !type) type = value;
        if (key == "URL" && !url) url = value;
    }
    if (type == "Link" && url && !url->empty()) return url;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> droppedFileText(const fs::path& file) {
    const std::string extension = lowerExtension(file);
    const bool isText = std::find(kTextExtensions.begin(), kTextExtensions.end(), extension) != kTextExtensions.end();
    if (!isText && extension != "webloc" && extension != "desktop") return std::nullopt;
    std::optional<FileHead> head = readFileHead(file, kMaxDroppedFileBytes);
    if (!head) return std::nullopt;
    if (isText) {
        if (head->truncated) {
            const std::size_t lastBreak = head->bytes.rfind('\n');
            if (lastBreak == std::string::npos) return std::nullopt;
            head->bytes.resize(lastBreak + 1);
        }
        if (!zanth::text::isValidUtf8(head->bytes)) return std::nullopt;
        return std::move(head->bytes);
    }
    if (head->truncated) return std::nullopt;
    if (extension == "desktop") {
        if (!zanth::text::isValidUtf8(head->bytes)) return std::nullopt;
        return desktopLinkURL(head->bytes);
    }
    return PropertyListURLReader::read(head->bytes);
}

}  // namespace fetchwell
