#pragma once

#include <memory>

#include "kit-ui/chrome/ZanthAppActivationDelegate.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

class QMainWindow;

namespace zanth {

// The one call with which a suite application starts on the running QApplication: keeps the
// activation delegate and the menu controller for the life of the process, puts the menu bar on
// the main window, tells the delegate that launching finished once the event loop runs, and runs
// the loop. Returns the loop's exit code.
struct ZanthAppLauncher {
    static int run(std::unique_ptr<ZanthAppActivationDelegate> delegate, ZanthAppMenuController::Options options,
                   QMainWindow* mainWindow);

    // What run keeps (nullptr before it ran).
    static ZanthAppActivationDelegate* delegate();
    static ZanthAppMenuController* menuController();
};

}  // namespace zanth
