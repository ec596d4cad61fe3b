#pragma once

#include <string_view>

#include <QColor>

class QPainter;

namespace zanth {

// The built-in glyphs of the sheets and forms (probe details, checklists, fields), in the same
// 16 x 16 box as ZanthSymbols' own; false for a symbol it does not draw. Used by
// ZanthSymbols::image only.
bool drawFormGlyph(QPainter& p, std::string_view symbol, const QColor& tint);

}  // namespace zanth
