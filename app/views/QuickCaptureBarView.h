#pragma once

#include <QColor>
#include <QWidget>

namespace fetchwell {

class FetchwellViewModel;

// The one-line link field under the toolbar.
class QuickCaptureBarView : public QWidget {
    Q_OBJECT
public:
    QuickCaptureBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

private:
    FetchwellViewModel& viewModel_;
    QColor accent_;
};

}  // namespace fetchwell
