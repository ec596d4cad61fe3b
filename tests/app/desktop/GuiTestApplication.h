#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>

namespace fetchwell::test {

// The one GUI application of the test program, made on first use: fonts and image plugins need
// it, and the offscreen platform needs no display.
inline QGuiApplication& guiApplication() {
    static int argc = 1;
    static char name[] = "app_desktop_tests";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace fetchwell::test
