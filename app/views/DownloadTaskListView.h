#pragma once

#include <QColor>
#include <QListView>

namespace fetchwell {

class FetchwellViewModel;

// The list of download cards of the centre column.
class DownloadTaskListView : public QListView {
    Q_OBJECT
public:
    DownloadTaskListView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

private:
    FetchwellViewModel& viewModel_;
    QColor accent_;
};

}  // namespace fetchwell
