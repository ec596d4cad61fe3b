/*
 * Sets up a widget that borrows its view model and copies the accent.
 */
#include "app/views/TopToolbarView.h"

namespace fetchwell {

TopToolbarView::TopToolbarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {}

}  // namespace fetchwell
