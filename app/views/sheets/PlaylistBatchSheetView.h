/*
 * Declares a dialog that pairs one form state object with the widgets that show it. Callers can
 * start the three main steps directly, through the public methods for probing, choosing a folder
 * and submitting, and can read the outcome through the accessors. The form is exposed read-only,
 * while the widgets are handed out as live pointers that a caller can also change.
 */
#pragma once

#include <QColor>

#include <memory>
#include <string>

#include "app/views/sheets/DownloadSheetParts.h"
#include "app/forms/PlaylistBatchSheetForm.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace fetchwell {

// A forward declaration is enough here because the class only stores a pointer; code that calls
// the model needs its full definition.
class PlaylistEntryListModel;

// The playlist batch sheet: one playlist scanned, its entries chosen, queued as one batch.
class PlaylistBatchSheetView : public DownloadSheetDialog {
    Q_OBJECT
public:
    PlaylistBatchSheetView(FetchwellViewModel& viewModel, QColor accent, const std::string& initialURL,
                           QWidget* parent = nullptr);

    // Dereferences form_ without a check, so the pointer must be set before the first call. The
    // reference stays tied to the state object and shows later changes to it.
    const PlaylistBatchFormState& form() const { return *form_; }
    QLineEdit* urlField() const { return urlField_; }
    QAbstractButton* scanButton() const { return scan_; }
    QLabel* errorLabel() const { return error_; }
    QAbstractButton* retryWithCookiesButton() const { return retry_; }
    QLineEdit* filterField() const { return filter_; }
    QLineEdit* rangeField() const { return range_; }
    QAbstractButton* applyButton() const { return apply_; }
    QListView* checklist() const { return list_; }
    QComboBox* qualityPicker() const { return quality_; }
    QAbstractButton* queueButton() const { return queue_; }
    QAbstractButton* folderButton() const { return folder_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QWidget* missingEngineBanner() const { return banner_; }
    QLabel* summaryTitle() const { return summary_; }
    QLabel* summaryUploader() const { return summaryUploader_; }
    QLabel* summaryCount() const { return summaryCount_; }
    QLabel* summaryDuration() const { return summaryDuration_; }
    QLabel* selectionBadge() const { return selectedBadge_; }
    QLabel* batchFolderLabel() const { return folderNote_; }

    void runPlaylistProbe();
    void chooseFolder();
    void submitBatch();

protected:
    // Qt sends a show event each time the dialog becomes visible, so this can run more than once
    // for the same sheet.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshList();
    void languageChanged() override;

    QColor accent_;
    // Shared ownership means that any copy of this pointer keeps the state alive after the dialog
    // is destroyed. The raw widget pointers below give no such guarantee.
    std::shared_ptr<PlaylistBatchFormState> form_;
    // Starts false for every new sheet, since it belongs to the instance.
    bool autoScanned_ = false;
    QLineEdit* urlField_ = nullptr;
    QAbstractButton* scan_ = nullptr;
    QWidget* banner_ = nullptr;
    QAbstractButton* install_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* error_ = nullptr;
    QAbstractButton* retry_ = nullptr;
    QStackedWidget* listArea_ = nullptr;
    QWidget* listPage_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* summaryUploader_ = nullptr;
    QLabel* summaryCount_ = nullptr;
    QLabel* summaryDuration_ = nullptr;
    QWidget* summaryUploaderRow_ = nullptr;
    QWidget* summaryDurationRow_ = nullptr;
    QLabel* selectedBadge_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QLineEdit* range_ = nullptr;
    QAbstractButton* apply_ = nullptr;
    QListView* list_ = nullptr;
    PlaylistEntryListModel* model_ = nullptr;
    QComboBox* quality_ = nullptr;
    QComboBox* sponsor_ = nullptr;
    QCheckBox* subtitles_ = nullptr;
    QLineEdit* subtitleLanguages_ = nullptr;
    QCheckBox* cookies_ = nullptr;
    QComboBox* cookieBrowser_ = nullptr;
    QAbstractButton* folder_ = nullptr;
    QLabel* folderNote_ = nullptr;
    QWidget* folderNoteRow_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* queue_ = nullptr;
};

}  // namespace fetchwell
