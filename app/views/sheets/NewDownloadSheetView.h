/*
 * Declares the dialog for a single download, either a direct file or a media page. What the user
 * enters lives in one shared `NewDownloadFormState`, while the widgets are kept as plain pointers
 * that the build methods and the accessors work with. Probing, choosing a folder and submitting
 * are public calls, so they can be run without a click on a button. The picture of a probed link
 * has its own state: the image, a key telling which still it belongs to, and a stop source for the
 * fetch.
 */
#pragma once

#include <QColor>

#include <QImage>

#include <memory>
#include <stop_token>
#include <string>

#include "app/views/sheets/DownloadSheetParts.h"
#include "app/forms/NewDownloadSheetForm.h"

// Pointers to these classes are enough here, so their headers stay out of this one. Code that
// calls a method through an accessor has to include the matching Qt header itself. QImage is
// included in full above because the class holds one by value.
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QWidget;

namespace fetchwell {

// Declared inside the namespace on purpose: the same line at global scope would name a different
// class, and the accessor's return type would no longer match.
class SettingsSegmentedPicker;

// The New Download sheet: one download with its own options, direct file or media page.
class NewDownloadSheetView : public DownloadSheetDialog {
    Q_OBJECT
public:
    NewDownloadSheetView(FetchwellViewModel& viewModel, QColor accent, const std::string& initialURL,
                         QWidget* parent = nullptr);
    // Stops a still still being fetched; its result then changes nothing.
    ~NewDownloadSheetView() override;

    // The reference points into the shared state, so it follows later edits and is good only while
    // somebody still holds that state. Copy the struct to keep a snapshot.
    const NewDownloadFormState& form() const { return *form_; }

    // The accessors pass out the sheet's own pointers without giving up the widgets, so callers
    // must not delete them. They are const but return non-const widgets: a caller with a const
    // sheet can still change what it shows.
    QLineEdit* urlField() const { return urlField_; }
    // Why Start kept the sheet open: the link cannot be downloaded as it stands.
    QLabel* linkProblem() const { return linkProblem_; }
    // What Start does with several links in the field.
    QLabel* severalLinksNote() const { return severalLinks_; }
    QAbstractButton* directPill() const { return directPill_; }
    QAbstractButton* mediaPill() const { return mediaPill_; }
    QAbstractButton* probeButton() const { return probeButton_; }
    QAbstractButton* startButton() const { return startButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    QLineEdit* proxyField() const { return proxyField_; }
    SettingsSegmentedPicker* segmentPicker() const { return segments_; }
    QLabel* segmentLabel() const { return segmentLabel_; }
    QAbstractButton* authToggle() const { return authToggle_; }
    QLineEdit* usernameField() const { return username_; }
    QLabel* proxyWarning() const { return proxyWarning_; }
    QLabel* headersWarning() const { return headersWarning_; }
    QComboBox* cookieBrowserPicker() const { return cookieBrowser_; }
    QLabel* smartFolderLabel() const { return smartFolder_; }
    QWidget* missingToolBanner() const { return toolMissing_; }
    QLabel* missingToolCommand() const { return toolCommand_; }
    QAbstractButton* installToolButton() const { return installTool_; }
    QAbstractButton* copyToolCommandButton() const { return copyToolCommand_; }
    QLabel* clipMessage() const { return clipMessage_; }
    QLabel* clipSymbol() const { return clipSymbol_; }
    QWidget* subtitleExtras() const { return subtitleExtras_; }
    QWidget* liveBox() const { return liveBox_; }
    QWidget* liveSecondLine() const { return liveSecondLine_; }
    QWidget* probeCard() const { return probeCard_; }
    QLabel* probeTitle() const { return probeTitle_; }
    QLabel* probeUploader() const { return probeUploader_; }
    QLabel* probeDuration() const { return probeDuration_; }
    QLabel* probeHeights() const { return probeHeights_; }
    QLabel* probeErrorLabel() const { return probeError_; }
    QWidget* liveBadge() const { return liveBadge_; }
    // The probed link's still on the probe card: the picture once it arrived, else a placeholder.
    QWidget* probeThumbnail() const { return probeThumbnail_; }
    // `isNull()` on the result tells whether there is a picture, since a default QImage is null.
    const QImage& probeThumbnailImage() const { return thumbnail_; }

    void runMediaProbe();
    void chooseFolder();
    void submit();

private:
    QWidget* buildModeRow();
    QWidget* buildLinkSection();
    QWidget* buildDirectFields();
    QWidget* buildMediaFields();
    QWidget* buildAuthSection();
    QWidget* buildQueueRow();
    QWidget* buildFolderRow();
    QWidget* buildFooter();
    void refresh();
    void refreshQueues();
    void loadProbeThumbnail();
    void showProbeThumbnail();
    void languageChanged() override;

    QColor accent_;
    // Shared with a probe still running when the sheet closes.
    std::shared_ptr<NewDownloadFormState> form_;

    // These raw pointers own nothing; a widget placed in the dialog is deleted by its Qt parent.
    // They start as null, so a widget must be created before code that reads its pointer runs.
    QAbstractButton* directPill_ = nullptr;
    QAbstractButton* mediaPill_ = nullptr;
    QLineEdit* urlField_ = nullptr;
    QLabel* linkProblem_ = nullptr;
    QLabel* severalLinks_ = nullptr;
    QAbstractButton* probeButton_ = nullptr;
    QStackedWidget* modeFields_ = nullptr;
    QWidget* directFields_ = nullptr;
    QWidget* mediaFields_ = nullptr;
    QLabel* segmentLabel_ = nullptr;
    SettingsSegmentedPicker* segments_ = nullptr;
    QWidget* probeCard_ = nullptr;
    QLabel* probeTitle_ = nullptr;
    QLabel* probeUploader_ = nullptr;
    QLabel* probeDuration_ = nullptr;
    QLabel* probeHeights_ = nullptr;
    QWidget* probeUploaderRow_ = nullptr;
    QWidget* probeDurationRow_ = nullptr;
    QWidget* probeHeightsRow_ = nullptr;
    QLabel* probeError_ = nullptr;
    QWidget* probeThumbnail_ = nullptr;
    QImage thumbnail_;
    std::string thumbnailKey_;  // the still (and proxy) `thumbnail_` shows or is being fetched
    // Stopping is cooperative: a request just raises a flag that the holder of a token has to look
    // at. A source that was asked to stop stays that way, so a later fetch needs a new source
    // assigned here.
    std::stop_source thumbnailStop_;
    QWidget* toolMissing_ = nullptr;
    QLabel* toolCommand_ = nullptr;
    QAbstractButton* installTool_ = nullptr;
    QAbstractButton* copyToolCommand_ = nullptr;
    QWidget* liveBadge_ = nullptr;
    std::string ffmpegCommand_;
    QComboBox* quality_ = nullptr;
    QComboBox* sponsor_ = nullptr;
    QCheckBox* subtitles_ = nullptr;
    QLineEdit* subtitleLanguages_ = nullptr;
    QCheckBox* embedSubtitles_ = nullptr;
    QCheckBox* bilingual_ = nullptr;
    QCheckBox* cookies_ = nullptr;
    QComboBox* cookieBrowser_ = nullptr;
    QLabel* clipMessage_ = nullptr;
    QLabel* clipSymbol_ = nullptr;
    QWidget* subtitleExtras_ = nullptr;
    QWidget* liveBox_ = nullptr;
    QWidget* liveSecondLine_ = nullptr;
    QCheckBox* live_ = nullptr;
    QCheckBox* liveFromStart_ = nullptr;
    QComboBox* liveMax_ = nullptr;
    QAbstractButton* authToggle_ = nullptr;
    QWidget* authBody_ = nullptr;
    QLineEdit* username_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* mediaHeadersNote_ = nullptr;
    QLineEdit* proxyField_ = nullptr;
    QLabel* proxyWarning_ = nullptr;
    QLabel* headersWarning_ = nullptr;
    QComboBox* speedCap_ = nullptr;
    QWidget* queueRow_ = nullptr;
    QComboBox* queue_ = nullptr;
    QLabel* folder_ = nullptr;
    QLabel* smartFolder_ = nullptr;
    QWidget* smartFolderRow_ = nullptr;
    QAbstractButton* cancelButton_ = nullptr;
    QAbstractButton* startButton_ = nullptr;
};

}  // namespace fetchwell
