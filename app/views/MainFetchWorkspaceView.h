#pragma once

#include <QColor>
#include <QWidget>

namespace fetchwell {

class FetchwellViewModel;

// The main window's content: bands, columns, drops, sheets and toast.
class MainFetchWorkspaceView : public QWidget {
    Q_OBJECT
public:
    MainFetchWorkspaceView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

private:
    FetchwellViewModel& viewModel_;
    QColor accent_;
};

}  // namespace fetchwell
