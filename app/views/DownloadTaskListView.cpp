#include "app/views/DownloadTaskListView.h"

namespace fetchwell {

DownloadTaskListView::DownloadTaskListView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QListView(parent), viewModel_(viewModel), accent_(accent) {}

}  // namespace fetchwell
