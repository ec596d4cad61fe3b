#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/views/shell/FetchwellQuitPath.h"
#include "core/model/DownloadTaskRecord.h"
#include "kit/localization/ZanthLanguage.h"

class QWidget;

namespace fetchwell {

class FetchwellQuitPath;
class FetchwellViewModel;
class SpaceBarPreviewFilter;

// Opened links and files, from the command line or a later start: web links and files together
// through the view model's intake (several make a Bulk Import), then every other link in order
// through the opened-link handling. The view model decides what each link does (and ignores what
// it cannot use).
void handOverOpened(FetchwellViewModel& viewModel, std::vector<std::string> urls,
                    std::vector<std::filesystem::path> files);

// The texts of the question before a user's quit. The informative text promises a resume right
// where each left off only for downloads that keep their bytes; those whose server cannot resume
// (bytes fetched, no byte ranges) are named as starting over from 0. While the state folder takes
// no writes it promises nothing: it says so and names the downloads that quitting would lose.
struct QuitQuestionTexts {
    std::string text;
    std::string informativeText;
};
QuitQuestionTexts quitQuestionTexts(const QuitQuestion& question, zanth::ZanthLanguage language);

// The question before a user's quit while downloads run or wait: "<n> active download(s) in
// progress" (or would be lost with the state that cannot be saved). True for "Pause & Quit".
bool askToQuitWhileDownloading(const QuitQuestion& question, zanth::ZanthLanguage language, QWidget* parent);

// The application's launch, reopen and quit behaviour around the main window. Main thread.
class FetchwellAppDelegate : public QObject {
    Q_OBJECT
public:
    FetchwellAppDelegate(FetchwellViewModel& viewModel, FetchwellQuitPath& quitPath, QWidget& mainWindow,
                         QObject* parent = nullptr);
    ~FetchwellAppDelegate() override;

    // Shows and activates the window, or (`background`) keeps it hidden, also against a show
    // that arrives a moment later; then watches the space bar and the application's quit
    // requests.
    void applicationDidFinishLaunching(bool background);
    // Brings the window forward: shown, restored when minimised, raised and activated. Always true.
    bool applicationShouldHandleReopen();
    // Hands the links and files over, then brings the window forward when `activate` is set.
    void openOpened(std::vector<std::string> urls, std::vector<std::filesystem::path> files, bool activate);
    // Stops watching the space bar.
    void applicationWillTerminate();

    bool isWatchingSpaceBar() const { return spaceBarFilter_ != nullptr; }

protected:
    // The application's quit request (Ctrl+Q, the Quit item, the platform) takes the quit path.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hideMainWindow();
    // A link sheet opened while the window is hidden (a --background start) brings the window:
    // a sheet nobody sees would lose its link.
    void showWindowForLinkSheet();

    FetchwellViewModel& viewModel_;
    FetchwellQuitPath& quitPath_;
    QPointer<QWidget> mainWindow_;
    SpaceBarPreviewFilter* spaceBarFilter_ = nullptr;
    bool launched_ = false;
};

}  // namespace fetchwell
