#pragma once

#include <QColor>
#include <QWidget>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace fetchwell {

class FetchwellViewModel;

// The row under the toolbar: one link field bound to the view model's quick input (Return
// enqueues it) and the buttons that open the bulk, playlist and new-download sheets.
class QuickCaptureBarView : public QWidget {
    Q_OBJECT
public:
    QuickCaptureBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QToolButton* clearButton() const { return clearButton_; }
    QPushButton* downloadButton() const { return downloadButton_; }
    QPushButton* bulkLinksButton() const { return bulkButton_; }
    QPushButton* optionsButton() const { return optionsButton_; }

private:
    void retext();
    void refreshInput();
    void refreshTitle();

    FetchwellViewModel& viewModel_;
    QColor accent_;
    QWidget* capsule_;
    QLineEdit* field_;
    QToolButton* clearButton_;
    QPushButton* downloadButton_;
    QPushButton* bulkButton_;
    QPushButton* playlistButton_;
    QPushButton* optionsButton_;
};

}  // namespace fetchwell
