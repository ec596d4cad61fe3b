#pragma once

#include <QColor>

class QLineEdit;

namespace zanth {

// Dresses a line edit as glass: no bezel, 12.5 px regular text in textPrimary, the given
// padding, `fill` (surface2 unless given) in a continuous rounded rectangle with a 1-point inside
// border in `border` (borderSubtle unless given). Calling it again replaces the earlier dressing.
void zanthGlassInputField(QLineEdit* field, double cornerRadius = 8, double horizontalPadding = 10,
                          double verticalPadding = 7, QColor fill = {}, QColor border = {});

}  // namespace zanth
