#pragma once

class QLineEdit;

namespace zanth {

// Dresses a line edit as glass: no bezel, 12.5 px regular text in textPrimary, the given
// padding, surface2 in a continuous rounded rectangle with a 1-point inside border in
// borderSubtle. Calling it again replaces the earlier dressing.
void zanthGlassInputField(QLineEdit* field, double cornerRadius = 8, double horizontalPadding = 10,
                          double verticalPadding = 7);

}  // namespace zanth
