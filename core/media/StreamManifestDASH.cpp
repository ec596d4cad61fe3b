#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/media/StreamManifestInspector.h"
#include "core/media/StreamManifestText.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell {

namespace {

// The attributes a representation reads; an adaptation set supplies those it leaves out
// (except the bandwidth, which is always the representation's own).
struct RepresentationAttributes {
    std::optional<std::string> mimeType, height, width, bandwidth, codecs, frameRate;

    void inheritFrom(const RepresentationAttributes& set) {
        if (!mimeType) mimeType = set.mimeType;
        if (!height) height = set.height;
        if (!width) width = set.width;
        if (!codecs) codecs = set.codecs;
        if (!frameRate) frameRate = set.frameRate;
    }
};

enum class ElementKind { other, adaptationSet, contentProtection };

struct DashReader {
    XML_Parser parser = nullptr;
    std::vector<ElementKind> open;                         // one entry per open element
    std::vector<RepresentationAttributes> adaptationSets;  // the enclosing ones, innermost last
    std::vector<RepresentationAttributes> representations;
    std::optional<std::string> mediaPresentationDuration;
    bool isLive = false;
    bool sawProtection = false;
    bool sawDRMSystem = false;
    bool hasSeparateAudio = false;
    int protectionDepth = 0;
    std::string protectionText;  // character data inside ContentProtection, lower-cased later
};

std::string_view localName(const XML_Char* name) {
    std::string_view n(name);
    const std::size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

bool isDRMMarker(std::string_view lowered) {
    for (std::string_view marker : {"edef8ba9", "9a04f079", "widevine", "playready"}) {
        if (lowered.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

bool allDigits(const std::optional<std::string>& s) {
    return s && !s->empty() && std::all_of(s->begin(), s->end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> digitsValue(const std::optional<std::string>& s) {
    if (!allDigits(s)) return std::nullopt;
    return zanth::number::parseInt64(*s);
}

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& r = *static_cast<DashReader*>(data);
    const std::string element = zanth::text::lowercased(localName(name));

    ElementKind kind = ElementKind::other;
    if (element == "adaptationset") kind = ElementKind::adaptationSet;
    if (element == "contentprotection") {
        kind = ElementKind::contentProtection;
        r.sawProtection = true;
        ++r.protectionDepth;
    }
    if (r.protectionDepth > 0 && isDRMMarker(element)) r.sawDRMSystem = true;

    RepresentationAttributes own;
    for (const XML_Char** a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
        const std::string key = zanth::text::lowercased(localName(a[0]));
        const std::string value = a[1];
        const std::string lowered = zanth::text::lowercased(value);
        if (r.protectionDepth > 0 && isDRMMarker(lowered)) r.sawDRMSystem = true;
        if (key == "mimetype") {
            own.mimeType = lowered;
            if (lowered.rfind("audio/", 0) == 0) r.hasSeparateAudio = true;
        } else if (key == "contenttype") {
            if (lowered == "audio") r.hasSeparateAudio = true;
        } else if (key == "mediapresentationduration") {
            if (!r.mediaPresentationDuration && !value.empty()) r.mediaPresentationDuration = value;
        } else if (key == "type") {
            if (element == "mpd" && lowered == "dynamic") r.isLive = true;
        } else if (key == "height") {
            own.height = value;
        } else if (key == "width") {
            own.width = value;
        } else if (key == "bandwidth") {
            own.bandwidth = value;
        } else if (key == "codecs") {
            own.codecs = value;
        } else if (key == "framerate") {
            own.frameRate = value;
        }
    }

    if (kind == ElementKind::adaptationSet) {
        if (!r.adaptationSets.empty()) own.inheritFrom(r.adaptationSets.back());
        r.adaptationSets.push_back(own);
    } else if (element == "representation") {
        if (!r.adaptationSets.empty()) own.inheritFrom(r.adaptationSets.back());
        r.representations.push_back(std::move(own));
    }
    r.open.push_back(kind);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto& r = *static_cast<DashReader*>(data);
    if (r.open.empty()) return;
    const ElementKind kind = r.open.back();
    r.open.pop_back();
    if (kind == ElementKind::adaptationSet && !r.adaptationSets.empty()) r.adaptationSets.pop_back();
    if (kind == ElementKind::contentProtection && r.protectionDepth > 0) --r.protectionDepth;
}

void XMLCALL onText(void* data, const XML_Char* text, int length) {
    auto& r = *static_cast<DashReader*>(data);
    if (r.protectionDepth > 0 && length > 0) r.protectionText.append(text, static_cast<std::size_t>(length));
}

// A manifest has no business declaring entities; refusing them keeps expansion attacks out.
void XMLCALL onEntityDeclaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                 const XML_Char*, const XML_Char*, const XML_Char*) {
    XML_StopParser(static_cast<DashReader*>(data)->parser, XML_FALSE);
}

// Reads as much of the document as is well formed; what came before an error still counts.
void readDocument(DashReader& reader, std::string_view text) {
    // The text is already UTF-8, whatever the declaration says.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (parser == nullptr) return;
    reader.parser = parser;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onText);
    XML_SetEntityDeclHandler(parser, onEntityDeclaration);

    constexpr std::size_t kPiece = 1 << 20;
    std::size_t offset = 0;
    do {
        const std::size_t length = std::min(kPiece, text.size() - offset);
        const bool last = offset + length == text.size();
        if (XML_Parse(parser, text.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
            XML_STATUS_OK) {
            break;
        }
        offset += length;
    } while (offset < text.size());
    XML_ParserFree(parser);
    reader.parser = nullptr;
}

}  // namespace

StreamManifestInfo StreamManifestInspector::parseDASHManifest(std::string_view text, std::string_view baseURL) {
    DashReader reader;
    readDocument(reader, text);

    StreamManifestInfo info;
    info.kind = StreamManifestKind::dash;
    info.sourceURLString = manifest_text::absoluteText(baseURL);
    info.isLive = reader.isLive;
    if (reader.sawProtection) {
        info.isEncrypted = true;
        if (reader.sawDRMSystem || isDRMMarker(zanth::text::lowercased(reader.protectionText))) {
            info.isDRMProtected = true;
            info.encryptionMethod = "DRM (CENC)";
        } else {
            info.encryptionMethod = "CENC";
        }
    }
    info.durationSeconds = parseISODuration(reader.mediaPresentationDuration);
    info.hasSeparateAudio = reader.hasSeparateAudio;

    std::vector<StreamVariantInfo> variants;
    for (const auto& rep : reader.representations) {
        const std::string mime = rep.mimeType.value_or("");
        if (mime.rfind("audio/", 0) == 0) continue;
        const auto declaredHeight = digitsValue(rep.height);
        if (!declaredHeight && mime.rfind("video/", 0) != 0) continue;

        StreamVariantInfo variant;
        variant.urlString = info.sourceURLString;
        variant.width = digitsValue(rep.width);
        variant.height = manifest_text::effectiveHeight(variant.width, declaredHeight);
        variant.bandwidth = digitsValue(rep.bandwidth).value_or(0);
        variant.frameRate = parseFrameRate(rep.frameRate);
        variant.codecs = rep.codecs;
        variant.label = formatQualityLabel(variant.height, variant.bandwidth, variant.frameRate);
        variant.estimatedBytes = estimatedBytes(variant.bandwidth, info.durationSeconds);
        variants.push_back(std::move(variant));
    }
    info.variants = deduplicateAndSortVariants(std::move(variants), true);
    return info;
}

}  // namespace fetchwell
