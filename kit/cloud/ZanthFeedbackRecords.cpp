/*
 * Backs the feedback records with a fixed table of kinds and with errors that can word themselves
 * in English or Turkish. Raw value, title and symbol lookups go through that table, so a kind's
 * wire name and its display texts stay side by side. An error is built through a named factory
 * that fills just the slots its kind uses. Its text is then put together on request from those
 * slots and the language asked for, except for the English copy, which is made once at
 * construction.
 */
#include "kit/cloud/ZanthFeedbackRecords.h"

#include <utility>

#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

namespace {

struct KindRow {
    ZanthFeedbackKind kind;
    std::string_view raw;
    std::string_view en;
    std::string_view tr;
    std::string_view symbol;
};

// The order matches the enum and allFeedbackKinds(), which keeps a list of its own: a new kind has
// to be added in both places. The raw column is what is sent to the server, so changing it changes
// the request, while the title columns are display text.
constexpr std::array<KindRow, 4> kKinds{{
    {ZanthFeedbackKind::bug, "bug", "Bug Report", "Hata Bildirimi", "ladybug.fill"},
    {ZanthFeedbackKind::feature, "feature", "Feature & Improvement", "Özellik & İyileştirme", "sparkles"},
    {ZanthFeedbackKind::newApp, "new_app", "New App Idea", "Yeni Program Fikri", "lightbulb.fill"},
    {ZanthFeedbackKind::general, "general", "General Feedback", "Genel Görüş", "bubble.left.and.bubble.right.fill"},
}};

// Finds the row by comparing kinds, not by using the enum as an index, so reordering the table
// cannot mix up the texts. A value outside the enum falls back to the first row, bug, which lets
// callers use the reference unchecked.
const KindRow& row(ZanthFeedbackKind kind) {
    for (const auto& r : kKinds) {
        if (r.kind == kind) return r;
    }
    return kKinds[0];
}

}  // namespace

std::string_view rawValue(ZanthFeedbackKind kind) { return row(kind).raw; }

// The reverse of rawValue(): "new_app" gives newApp, while "newApp" or "Bug" gives nothing.
std::optional<ZanthFeedbackKind> feedbackKindFromRawValue(std::string_view text) {
    for (const auto& r : kKinds) {
        if (r.raw == text) return r.kind;
    }
    return std::nullopt;
}

const std::array<ZanthFeedbackKind, 4>& allFeedbackKinds() {
    static const std::array<ZanthFeedbackKind, 4> all{ZanthFeedbackKind::bug, ZanthFeedbackKind::feature,
                                                      ZanthFeedbackKind::newApp, ZanthFeedbackKind::general};
    return all;
}

std::string feedbackKindTitle(ZanthFeedbackKind kind, ZanthLanguage language) {
    return zanthText(row(kind).en, row(kind).tr, language);
}

std::string_view feedbackKindSymbolName(ZanthFeedbackKind kind) { return row(kind).symbol; }

std::string ZanthFeedbackScreenshot::formattedSize() const {
    return ZanthByteFormatter::format(static_cast<std::int64_t>(data.size()));
}

ZanthFeedbackError::ZanthFeedbackError(Kind kind, int number, std::string text, std::string host)
    : kind_(kind), number_(number), text_(std::move(text)), host_(std::move(host)) {
    // what() is noexcept and hands out a pointer, so its text is built here and kept in the
    // object. This has to run after the other members are set, because errorDescription reads
    // them.
    english_ = errorDescription(ZanthLanguage::en);
}

ZanthFeedbackError ZanthFeedbackError::tooManyScreenshots(int max) { return {Kind::tooManyScreenshots, max, {}, {}}; }
ZanthFeedbackError ZanthFeedbackError::screenshotTooLarge(int maxMB) {
    return {Kind::screenshotTooLarge, maxMB, {}, {}};
}
ZanthFeedbackError ZanthFeedbackError::invalidScreenshotType() { return {Kind::invalidScreenshotType, 0, {}, {}}; }
ZanthFeedbackError ZanthFeedbackError::serverRejected(std::string text) {
    return {Kind::serverRejected, 0, std::move(text), {}};
}
// The private constructor takes text before host, the opposite of this parameter order, so the two
// are swapped here.
ZanthFeedbackError ZanthFeedbackError::networkFailure(std::string host, std::string reason) {
    return {Kind::networkFailure, 0, std::move(reason), std::move(host)};
}
ZanthFeedbackError ZanthFeedbackError::invalidEndpoint() { return {Kind::invalidEndpoint, 0, {}, {}}; }
ZanthFeedbackError ZanthFeedbackError::invalidEmail() { return {Kind::invalidEmail, 0, {}, {}}; }
ZanthFeedbackError ZanthFeedbackError::messageTooShort() { return {Kind::messageTooShort, 0, {}, {}}; }

std::string ZanthFeedbackError::errorDescription() const { return errorDescription(ZanthLanguage::current()); }

std::string ZanthFeedbackError::errorDescription(ZanthLanguage language) const {
    const std::string n = std::to_string(number_);
    switch (kind_) {
        case Kind::tooManyScreenshots:
            return zanthText("You can attach up to " + n + " screenshots.",
                             "En fazla " + n + " ekran görüntüsü ekleyebilirsiniz.", language);
        case Kind::screenshotTooLarge:
            return zanthText("Each screenshot must be smaller than " + n + " MB.",
                             "Her ekran görüntüsü en fazla " + n + " MB olabilir.", language);
        case Kind::invalidScreenshotType:
            return zanthText("A screenshot has an invalid file type.", "Bir ekran görüntüsünün dosya türü geçersiz.",
                             language);
        // The server's own words are shown as received, whichever language is asked for.
        case Kind::serverRejected: return text_;
        case Kind::networkFailure:
            return zanthText("Could not reach " + host_ + " (" + text_ +
                                 "). You can open the feedback page in your browser instead.",
                             host_ + " adresine ulaşılamadı (" + text_ +
                                 "). Bunun yerine geri bildirim sayfasını tarayıcınızda açabilirsiniz.",
                             language);
        case Kind::invalidEndpoint:
            return zanthText("Feedback server address could not be resolved.",
                             "Geri bildirim sunucusunun adresi çözümlenemedi.", language);
        case Kind::invalidEmail:
            return zanthText("Please enter a valid email address.", "Lütfen geçerli bir e-posta adresi girin.",
                             language);
        case Kind::messageTooShort:
            return zanthText("Please write a bit more detail (at least 10 characters).",
                             "Lütfen biraz daha ayrıntı yazın (en az 10 karakter).", language);
    }
    // Reached only if kind_ holds a value outside the enum, as each listed case returns.
    return text_;
}

}  // namespace zanth
