#pragma once

#include <QColor>

namespace zanth {

// The glass levels every surface, border and text takes over a palette's ground. Each colour is
// built once, on first read from any thread.
struct ZanthGlassTokens {
    static const QColor& surface1();       // white 0.06: glass cards
    static const QColor& surface2();       // white 0.10: inactive buttons, fields, the language capsule
    static const QColor& surface3();       // white 0.16: active glass buttons
    static const QColor& borderSubtle();   // white 0.14
    static const QColor& borderStrong();   // white 0.28: active glass buttons only
    static const QColor& textPrimary();    // white 0.96
    static const QColor& textSecondary();  // white 0.72
    static const QColor& textMuted();      // white 0.50
    static const QColor& success();
    static const QColor& warning();
    static const QColor& danger();
    static const QColor& accentViolet();
    static const QColor& accentCyan();
};

}  // namespace zanth
