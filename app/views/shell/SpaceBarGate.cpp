/*
 * Decides whether a key press on the space bar toggles the preview of the selected download. The
 * event filter rejects other events and keys first, then gathers a snapshot of focus, dialogs,
 * sheets and selection, and hands it to a decision function that reads nothing but that snapshot.
 * Only a positive decision swallows the key.
 */
#include "app/views/shell/SpaceBarGate.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <filesystem>
#include <system_error>

#include "app/viewmodel/FetchwellViewModel.h"

namespace fetchwell {

// Masking with `held` drops flags outside those four modifiers: Space with the keypad flag passes,
// while Shift+Space leaves a non-zero rest and fails.
bool isPlainSpaceBar(int key, Qt::KeyboardModifiers modifiers) {
    constexpr Qt::KeyboardModifiers held = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    return key == Qt::Key_Space && (modifiers & held) == Qt::NoModifier;
}

bool spaceBarTogglesPreview(const SpaceBarContext& context) {
    if (context.focusTakesText || context.modalDialogOpen) return false;
    if (context.filter.isSection()) return false;
    if (context.sheetShowing) return false;
    return context.selectedStatus == DownloadStatus::completed && context.selectedFileExists;
}

bool widgetTakesText(const QWidget* widget) {
    // A null widget skips the loop and gives false. Parents are searched because focus may lie on
    // an inner child of a text control.
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
            qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
            return true;
        }
        if (const auto* combo = qobject_cast<const QComboBox*>(w); combo && combo->isEditable()) return true;
        // The window itself has been tested by now; going further would reach the owner of a
        // dialog, whose fields say nothing about this focus.
        if (w->isWindow()) break;
    }
    return false;
}

SpaceBarContext spaceBarContext(const FetchwellViewModel& viewModel, const QWidget* receiver) {
    SpaceBarContext context;
    context.focusTakesText = widgetTakesText(QApplication::focusWidget()) || widgetTakesText(receiver);
    context.modalDialogOpen = QApplication::activeModalWidget() != nullptr;
    context.filter = viewModel.selectedFilter();
    context.sheetShowing = viewModel.showingNewDownloadSheet() || viewModel.showingPlaylistSheet() ||
                           viewModel.showingBulkImportSheet() || viewModel.refreshURLSheetTask().has_value();
    // Without a selected task the status stays empty and the file flag false, so the decision is
    // no.
    if (const auto task = viewModel.selectedTask()) {
        context.selectedStatus = task->status;
        std::error_code ec;
        // The `error_code` overload reports a failed disk lookup as false instead of throwing
        // inside event handling.
        context.selectedFileExists = task->finalFilePath && std::filesystem::is_regular_file(*task->finalFilePath, ec);
    }
    return context;
}

SpaceBarPreviewFilter::SpaceBarPreviewFilter(FetchwellViewModel& viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel) {}

bool SpaceBarPreviewFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (!isPlainSpaceBar(key->key(), key->modifiers())) return false;
    // A receiver that is not a widget casts to null, leaving the focus widget alone to decide.
    const SpaceBarContext context = spaceBarContext(viewModel_, qobject_cast<const QWidget*>(watched));
    // Held down, the key repeats; one press is one toggle.
    if (key->isAutoRepeat()) return spaceBarTogglesPreview(context);
    if (!spaceBarTogglesPreview(context)) return false;
    viewModel_.toggleQuickLookForSelected();
    return true;
}

}  // namespace fetchwell
