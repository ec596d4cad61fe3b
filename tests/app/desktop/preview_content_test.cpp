/*
 * Feeds small generated files to makePreviewContent and checks which kind of preview comes back,
 * with its text, picture, note and names. The PNG helpers assemble a file by hand, checksums
 * included, so that its header can claim a size that no pixel data backs. The fixture sets up the
 * GUI application and a temporary folder for each test, and its write() returns the path that the
 * preview is then made from.
 */
#include "app/desktop/PreviewContent.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/app/desktop/GuiTestApplication.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::preview {
namespace {

namespace fs = std::filesystem;

// Works bit by bit from the low end. When the low bit is 1, 0u - 1u is all ones and lets the
// polynomial through; when it is 0 the mask is 0 and the step is a plain shift. Empty input leaves
// the start value, whose complement is 0.
std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// 20'000 is 0x4E20, so the four shifts append the bytes 00 00 4E 20. The counter has to be signed,
// because the loop ends when it reaches -8.
void appendBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length field counts the data alone, while the checksum covers type and data together. A
// chunk that breaks either rule is malformed, and the decoder could then reject the file for that
// instead of for its claimed size.
void appendChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + std::string(data);
    out += body;
    appendBigEndian(out, crc32(body));
}

// A PNG of a few dozen bytes whose header claims the given size (8-bit RGBA): no pixel data.
std::string pngClaimingSize(std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    // The explicit length keeps the zero bytes; a string made from the bare literal would end
    // after the first two.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));  // empty zlib stream
    appendChunk(png, "IEND", "");
    return png;
}

std::string encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// RGB32 carries no alpha, so the same picture can be saved as PNG and as JPEG.
QImage filled(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

class PreviewContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::guiApplication();
        dir_ = test::makeTempDir("preview");
    }
    fs::path write(const std::string& name, std::string_view bytes) {
        const fs::path file = dir_ / name;
        test::writeFile(file, bytes);
        return file;
    }
    fs::path dir_;
};

TEST_F(PreviewContentTest, PicturesAreDecodedAndScaledDownToTheWindow) {
    PreviewLimits limits;
    limits.maxImageSize = QSize(100, 100);
    const auto small = makePreviewContent(write("dot.png", encoded(filled(40, 30), "PNG")), limits);
    ASSERT_EQ(small.kind, PreviewKind::image);
    EXPECT_EQ(small.image.size(), QSize(40, 30));
    EXPECT_EQ(small.image.pixelColor(5, 5), QColor(Qt::darkCyan));

    // Decoded at a reduced size where the format can, scaled afterwards where it cannot.
    for (const char* format : {"PNG", "JPEG"}) {
        // 400x200 has to fit into 100x100. The width decides, with a factor of 1/4, and the kept
        // proportions give 100x50.
        const auto wide =
            makePreviewContent(write(std::string("wide.") + format, encoded(filled(400, 200), format)), limits);
        ASSERT_EQ(wide.kind, PreviewKind::image) << format;
        EXPECT_EQ(wide.image.size(), QSize(100, 50)) << format;
    }
    EXPECT_EQ(small.displayName, "dot.png");
    EXPECT_FALSE(small.sizeText.isEmpty());
}

TEST_F(PreviewContentTest, APictureClaimingGigabytesIsNeverDecoded) {
    // At four bytes a pixel the claim comes to 1.6 GB, while the file itself is 65 bytes: 8 of
    // signature, 25 for IHDR, 20 for IDAT and 12 for IEND.
    const std::string tiny = pngClaimingSize(20'000, 20'000);
    ASSERT_LT(tiny.size(), 100u);
    const fs::path file = write("huge.png", tiny);
    const auto content = makePreviewContent(file);
    EXPECT_EQ(content.kind, PreviewKind::fileInfo);
    EXPECT_TRUE(content.image.isNull());
    EXPECT_EQ(content.note, "The picture is too large to preview.");
    EXPECT_EQ(content.byteCount, static_cast<std::int64_t>(tiny.size()));
    EXPECT_EQ(content.iconName, "image-png");

    // Below the limit the same claim is let through and then fails for want of pixels.
    PreviewLimits generous;
    // The limit is 1,048,576 bytes and 64x64 pixels need 16,384, so this file passes the size
    // check and reaches the decoder.
    generous.maxDecodedImageBytes = std::int64_t{1} << 20;
    const auto modest = makePreviewContent(write("modest.png", pngClaimingSize(64, 64)), generous);
    EXPECT_EQ(modest.kind, PreviewKind::fileInfo);
    EXPECT_EQ(modest.note, "The file could not be read.");
}

TEST_F(PreviewContentTest, ATruncatedJPEGShowsWhatDecodedOrOnlyItsName) {
    const std::string jpeg = encoded(filled(64, 48), "JPEG");
    // Cut inside the header: no size can be read.
    const auto headless = makePreviewContent(write("cut.jpg", jpeg.substr(0, 20)));
    EXPECT_EQ(headless.kind, PreviewKind::fileInfo);
    EXPECT_EQ(headless.note, "The file could not be read.");
    // Cut inside the scan: the decoder fills in what is missing, at the promised size.
    const auto half = makePreviewContent(write("half.jpg", jpeg.substr(0, jpeg.size() / 2)));
    // How much of a cut scan is usable is up to the JPEG decoder, so both outcomes are accepted,
    // each with its own conditions.
    if (half.kind == PreviewKind::image) {
        EXPECT_EQ(half.image.size(), QSize(64, 48));
    } else {
        EXPECT_EQ(half.kind, PreviewKind::fileInfo);
        EXPECT_FALSE(half.note.isEmpty());
    }
}

TEST_F(PreviewContentTest, TextIsShownFromItsStartWithInvalidBytesReplaced) {
    // C3 opens a two-byte character, but "(" cannot continue it. Only the C3 becomes the
    // replacement character and the bracket survives.
    const auto plain = makePreviewContent(write("notes.txt", "first line\nbad \xC3( byte\n"));
    ASSERT_EQ(plain.kind, PreviewKind::text);
    EXPECT_EQ(plain.text, QString::fromUtf8("first line\nbad \xEF\xBF\xBD( byte\n"));
    EXPECT_FALSE(plain.textTruncated);

    // The limit falls inside "ç" (two bytes): the half character is left out.
    PreviewLimits limits;
    // Eight bytes cover "abcdefg" and the first byte of the next character, so seven characters
    // remain.
    limits.maxTextBytes = 8;
    const auto cut = makePreviewContent(write("long.log", "abcdefg\xC3\xA7 and more"), limits);
    ASSERT_EQ(cut.kind, PreviewKind::text);
    EXPECT_EQ(cut.text, "abcdefg");
    EXPECT_TRUE(cut.textTruncated);

    // With one byte per character, the default limit of 256 KiB shows up directly as the text's
    // length.
    const auto full = makePreviewContent(write("big.txt", std::string(300 * 1024, 'x')));
    EXPECT_EQ(full.text.size(), 256 * 1024);
    EXPECT_TRUE(full.textTruncated);
}

TEST_F(PreviewContentTest, BinaryDataNamedAsTextIsNotShownAsText) {
    // The length of 8 keeps the embedded zero bytes, which the literal alone would cut off after
    // \x90.
    const auto content = makePreviewContent(write("readme.txt", std::string("MZ\x90\0\x03\0\0\0", 8)));
    EXPECT_EQ(content.kind, PreviewKind::fileInfo);
    EXPECT_TRUE(content.text.isEmpty());
    EXPECT_EQ(content.note, "The file holds binary data.");
}

TEST_F(PreviewContentTest, MediaShowsTheStillWhenThereIsOne) {
    const fs::path clip = write("clip.mp4", "not really a video");
    const std::string still = encoded(filled(48, 27), "JPEG");
    std::optional<fs::path> asked;
    // The callback stands in for the maker of stills. It notes which file it was asked about, so
    // the test can check that the clip's own path was passed on.
    const auto withStill = makePreviewContent(clip, {}, [&](const fs::path& file) -> std::optional<std::string> {
        asked = file;
        return still;
    });
    ASSERT_EQ(withStill.kind, PreviewKind::mediaStill);
    EXPECT_EQ(withStill.image.size(), QSize(48, 27));
    EXPECT_EQ(asked, clip);

    const auto without = makePreviewContent(clip, {}, [](const fs::path&) { return std::optional<std::string>(); });
    EXPECT_EQ(without.kind, PreviewKind::fileInfo);
    EXPECT_EQ(without.iconName, "video-mp4");
    EXPECT_TRUE(without.note.isEmpty());
    const auto garbage = makePreviewContent(clip, {}, [](const fs::path&) { return std::optional<std::string>("xx"); });
    EXPECT_EQ(garbage.kind, PreviewKind::fileInfo);
}

TEST_F(PreviewContentTest, OtherFilesGiveIconNameAndSize) {
    const auto archive = makePreviewContent(write("bundle.zip", std::string(1500, 'z')));
    EXPECT_EQ(archive.kind, PreviewKind::fileInfo);
    EXPECT_EQ(archive.sizeText, "1.5 KB");
    EXPECT_EQ(archive.iconName, "application-zip");
    EXPECT_FALSE(archive.genericIconName.isEmpty());
}

TEST_F(PreviewContentTest, ANameWithALineBreakIsShownOnOneLine) {
    const auto content = makePreviewContent(write("two\nlines\x7F.txt", "hello"));
    EXPECT_EQ(content.kind, PreviewKind::text);
    EXPECT_EQ(content.displayName, QString::fromUtf8("two\xEF\xBF\xBDlines\xEF\xBF\xBD.txt"));
    // The valid two-byte character stays as it is, while the lone FF, which cannot occur in UTF-8,
    // is replaced.
    EXPECT_EQ(previewDisplayName("/dl/caf\xC3\xA9 \xFF.bin"), QString::fromUtf8("caf\xC3\xA9 \xEF\xBF\xBD.bin"));
}

TEST_F(PreviewContentTest, AFileDeletedFirstIsReportedAsNotFound) {
    const fs::path file = write("gone.png", encoded(filled(4, 4), "PNG"));
    fs::remove(file);
    const auto content = makePreviewContent(file);
    EXPECT_EQ(content.kind, PreviewKind::notFound);
    EXPECT_EQ(content.note, "The file no longer exists.");
    EXPECT_EQ(content.displayName, "gone.png");
    // The size is unset rather than 0, which keeps a missing file apart from an empty one.
    EXPECT_FALSE(content.byteCount);
}

}  // namespace
}  // namespace fetchwell::preview
