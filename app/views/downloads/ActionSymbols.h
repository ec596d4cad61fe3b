#pragma once

// The action symbols of the inspector, the card buttons, the row menu and the tray panel: our own
// glyphs for the few the shared tables lack, else the cards' and the kit's.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace fetchwell {

QPixmap actionSymbolPixmap(std::string_view symbol, double size, const QColor& tint, double devicePixelRatio);
QIcon actionSymbolIcon(std::string_view symbol, int size, const QColor& tint);

}  // namespace fetchwell
