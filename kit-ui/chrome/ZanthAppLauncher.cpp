/*
 * Stores the delegate and the menu controller in function-local statics, attaches the menu bar and
 * then blocks in the event loop. Both are stored before anything uses them, so code run from the
 * loop can reach them through the accessors.
 */
#include "kit-ui/chrome/ZanthAppLauncher.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

namespace zanth {
namespace {

std::unique_ptr<ZanthAppActivationDelegate>& strongDelegate() {
    static std::unique_ptr<ZanthAppActivationDelegate> delegate;
    return delegate;
}

std::unique_ptr<ZanthAppMenuController>& strongMenuController() {
    static std::unique_ptr<ZanthAppMenuController> controller;
    return controller;
}

}  // namespace

int ZanthAppLauncher::run(std::unique_ptr<ZanthAppActivationDelegate> delegate, ZanthAppMenuController::Options options,
                          QMainWindow* mainWindow) {
    strongDelegate() = std::move(delegate);
    strongMenuController() = std::make_unique<ZanthAppMenuController>(std::move(options));
    if (mainWindow != nullptr) mainWindow->setMenuBar(strongMenuController()->mainMenu());
    // The zero timer fires once exec() processes events, so launching is reported from inside the
    // loop. A null delegate merely skips the report.
    if (ZanthAppActivationDelegate* d = strongDelegate().get()) {
        QTimer::singleShot(0, d, [d] { d->applicationDidFinishLaunching(); });
    }
    return QApplication::exec();
}

ZanthAppActivationDelegate* ZanthAppLauncher::delegate() { return strongDelegate().get(); }

ZanthAppMenuController* ZanthAppLauncher::menuController() { return strongMenuController().get(); }

}  // namespace zanth
