#pragma once

#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace zanth {
class ZanthDefaults;
}

namespace fetchwell {

// Where and how large the user left the main window, kept in the application's defaults so the
// next start shows it there again.
struct RememberedWindowFrame {
    QRect rect;               // the normal (not maximised) frame: its outer corner and the content's size
    QSize decorations{0, 0};  // what the window manager's frame adds to the content: borders, title bar
    bool maximized = false;
    bool operator==(const RememberedWindowFrame&) const = default;
};

inline constexpr const char* kWindowFrameDefaultsKey = "fetchwell.mainWindowFrame";

std::optional<RememberedWindowFrame> readRememberedWindowFrame(const zanth::ZanthDefaults& defaults);
void rememberWindowFrame(zanth::ZanthDefaults& defaults, const RememberedWindowFrame& frame);

// The remembered rectangle placed on the screens there are now: on the screen it overlaps most
// (the first when it overlaps none), no smaller than `minimum` where that screen has room for it,
// never larger than the screen with its `decorations`, and moved inside it with them. `screens`
// are the screens' available areas, the primary first.
QRect placedWindowFrame(const QRect& remembered, const std::vector<QRect>& screens, QSize minimum,
                        QSize decorations = QSize(0, 0));
// A first start's window: `size` with its `decorations` centred on `screen`, placed as above.
QRect firstWindowFrame(QSize size, const QRect& screen, QSize minimum, QSize decorations = QSize(0, 0));

}  // namespace fetchwell
