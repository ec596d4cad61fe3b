#pragma once

#include <QColor>
#include <QWidget>

namespace fetchwell {

class FetchwellViewModel;

// The strip along the top of the workspace.
class TopToolbarView : public QWidget {
    Q_OBJECT
public:
    TopToolbarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

private:
    FetchwellViewModel& viewModel_;
    QColor accent_;
};

}  // namespace fetchwell
