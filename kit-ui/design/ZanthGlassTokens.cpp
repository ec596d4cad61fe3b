/*
 * Supplies the shared colours of the glass look. Each accessor keeps its colour in a
 * function-local static and returns a reference to that one object, so repeated reads during
 * painting build nothing new. The neutral levels are white at different strengths, so the ground
 * below shows through them, while the status and accent colours are given as red, green and blue.
 */
#include "kit-ui/design/ZanthGlassTokens.h"

#include "kit-ui/design/ZanthColor.h"

namespace zanth {

// Function-local statics: the compiler's one-time initialisation makes a racing first read safe.
const QColor& ZanthGlassTokens::surface1() {
    static const QColor c = zanthWhite(0.06);
    return c;
}
const QColor& ZanthGlassTokens::surface2() {
    static const QColor c = zanthWhite(0.10);
    return c;
}
const QColor& ZanthGlassTokens::surface3() {
    static const QColor c = zanthWhite(0.16);
    return c;
}
const QColor& ZanthGlassTokens::borderSubtle() {
    static const QColor c = zanthWhite(0.14);
    return c;
}
const QColor& ZanthGlassTokens::borderStrong() {
    // Twice the strength of the subtle border's 0.14.
    static const QColor c = zanthWhite(0.28);
    return c;
}
const QColor& ZanthGlassTokens::textPrimary() {
    // The three text levels step down from here: 0.96, 0.72, then 0.50.
    static const QColor c = zanthWhite(0.96);
    return c;
}
const QColor& ZanthGlassTokens::textSecondary() {
    static const QColor c = zanthWhite(0.72);
    return c;
}
const QColor& ZanthGlassTokens::textMuted() {
    static const QColor c = zanthWhite(0.50);
    return c;
}
const QColor& ZanthGlassTokens::success() {
    static const QColor c = zanthColor(62, 230, 168);
    return c;
}
const QColor& ZanthGlassTokens::warning() {
    static const QColor c = zanthColor(255, 184, 77);
    return c;
}
const QColor& ZanthGlassTokens::danger() {
    static const QColor c = zanthColor(255, 100, 124);
    return c;
}
const QColor& ZanthGlassTokens::accentViolet() {
    static const QColor c = zanthColor(169, 139, 255);
    return c;
}
const QColor& ZanthGlassTokens::accentCyan() {
    static const QColor c = zanthColor(56, 232, 255);
    return c;
}

}  // namespace zanth
