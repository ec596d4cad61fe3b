#include "kit-ui/design/ZanthColor.h"

#include <algorithm>
#include <cmath>

namespace zanth {
namespace {

// QColor turns an opacity outside 0...1 into an invalid colour; the drawing would vanish.
float unitOpacity(double opacity) {
    return std::isnan(opacity) ? 0.0f : static_cast<float>(std::clamp(opacity, 0.0, 1.0));
}

}  // namespace

QColor zanthColor(int red, int green, int blue, double opacity) {
    // QColor keeps 16 bits a channel, so c / 255 lands exactly on c * 257.
    return QColor::fromRgbF(static_cast<float>(red / 255.0), static_cast<float>(green / 255.0),
                            static_cast<float>(blue / 255.0), unitOpacity(opacity));
}

QColor zanthWhite(double opacity) { return zanthColor(255, 255, 255, opacity); }

QColor zanthColor(std::uint32_t hex, double opacity) {
    return zanthColor(static_cast<int>((hex >> 16) & 0xFF), static_cast<int>((hex >> 8) & 0xFF),
                      static_cast<int>(hex & 0xFF), opacity);
}

QColor zanthWithOpacity(QColor color, double opacity) {
    color.setAlphaF(unitOpacity(opacity));
    return color;
}

QColor zanthFadedBy(QColor color, double factor) { return zanthWithOpacity(color, color.alphaF() * factor); }

}  // namespace zanth
