/*
 * Decodes images held in memory with Leptonica and derives three results from them: text lines
 * through Tesseract, a 111-element feature vector, and the shift between two pictures by phase
 * correlation with FFTW. All image input passes through decodeOpaque, which checks the bytes and
 * the header before decoding; text and registration then work on 8-bit grey, the feature vector on
 * 32-bit colour. Between calls only the data folder, the tag table and the planner mutex persist.
 * Failures travel as ZanthVisionError: featurePrint folds those into one kind, and recognizeText
 * uses one as the signal to retry at the fast level.
 */
#include "kit/vision/ZanthVisionServices.h"

#include <allheaders.h>
#include <fftw3.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <string_view>

namespace zanth {

namespace fs = std::filesystem;

namespace {

// Larger images are refused before they are decoded: a small file can claim a huge canvas.
constexpr double kMaxPixels = 100'000'000.0;
// Registration works on at most this many pixels a side; the offset is scaled back.
constexpr int kRegistrationSide = 1024;

struct PixRelease {
    void operator()(PIX* pix) const {
        // pixDestroy takes the address of a pointer and nulls it, so it gets a local copy. A PIX
        // is reference counted: this gives up one reference, and the last one frees the pixels.
        PIX* p = pix;
        pixDestroy(&p);
    }
};
using Pix = std::unique_ptr<PIX, PixRelease>;

// Never returns, so it works as a guard: code after a call may rely on the tested condition.
[[noreturn]] void unreadable(const std::string& why) {
    throw ZanthVisionError(ZanthVisionError::Kind::unreadableImage, "The image cannot be read: " + why);
}

// The image as it decodes, transparent parts on white.
Pix decodeOpaque(std::span<const std::uint8_t> bytes) {
    // Comes first because the data pointer of an empty span may be null.
    if (bytes.empty()) unreadable("it is empty");
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    // Reads the header alone, which gives the size without allocating any pixels. Leptonica
    // returns nonzero on failure.
    if (pixReadHeaderMem(bytes.data(), bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
        unreadable("unknown or damaged format");
    }
    // Multiplied as double because the product can exceed a 32-bit int: 50,000 x 50,000 is 2.5
    // billion.
    if (static_cast<double>(w) * h > kMaxPixels) unreadable("it is too large");
    Pix pix(pixReadMem(bytes.data(), bytes.size()));
    if (!pix) unreadable("damaged data");
    // Four samples per pixel mean an alpha channel. The colour word holds red in its top byte and
    // alpha in its lowest, so 0xffffff00 is white. If blending returns null, the image goes on
    // unblended.
    if (pixGetSpp(pix.get()) == 4) {
        Pix flat(pixAlphaBlendUniform(pix.get(), 0xffffff00));
        if (flat) pix = std::move(flat);
    }
    return pix;
}

// The image as 8-bit grey.
Pix decodeGray(std::span<const std::uint8_t> bytes) {
    Pix pix = decodeOpaque(bytes);
    // The 0 asks for a result without a colour map, so each byte is a brightness. fillCanvas
    // depends on that when it reads pixels directly.
    Pix gray(pixConvertTo8(pix.get(), 0));
    if (!gray) unreadable("unsupported pixel format");
    return gray;
}

// --- Feature print ---

// The thumbnail the print is taken from, its lowest frequencies and its colour grid.
constexpr int kPrintSide = 32;
// Per axis: 8 x 8 coefficients less the constant one give 63 structure elements.
constexpr int kPrintFrequencies = 8;
// Has to divide kPrintSide evenly, as printElements cuts the thumbnail into whole blocks of 32 / 4
// = 8 cells. The grid adds 4 x 4 x 3 = 48 elements.
constexpr int kPrintColourSide = 4;
// Below this length (a brightness spread of about two grey levels) the structure is left
// unscaled, so the noise of a flat picture is not blown up to a full-length vector.
constexpr double kPrintContrastFloor = 2.0 * kPrintSide;
// The colour grid counts about as much as the structure: black against white over the whole
// picture moves it by 1.
constexpr double kPrintColourWeight = 1.0 / kPrintColourSide;

// Serves both as a running sum and as an average, hence doubles that start at zero.
struct PrintCell {
    double r = 0, g = 0, b = 0;
};

// For each of `cells` equal parts of [0, length): the pixels it covers and how much of each, as
// a share of the part, so that every part averages what lies under it however the image scales.
std::vector<std::vector<std::pair<int, double>>> areaShares(int length, int cells) {
    // Length 5 in 2 cells gives a step of 2.5: cell 0 takes pixels 0 and 1 at 0.4 and pixel 2 at
    // 0.2, cell 1 takes pixel 2 at 0.2 and pixels 3 and 4 at 0.4. When enlarging, length 2 in 4
    // cells, each cell lies within one pixel and takes it with share 1.
    std::vector<std::vector<std::pair<int, double>>> shares(static_cast<std::size_t>(cells));
    const double step = static_cast<double>(length) / cells;
    for (int c = 0; c < cells; ++c) {
        const double from = c * step;
        const double to = (c + 1) * step;
        // The test against length holds even if rounding puts `to` a hair above it; callers use p
        // as an index.
        for (int p = static_cast<int>(std::floor(from)); p < length && p < to; ++p) {
            const double covered = std::min<double>(p + 1, to) - std::max<double>(p, from);
            if (covered > 0) shares[static_cast<std::size_t>(c)].emplace_back(p, covered / step);
        }
    }
    return shares;
}

// The image averaged over a side x side grid of equal areas, in 0...255 per channel.
std::vector<PrintCell> areaThumbnail(PIX* rgb, int side) {
    const int w = pixGetWidth(rgb);
    const int h = pixGetHeight(rgb);
    const auto columns = areaShares(w, side);
    // The cells each row falls in, with its share in each.
    std::vector<std::vector<std::pair<int, double>>> rowCells(static_cast<std::size_t>(h));
    const auto rows = areaShares(h, side);
    // Turns the cell-to-rows table round into row-to-cells, so that the image can be read once
    // from top to bottom and each row is averaged across only once, even when it straddles two
    // cells.
    for (int cy = 0; cy < side; ++cy) {
        for (const auto& [y, share] : rows[static_cast<std::size_t>(cy)]) {
            rowCells[static_cast<std::size_t>(y)].emplace_back(cy, share);
        }
    }
    const l_uint32* data = pixGetData(rgb);
    const int wpl = pixGetWpl(rgb);
    std::vector<PrintCell> out(static_cast<std::size_t>(side) * side);
    std::vector<PrintCell> line(static_cast<std::size_t>(side));
    for (int y = 0; y < h; ++y) {
        // At 32 bits a pixel fills one word, so row[x] is pixel x. Any other depth would be
        // misread, which is why featurePrint converts first.
        const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int c = 0; c < side; ++c) {
            // The shares of one part add up to 1, so the sum stays within 0...255.
            PrintCell sum;
            for (const auto& [x, share] : columns[static_cast<std::size_t>(c)]) {
                l_int32 r = 0, g = 0, b = 0;
                extractRGBValues(row[x], &r, &g, &b);
                sum.r += share * r;
                sum.g += share * g;
                sum.b += share * b;
            }
            line[static_cast<std::size_t>(c)] = sum;
        }
        // At 48 rows on 32 cells the step is 1.5, so row 1 lies half in cell 0 and half in cell 1
        // and adds a third of its value to both. `line` is overwritten in full for each row and
        // needs no clearing.
        for (const auto& [cy, share] : rowCells[static_cast<std::size_t>(y)]) {
            for (int c = 0; c < side; ++c) {
                PrintCell& cell = out[static_cast<std::size_t>(cy) * side + c];
                cell.r += share * line[static_cast<std::size_t>(c)].r;
                cell.g += share * line[static_cast<std::size_t>(c)].g;
                cell.b += share * line[static_cast<std::size_t>(c)].b;
            }
        }
    }
    return out;
}

// The weights add up to 1, so a grey cell keeps its value and its colour differences come out as
// zero.
double printLuma(const PrintCell& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Puts the 63 structure elements first, then the 48 colour elements cell by cell. computeDistance
// compares by position, so a change of order or count makes new prints incomparable with older
// ones.
std::vector<float> printElements(PIX* rgb) {
    constexpr int n = kPrintSide;
    const std::vector<PrintCell> thumb = areaThumbnail(rgb, n);
    std::vector<double> luma(thumb.size());
    for (std::size_t i = 0; i < thumb.size(); ++i) luma[i] = printLuma(thumb[i]);

    // The orthonormal 2-D DCT-II of the brightness, lowest frequencies only, without the mean.
    std::vector<double> basis(static_cast<std::size_t>(kPrintFrequencies) * n);
    // Row u of the table holds the cosine of frequency u at the 32 cell centres. The scales make
    // the rows orthonormal, so coefficients keep the length of the brightness pattern: a spread of
    // 2 grey levels over 32 x 32 cells has length 2 x 32 = 64, which is where kPrintContrastFloor
    // lies.
    for (int u = 0; u < kPrintFrequencies; ++u) {
        const double scale = u == 0 ? std::sqrt(1.0 / n) : std::sqrt(2.0 / n);
        for (int x = 0; x < n; ++x) {
            basis[static_cast<std::size_t>(u) * n + x] =
                scale * std::cos(std::numbers::pi * (2 * x + 1) * u / (2.0 * n));
        }
    }
    std::vector<double> structure;
    structure.reserve(kPrintFrequencies * kPrintFrequencies - 1);
    for (int v = 0; v < kPrintFrequencies; ++v) {
        for (int u = 0; u < kPrintFrequencies; ++u) {
            // The constant coefficient is just the mean brightness times 32. Leaving it out keeps
            // a uniform brightening from changing the structure; the colour grid still records it.
            if (u == 0 && v == 0) continue;
            double sum = 0;
            // The transform is separable: each row is projected on frequency u, then the 32
            // results on frequency v.
            for (int y = 0; y < n; ++y) {
                double across = 0;
                for (int x = 0; x < n; ++x) {
                    across += luma[static_cast<std::size_t>(y) * n + x] * basis[static_cast<std::size_t>(u) * n + x];
                }
                sum += across * basis[static_cast<std::size_t>(v) * n + y];
            }
            structure.push_back(sum);
        }
    }
    // A raw length of 640 is divided by itself and gives a unit vector; a faint 32 is divided by
    // the floor of 64 and ends at 0.5. The floor also prevents a division by zero for a flat
    // picture.
    double length = 0;
    for (const double s : structure) length += s * s;
    length = std::max(std::sqrt(length), kPrintContrastFloor);

    std::vector<float> elements;
    elements.reserve(structure.size() + kPrintColourSide * kPrintColourSide * 3);
    for (const double s : structure) elements.push_back(static_cast<float>(s / length));

    // Brightness and the two colour differences, averaged over a coarse grid.
    constexpr int block = n / kPrintColourSide;
    for (int gy = 0; gy < kPrintColourSide; ++gy) {
        for (int gx = 0; gx < kPrintColourSide; ++gx) {
            PrintCell mean;
            for (int y = gy * block; y < (gy + 1) * block; ++y) {
                for (int x = gx * block; x < (gx + 1) * block; ++x) {
                    const PrintCell& c = thumb[static_cast<std::size_t>(y) * n + x];
                    mean.r += c.r;
                    mean.g += c.g;
                    mean.b += c.b;
                }
            }
            // A block sums 64 cells of up to 255, so dividing by 64 x 255 = 16,320 puts white at
            // 1.
            const double count = static_cast<double>(block) * block * 255.0;
            mean = {mean.r / count, mean.g / count, mean.b / count};
            const double y = printLuma(mean);
            // Pure red gives 0.299, -0.299 and 0.701; any grey gives its brightness and two zeros.
            // After the weight of 0.25, black against white differs by 0.25 in each of 16 cells, a
            // distance of sqrt(16 x 0.0625) = 1.
            for (const double value : {y, mean.b - y, mean.r - y}) {
                elements.push_back(static_cast<float>(value * kPrintColourWeight));
            }
        }
    }
    return elements;
}

// The folder tesseract reads its language data from.
std::optional<fs::path> tessdataFolder() {
    // Found once, on the first call, and kept for the life of the process, a failed search
    // included. Concurrent first callers wait for the one that runs the initializer.
    static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
        tesseract::TessBaseAPI api;
        // With a null path Tesseract searches its own locations, so loading English reveals which
        // folder it settles on.
        if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            // No English data; the prefix (or the built-in folder) may still hold others.
            if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return fs::path(prefix);
            return std::nullopt;
        }
        // Copied into a path before `api`, which owns the string, is destroyed.
        return fs::path(api.GetDatapath());
    }();
    return folder;
}

// Works by byte range, so the result doesn't depend on the process locale and bytes outside A-Z
// stay as they are.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Only the first subtag selects the language; later ones matter just for Chinese and Serbian. An
// unlisted language gives nullopt. Several tags can share a code (nb, nn and no all give nor), so
// callers have to expect duplicates.
std::optional<std::string> tesseractCode(std::string_view tag) {
    static const std::map<std::string, std::string, std::less<>> codes = {
        {"af", "afr"}, {"ar", "ara"}, {"az", "aze"},    {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},
        {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"},    {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"},
        {"es", "spa"}, {"et", "est"}, {"eu", "eus"},    {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"},
        {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"},    {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"},
        {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"},    {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"}, {"ko", "kor"},
        {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"},    {"ml", "mal"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},
        {"nb", "nor"}, {"nl", "nld"}, {"nn", "nor"},    {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
        {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"},    {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"sw", "swa"},
        {"ta", "tam"}, {"te", "tel"}, {"th", "tha"},    {"tl", "tgl"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"},
        {"uz", "uzb"}, {"vi", "vie"}, {"zh", "chi_sim"}};
    std::vector<std::string> subtags;
    std::string lowered = asciiLower(tag);
    std::replace(lowered.begin(), lowered.end(), '_', '-');
    std::size_t start = 0;
    // "zh_TW" has become "zh-tw" and splits into "zh" and "tw". The <= lets even an empty tag push
    // one empty subtag, so front() below is valid and the lookup just fails.
    while (start <= lowered.size()) {
        const auto dash = lowered.find('-', start);
        subtags.push_back(lowered.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    const auto it = codes.find(subtags.front());
    if (it == codes.end()) return std::nullopt;
    const auto has = [&](std::string_view subtag) {
        // Starts after the language itself, so only script, region and other later subtags can
        // match.
        return std::find(subtags.begin() + 1, subtags.end(), subtag) != subtags.end();
    };
    // An explicit script outranks the region: "zh-HK" gives chi_tra, but "zh-Hans-HK" stays
    // chi_sim.
    if (it->second == "chi_sim" && (has("hant") || ((has("tw") || has("hk") || has("mo")) && !has("hans")))) {
        return "chi_tra";
    }
    if (it->second == "srp" && has("latn")) return "srp_latn";
    return it->second;
}

// Runs one attempt with an engine of its own, so a failed accurate pass leaves nothing behind for
// the fast one. Needs at least one code in `languages`, joined with "+".
ZanthOCRResult recognizeOnce(PIX* image, const std::string& languages, bool accurate) {
    const auto folder = tessdataFolder();
    tesseract::TessBaseAPI api;
    // Parallel lists: values[i] belongs to names[i], so both must grow together. They go in
    // through Init because the dictionary switches take effect only while the language data loads.
    // The debug_file entry silences Tesseract's own messages.
    std::vector<std::string> names = {"debug_file"};
    std::vector<std::string> values = {"/dev/null"};
    if (!accurate) {
        // The fast level reads what the network sees, without the dictionaries' correction.
        names.insert(names.end(), {"load_system_dawg", "load_freq_dawg"});
        values.insert(values.end(), {"0", "0"});
    }
    if (api.Init(folder ? folder->c_str() : nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names,
                 &values, false) != 0) {
        throw ZanthVisionError(ZanthVisionError::Kind::noLanguageData,
                               "The text recognizer could not load the languages \"" + languages + "\".");
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(image);
    // Must follow SetImage, as the resolution belongs to the image the engine holds. Images that
    // carry none are taken as 300 dpi.
    if (pixGetXRes(image) <= 0) api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
        throw ZanthVisionError(ZanthVisionError::Kind::recognitionFailed, "Text recognition failed.");
    }
    ZanthOCRResult result;
    // The iterator is the caller's to delete and refers to the engine's results; being declared
    // after `api`, it is destroyed before it.
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return result;
    const double width = pixGetWidth(image);
    const double height = pixGetHeight(image);
    // In a do-while loop `continue` jumps to the condition, so a skipped line still advances the
    // iterator.
    do {
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!raw) continue;
        std::string text = raw.get();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        if (text.empty()) continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        ZanthOCRLine line;
        line.text = std::move(text);
        // Tesseract counts pixels from the top left, the result in fractions from the lower left.
        // In a 1000 x 500 image a box from (100, 50) to (400, 100) becomes x 0.1, y (500 - 100) /
        // 500 = 0.8, width 0.3, height 0.1.
        line.boundingBox = {left / width, (height - bottom) / height, (right - left) / width, (bottom - top) / height};
        // Tesseract reports percent: 87 becomes 0.87.
        line.confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
        result.lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return result;
}

// Plans are made and destroyed one at a time: FFTW's planner is not thread-safe.
std::mutex& plannerMutex() {
    // One mutex for all calls. It covers planning only; fftw_execute may run in several threads at
    // once, so transforms don't wait for each other.
    static std::mutex mutex;
    return mutex;
}

// Owns memory from fftw_malloc, which is aligned for FFTW's vector code and must go back through
// fftw_free. Takes a size in bytes, not elements. Copying is barred because two owners would free
// the block twice.
struct FftwBuffer {
    void* data;
    explicit FftwBuffer(std::size_t bytes) : data(fftw_malloc(bytes)) {
        if (!data) throw std::bad_alloc();
    }
    ~FftwBuffer() { fftw_free(data); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
};

// The image, less its mean, on a canvas of width × height padded with zeros.
void fillCanvas(PIX* pix, int width, int height, double* out) {
    // Expects 8-bit grey and a canvas at least as large as the image, which lands in the upper
    // left corner. Without the mean removed, the step from picture to zero padding would correlate
    // with itself and pull the result towards no shift. Pixels 100 and 200 become -50 and 50; a
    // flat image becomes all zeros.
    const int w = pixGetWidth(pix);
    const int h = pixGetHeight(pix);
    const l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) sum += GET_DATA_BYTE(data + y * wpl, x);
    }
    const double mean = sum / (static_cast<double>(w) * h);
    std::fill(out, out + static_cast<std::size_t>(width) * height, 0.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            out[static_cast<std::size_t>(y) * width + x] = GET_DATA_BYTE(data + y * wpl, x) - mean;
    }
}

}  // namespace

std::string ZanthOCRResult::fullText() const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The feed goes in front of each line but the first, so none trails at the end.
        if (i > 0) text += '\n';
        text += lines[i].text;
    }
    return text;
}

// Two structure parts of at most unit length lie at most 2 apart, and the colour grid adds at most
// about 1.95, for yellow against blue. Squared and summed, that bounds the distance near 2.8.
float ZanthFeaturePrint::computeDistance(const ZanthFeaturePrint& other) const {
    double sum = 0;
    const std::size_t count = std::min(elements_.size(), other.elements_.size());
    for (std::size_t i = 0; i < count; ++i) {
        const double d = static_cast<double>(elements_[i]) - other.elements_[i];
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

namespace ZanthVisionServices {

std::vector<std::string> tesseractLanguages(const std::vector<std::string>& bcp47Tags) {
    const auto folder = tessdataFolder();
    const auto installed = [&](const std::string& code) {
        // The error_code overload makes a failing lookup count as not installed instead of
        // throwing. Without a folder nothing is installed and the list ends up empty.
        std::error_code ec;
        return folder && fs::exists(*folder / (code + ".traineddata"), ec);
    };
    std::vector<std::string> out;
    for (const auto& tag : bcp47Tags) {
        const auto code = tesseractCode(tag);
        // English is skipped here wherever it was asked for and appended after the loop, even if
        // no tag named it. With all data installed, "en-US", "nb", "no", "de" give nor, deu, eng.
        if (!code || *code == "eng" || !installed(*code)) continue;
        if (std::find(out.begin(), out.end(), *code) == out.end()) out.push_back(*code);
    }
    if (installed("eng")) out.push_back("eng");
    return out;
}

ZanthFeaturePrint featurePrint(std::span<const std::uint8_t> image) {
    Pix rgb;
    // The specific reason is dropped: a failed decode and a failed conversion both leave `rgb`
    // empty and meet in the single throw below. Other exceptions, such as bad_alloc, pass through.
    try {
        Pix pix = decodeOpaque(image);
        rgb.reset(pixConvertTo32(pix.get()));
    } catch (const ZanthVisionError&) {}
    if (!rgb) {
        throw ZanthVisionError(ZanthVisionError::Kind::noFeaturePrint, "Could not compute image feature print.");
    }
    return ZanthFeaturePrint(printElements(rgb.get()));
}

ZanthOCRResult recognizeText(std::span<const std::uint8_t> image, const std::vector<std::string>& languages,
                             bool accurate) {
    // Decoded outside the try below, so an unreadable image is reported as such and never retried.
    Pix gray = decodeGray(image);
    const auto codes = tesseractLanguages(languages);
    if (codes.empty()) {
        throw ZanthVisionError(ZanthVisionError::Kind::noLanguageData, "No text recognition data is installed.");
    }
    std::string joined;
    for (const auto& code : codes) joined += (joined.empty() ? "" : "+") + code;
    // Everything runs on the CPU, so the ladder is the requested level, then the fast one.
    if (accurate) {
        // Only an exception leads on to the fast level; an accurate pass that finds no lines is a
        // final answer.
        try {
            return recognizeOnce(gray.get(), joined, true);
        } catch (const ZanthVisionError&) {}
    }
    return recognizeOnce(gray.get(), joined, false);
}

ZanthVector2 translationalOffset(std::span<const std::uint8_t> from, std::span<const std::uint8_t> to) {
    Pix a = decodeGray(from);
    Pix b = decodeGray(to);
    const int largest =
        std::max({pixGetWidth(a.get()), pixGetHeight(a.get()), pixGetWidth(b.get()), pixGetHeight(b.get())});
    double scale = 1.0;
    if (largest > kRegistrationSide) {
        // One factor for both images, taken from the longest side of either, keeps them comparable
        // and lets a single division undo it. At 4096 pixels it is 0.25, so a peak at 10 means 40
        // pixels, and offsets come in steps of 4.
        scale = static_cast<double>(kRegistrationSide) / largest;
        Pix sa(pixScale(a.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale)));
        Pix sb(pixScale(b.get(), static_cast<l_float32>(scale), static_cast<l_float32>(scale)));
        if (!sa || !sb) unreadable("it cannot be scaled");
        a = std::move(sa);
        b = std::move(sb);
    }
    const int width = std::max(pixGetWidth(a.get()), pixGetWidth(b.get()));
    const int height = std::max(pixGetHeight(a.get()), pixGetHeight(b.get()));
    const std::size_t real = static_cast<std::size_t>(width) * height;
    // The spectrum of real input is symmetric, so FFTW stores only width / 2 + 1 values per row:
    // 513 for 1024.
    const std::size_t complexCount = static_cast<std::size_t>(height) * (width / 2 + 1);

    FftwBuffer spaceA(sizeof(double) * real), spaceB(sizeof(double) * real);
    FftwBuffer freqA(sizeof(fftw_complex) * complexCount), freqB(sizeof(fftw_complex) * complexCount);
    auto* inA = static_cast<double*>(spaceA.data);
    auto* inB = static_cast<double*>(spaceB.data);
    auto* outA = static_cast<fftw_complex*>(freqA.data);
    auto* outB = static_cast<fftw_complex*>(freqB.data);

    fftw_plan forwardA, forwardB, inverse;
    {
        // Plans are bound to these buffers and made before they are filled. FFTW_ESTIMATE leaves
        // the arrays alone, but the measuring modes overwrite them, so keep this order. FFTW takes
        // the row count first.
        std::lock_guard lock(plannerMutex());
        forwardA = fftw_plan_dft_r2c_2d(height, width, inA, outA, FFTW_ESTIMATE);
        forwardB = fftw_plan_dft_r2c_2d(height, width, inB, outB, FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_2d(height, width, outA, inA, FFTW_ESTIMATE);
    }
    fillCanvas(a.get(), width, height, inA);
    fillCanvas(b.get(), width, height, inB);
    fftw_execute(forwardA);
    fftw_execute(forwardB);
    // The normalized cross-power spectrum of `to` against `from`: its inverse peaks at the shift.
    for (std::size_t i = 0; i < complexCount; ++i) {
        // B times the conjugate of A. Both parts are computed before outA is overwritten.
        // Conjugating B instead would turn the sign of the offset round.
        const double re = outB[i][0] * outA[i][0] + outB[i][1] * outA[i][1];
        const double im = outB[i][1] * outA[i][0] - outB[i][0] * outA[i][1];
        const double magnitude = std::hypot(re, im);
        // Dividing by the magnitude keeps only the phase, which carries the shift. A frequency
        // with next to no energy has no usable phase and is zeroed rather than divided by almost
        // nothing.
        if (magnitude > 1e-9) {
            outA[i][0] = re / magnitude;
            outA[i][1] = im / magnitude;
        } else {
            outA[i][0] = 0;
            outA[i][1] = 0;
        }
    }
    // Writes the correlation over the first image's pixels in inA. FFTW doesn't normalize the
    // inverse, so a perfect match peaks near width x height; the flatness threshold below grows
    // with `real` for that reason.
    fftw_execute(inverse);
    {
        std::lock_guard lock(plannerMutex());
        fftw_destroy_plan(forwardA);
        fftw_destroy_plan(forwardB);
        fftw_destroy_plan(inverse);
    }
    // The strict comparison keeps the first of equal peaks.
    std::size_t best = 0;
    for (std::size_t i = 1; i < real; ++i) {
        if (inA[i] > inA[best]) best = i;
    }
    // A flat correlation: nothing in common to align.
    if (!(inA[best] > 1e-6 * static_cast<double>(real))) return {};
    // On a canvas 1000 wide, index 2003 is column 3 of row 2.
    int px = static_cast<int>(best % static_cast<std::size_t>(width));
    int py = static_cast<int>(best / static_cast<std::size_t>(width));
    // The correlation wraps round, so positions past the middle are negative shifts: column 990 of
    // 1000 means 10 pixels to the left. Offsets therefore reach at most half the canvas either
    // way.
    if (px > width / 2) px -= width;
    if (py > height / 2) py -= height;
    // Rows run downwards in the image; the offset's y runs upwards.
    return {px / scale, -py / scale};
}

}  // namespace ZanthVisionServices

}  // namespace zanth
