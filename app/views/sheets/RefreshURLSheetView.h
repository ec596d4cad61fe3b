/*
 * Declares a dialog that ties one download task to an editable form state and the controls that
 * show it. The task comes in by value and is held as the sheet's own copy, so later changes to the
 * caller's record do not reach it. The accessors give out the record and the form read-only and
 * the controls as plain pointers, valid only while the sheet lives.
 */
#pragma once

#include <QColor>

#include <optional>
#include <string>

#include "app/forms/RefreshURLSheetForm.h"
#include "app/views/sheets/DownloadSheetParts.h"

class QAbstractButton;
class QCheckBox;
class QLineEdit;

namespace fetchwell {

// The Refresh link sheet: a fresh link for one task whose link expired, its saved bytes kept.
class RefreshURLSheetView : public DownloadSheetDialog {
    Q_OBJECT
public:
    RefreshURLSheetView(FetchwellViewModel& viewModel, QColor accent, DownloadTaskRecord task,
                        QWidget* parent = nullptr);

    const DownloadTaskRecord& task() const { return task_; }
    const RefreshURLFormState& form() const { return form_; }
    QLineEdit* urlField() const { return url_; }
    QAbstractButton* applyButton() const { return apply_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* sourcePageButton() const { return sourcePage_; }
    QCheckBox* resumeSwitch() const { return resume_; }

    void paste();
    void apply();

private:
    void refresh();

    QColor accent_;
    DownloadTaskRecord task_;
    RefreshURLFormState form_;
    // No value means there is no page address at all, which is not the same as an empty string.
    std::optional<std::string> sourcePageURL_;
    QLineEdit* url_ = nullptr;
    QCheckBox* resume_ = nullptr;
    QAbstractButton* sourcePage_ = nullptr;
    QLabel* fileName_ = nullptr;
    QLabel* progressNote_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* apply_ = nullptr;
};

}  // namespace fetchwell
