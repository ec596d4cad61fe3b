/*
 * Declares the sheet dialog that shows two tools as cards, with buttons and a log, on top of the
 * shared DownloadSheetDialog. The base gives the window its look, its bound texts and its toast;
 * this class adds closeSheet() and overrides reject() and closeAllowed(), so it has its own say in
 * closing. Its widget pointers start null, and a language change ends in refresh().
 */
#pragma once

#include <QColor>

#include <string>

#include "app/forms/DependencySetupSheetForm.h"
#include "app/views/sheets/DownloadSheetParts.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;

namespace zanth {
class ZanthBusyIndicator;
}  // namespace zanth

namespace fetchwell {

class ClampedLabel;

// The media-tool setup sheet: what is installed, the installation, its progress and log.
class DependencySetupSheetView : public DownloadSheetDialog {
    Q_OBJECT
public:
    DependencySetupSheetView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // The accessors lend out the sheet's own widgets. The base sets WA_DeleteOnClose, so none of
    // these pointers may be kept past the close.
    QAbstractButton* installButton() const { return install_; }
    QAbstractButton* skipButton() const { return skip_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* copyCommandButton() const { return copy_; }
    QAbstractButton* startButton() const { return start_; }
    ClampedLabel* statusLine() const { return status_; }
    QPlainTextEdit* logView() const { return log_; }

    // Closes through the view model, which remembers the offer was made.
    void closeSheet();
    void reject() override;

protected:
    // The base's closeEvent() asks this first and ignores the event on false.
    bool closeAllowed() const override;

private:
    void refresh();
    // The base replays its bound texts before it calls this, so whatever refresh() writes comes
    // last and wins.
    void languageChanged() override { refresh(); }

    QColor accent_;
    std::string ffmpegCommand_;
    QLabel* headerMark_ = nullptr;
    // One tool's card: its symbol tile, the path found and the status badge.
    struct ToolCard {
        std::string symbol;
        QWidget* card = nullptr;
        QLabel* mark = nullptr;
        QLabel* path = nullptr;
        QWidget* badge = nullptr;
        QLabel* badgeMark = nullptr;
        zanth::ZanthBusyIndicator* badgeSpinner = nullptr;
        QLabel* badgeText = nullptr;
    };
    ToolCard ytDlp_;
    ToolCard ffmpeg_;
    QLabel* noteMark_ = nullptr;
    QLabel* statusMark_ = nullptr;
    zanth::ZanthBusyIndicator* statusSpinner_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* progress_ = nullptr;
    ClampedLabel* status_ = nullptr;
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
