/*
 * Sets up a widget holding the accent and a view model reference that must stay valid.
 */
#include "app/views/QuickCaptureBarView.h"

namespace fetchwell {

QuickCaptureBarView::QuickCaptureBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {}

}  // namespace fetchwell
