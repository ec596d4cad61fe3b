#pragma once

#include <cstdint>

#include <QColor>

namespace zanth {

// An sRGB colour from 8-bit components, each taken as the exact quotient component / 255.
QColor zanthColor(int red, int green, int blue, double opacity = 1.0);

// White at an opacity: every translucent glass token is one of these.
QColor zanthWhite(double opacity);

// The hex initialiser: red is bits 16-23, green 8-15, blue 0-7; bits 24-31 are ignored and the
// opacity is passed through.
QColor zanthColor(std::uint32_t hex, double opacity);

// `color` with its opacity replaced by `opacity` (clamped to 0…1, NaN as 0).
QColor zanthWithOpacity(QColor color, double opacity);
// `color` with its own opacity multiplied by `factor`, the result clamped alike.
QColor zanthFadedBy(QColor color, double factor);

}  // namespace zanth
