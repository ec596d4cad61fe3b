#pragma once

#include <QIcon>
#include <QImage>

namespace fetchwell {

// The icon theme's name looked up for the tray: a tray host recolours a symbolic theme icon to
// suit its panel.
inline constexpr const char* kTrayThemeIconName = "folder-download-symbolic";

// The tray's fixed icon: the icon theme's symbolic download icon when the theme has one, else
// outlinedTrayIcon(). Main thread.
QIcon fetchwellTrayIcon();

// The application's white arrow ringed by a dark halo, so that it reads on light and dark panels
// alike, drawn at each size a tray asks for.
QIcon outlinedTrayIcon();

// One size of outlinedTrayIcon(), `pixelSize` pixels square; null when the size cannot be drawn.
QImage outlinedTrayImage(int pixelSize);

}  // namespace fetchwell
