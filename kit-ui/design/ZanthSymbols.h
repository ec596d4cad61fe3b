#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QImage>

namespace zanth {

// The design's symbol names ("globe", "checkmark", ...) drawn on Linux: one table maps each to a
// freedesktop symbolic icon of the desktop's theme, tinted; when the theme has none (or theme
// icons are turned off, as tests do for repeatable pixels) a built-in QPainter glyph stands in.
struct ZanthSymbols {
    // The freedesktop icon name for a symbol; empty for a name the table does not know, and for
    // one that only the built-in glyph draws.
    static std::string_view themeIconName(std::string_view symbol);

    // A square image of `pixelSize` logical pixels at `devicePixelRatio`, in `tint`. An unknown
    // symbol gives a transparent image and is noted (see unknownSymbolsAsked()).
    static QImage image(std::string_view symbol, int pixelSize, const QColor& tint, double devicePixelRatio = 1.0);

    // Whether the built-in glyphs draw `symbol`.
    static bool hasGlyph(std::string_view symbol);
    // The names image() was asked for that nothing draws, in the order first asked; tests check
    // a screen asked for none, so a name missing from the table fails a test instead of drawing
    // blank.
    static std::vector<std::string> unknownSymbolsAsked();
    static void forgetUnknownSymbolsAsked();

    // On by default.
    static void setThemeIconsEnabled(bool enabled);
    static bool themeIconsEnabled();
};

}  // namespace zanth
