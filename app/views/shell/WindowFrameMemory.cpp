/*
 * Stores the main window's frame as a JSON object and fits a remembered frame to the screens
 * present now. Reading yields either a complete, range-checked frame or nothing. Placement picks a
 * screen, limits the content size, then moves the window with its decorations inside that screen;
 * a first start goes through the same placement.
 */
#include "app/views/shell/WindowFrameMemory.h"

#include <algorithm>

#include "kit/platform/ZanthDefaults.h"

namespace fetchwell {

std::optional<RememberedWindowFrame> readRememberedWindowFrame(const zanth::ZanthDefaults& defaults) {
    const auto stored = defaults.object(kWindowFrameDefaultsKey);
    if (!stored || !stored->is_object()) return std::nullopt;
    // Accepts integers only: a missing key, 12.5 or "12" all give nothing. The range is checked on
    // the wide type, before the narrowing to `int` could alter the value.
    const auto whole = [&](const char* key) -> std::optional<int> {
        const auto it = stored->find(key);
        if (it == stored->end() || !it->is_number_integer()) return std::nullopt;
        const auto value = it->get<long long>();
        // Beyond any desktop: a damaged file, not a place.
        if (value < -100'000 || value > 100'000) return std::nullopt;
        return static_cast<int>(value);
    };
    const auto x = whole("x");
    const auto y = whole("y");
    const auto width = whole("width");
    const auto height = whole("height");
    // The position may be negative, as on a screen left of the primary one, but the content must
    // be at least 1 by 1. One bad value rejects the whole frame.
    if (!x || !y || !width || !height || *width < 1 || *height < 1) return std::nullopt;
    RememberedWindowFrame frame;
    frame.rect = QRect(*x, *y, *width, *height);
    // Written by later versions only; a frame of more than a few hundred pixels is not one.
    const auto decoration = [&](const char* key) { return std::clamp(whole(key).value_or(0), 0, 400); };
    frame.decorations = QSize(decoration("decorationWidth"), decoration("decorationHeight"));
    // Optional, unlike the rectangle: a missing or non-boolean value counts as not maximised, and
    // the type check keeps `get<bool>()` from throwing.
    const auto maximized = stored->find("maximized");
    frame.maximized = maximized != stored->end() && maximized->is_boolean() && maximized->get<bool>();
    return frame;
}

void rememberWindowFrame(zanth::ZanthDefaults& defaults, const RememberedWindowFrame& frame) {
    // The key names must stay in step with those looked up in `readRememberedWindowFrame`.
    defaults.set(kWindowFrameDefaultsKey, nlohmann::json{{"x", frame.rect.x()},
                                                         {"y", frame.rect.y()},
                                                         {"width", frame.rect.width()},
                                                         {"height", frame.rect.height()},
                                                         {"decorationWidth", frame.decorations.width()},
                                                         {"decorationHeight", frame.decorations.height()},
                                                         {"maximized", frame.maximized}});
}

QRect placedWindowFrame(const QRect& remembered, const std::vector<QRect>& screens, QSize minimum, QSize decorations) {
    // With no screen to fit into, only the minimum size is applied and the position is kept.
    if (screens.empty()) return QRect(remembered.topLeft(), remembered.size().expandedTo(minimum));
    const QRect* target = &screens.front();
    long long bestOverlap = 0;
    for (const QRect& screen : screens) {
        const QRect overlap = screen.intersected(remembered);
        // The product is computed as `long long`, so large rectangles cannot overflow `int`.
        const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
        // The strict comparison lets the earlier screen win a tie and leaves the first one chosen
        // when nothing overlaps.
        if (area > bestOverlap) {
            bestOverlap = area;
            target = &screen;
        }
    }
    // The frame around the content takes room on the screen too: the whole window fits, also
    // where the least size does not.
    const QSize size =
        remembered.size().expandedTo(minimum).boundedTo(target->size() - decorations).expandedTo(QSize(1, 1));
    // Positions are worked out for the outer frame, so the decorations are added here and left out
    // again in the result.
    QRect placed(remembered.topLeft(), size + decorations);
    // Off the screens it overlapped nothing: centred on the primary one.
    if (bestOverlap == 0) placed.moveCenter(target->center());
    // `right()` is left + width - 1, hence the + 1. On a 1920x1040 screen at 0,0, content of
    // 800x600 with 10x30 decorations remembered at 1800,900 moves to 1110,410. The `max` keeps the
    // upper bound from falling below the lower one, which `std::clamp` requires, when the frame is
    // larger than the screen.
    placed.moveLeft(
        std::clamp(placed.left(), target->left(), std::max(target->left(), target->right() + 1 - placed.width())));
    placed.moveTop(
        std::clamp(placed.top(), target->top(), std::max(target->top(), target->bottom() + 1 - placed.height())));
    return QRect(placed.topLeft(), size);
}

QRect firstWindowFrame(QSize size, const QRect& screen, QSize minimum, QSize decorations) {
    // Centring uses the outer size, so the title bar and borders count; the content size alone is
    // then passed on, as `placedWindowFrame` adds the decorations itself.
    QRect frame(QPoint(0, 0), size + decorations);
    frame.moveCenter(screen.center());
    return placedWindowFrame(QRect(frame.topLeft(), size), {screen}, minimum, decorations);
}

}  // namespace fetchwell
