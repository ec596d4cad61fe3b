/*
 * Sets up a widget whose view model reference must outlive the widget itself.
 */
#include "app/views/TelemetryBarView.h"

namespace fetchwell {

TelemetryBarView::TelemetryBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {}

}  // namespace fetchwell
