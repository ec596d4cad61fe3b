#pragma once

#include <QColor>
#include <QWidget>

namespace fetchwell {

class FetchwellViewModel;

// The strip along the bottom: totals and the speed sparkline.
class TelemetryBarView : public QWidget {
    Q_OBJECT
public:
    TelemetryBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

private:
    FetchwellViewModel& viewModel_;
    QColor accent_;
};

}  // namespace fetchwell
