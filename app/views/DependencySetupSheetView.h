#pragma once

#include <QColor>

#include <string>

#include "app/views/DownloadSheetParts.h"
#include "core/media/MediaBinaryInstallerService.h"
#include "kit/localization/ZanthLanguage.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace fetchwell {

// Which parts of the setup sheet show, from the view model's install state.
struct DependencySetupVisibility {
    bool closeAllowed = true;  // the close button, Escape and the window's own close
    bool progress = false;
    bool readyBanner = false;
    bool recheck = false;
    bool copyCommand = false;
    bool cancel = false;
    bool skipAndInstall = false;
    bool startDownloading = false;

    friend bool operator==(const DependencySetupVisibility&, const DependencySetupVisibility&) = default;
};
DependencySetupVisibility dependencySetupVisibility(bool installing, bool ready, bool statusEmpty, bool failed);

enum class DependencyBadge { installed, installing, required };
DependencyBadge dependencyBadge(bool installed, bool installing);

// How the tools will be installed; `ffmpegCommand` is this system's package-manager command.
std::string dependencyInstallerNote(const MediaDependencyStatus& status, const std::string& ffmpegCommand,
                                    zanth::ZanthLanguage language);
// What "Copy Command" copies: the Homebrew line where Homebrew is, else the ffmpeg command.
std::string dependencyCopyCommand(const MediaDependencyStatus& status, const std::string& ffmpegCommand);

// The media-tool setup sheet: what is installed, the installation, its progress and log.
class DependencySetupSheetView : public DownloadSheetDialog {
    Q_OBJECT
public:
    DependencySetupSheetView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    QAbstractButton* installButton() const { return install_; }
    QAbstractButton* skipButton() const { return skip_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* copyCommandButton() const { return copy_; }
    QAbstractButton* startButton() const { return start_; }
    QLabel* installerNote() const { return note_; }
    QLabel* statusLine() const { return status_; }

    // Closes through the view model, which remembers the offer was made.
    void closeSheet();
    void reject() override;

protected:
    bool closeAllowed() const override;

private:
    void refresh();
    void languageChanged() override { refresh(); }

    QColor accent_;
    std::string ffmpegCommand_;
    QLabel* headerMark_ = nullptr;
    QLabel* ytDlpPath_ = nullptr;
    QLabel* ytDlpBadge_ = nullptr;
    QLabel* ffmpegPath_ = nullptr;
    QLabel* ffmpegBadge_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QWidget* ready_ = nullptr;
    QAbstractButton* recheck_ = nullptr;
    QAbstractButton* copy_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* skip_ = nullptr;
    QAbstractButton* install_ = nullptr;
    QAbstractButton* start_ = nullptr;
};

}  // namespace fetchwell
