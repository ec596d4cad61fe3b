/*
 * Sets up a widget that keeps the view model by reference, so the model must outlive it.
 */
#include "app/views/MainFetchWorkspaceView.h"

namespace fetchwell {

MainFetchWorkspaceView::MainFetchWorkspaceView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {}

}  // namespace fetchwell
