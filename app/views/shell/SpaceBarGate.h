#pragma once

#include <QObject>

#include <functional>
#include <optional>

#include "app/viewmodel/FetchSidebarFilter.h"
#include "core/model/DownloadTaskRecord.h"

class QWidget;

namespace fetchwell {

class FetchwellViewModel;

// What the space bar's decision looks at, gathered at the key press.
struct SpaceBarContext {
    // The focus is in a field that takes typed text.
    bool focusTakesText = false;
    bool modalDialogOpen = false;
    FetchSidebarFilter filter{};
    // The New Download, playlist or Bulk Import sheet, or the new-link sheet of a failed download.
    bool sheetShowing = false;
    std::optional<DownloadStatus> selectedStatus{};
    // The selected task's final file exists on disk.
    bool selectedFileExists = false;
};

// The space bar with none of Shift, Ctrl, Alt and Meta held (the keypad flag does not count).
bool isPlainSpaceBar(int key, Qt::KeyboardModifiers modifiers);

// True when the space bar toggles the preview of the selected finished download (and is then
// swallowed); false lets the key go on as usual.
bool spaceBarTogglesPreview(const SpaceBarContext& context);

// A line edit, text edit, plain text edit, spin box (any QAbstractSpinBox) or editable combo box,
// or a widget inside one.
bool widgetTakesText(const QWidget* widget);

// The context from the view model and the application's focus and modal state now; `receiver`
// is the widget the key press is delivered to, when known.
SpaceBarContext spaceBarContext(const FetchwellViewModel& viewModel, const QWidget* receiver = nullptr);

// An application-wide filter: a plain space bar press that passes the decision toggles the
// preview and goes no further.
class SpaceBarPreviewFilter : public QObject {
    Q_OBJECT
public:
    explicit SpaceBarPreviewFilter(FetchwellViewModel& viewModel, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FetchwellViewModel& viewModel_;
};

}  // namespace fetchwell
