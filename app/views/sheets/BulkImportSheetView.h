#pragma once

#include <QColor>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/forms/BulkImportSheetForm.h"
#include "app/views/sheets/DownloadSheetParts.h"

class QAbstractButton;
class QLabel;
class QListView;
class QPlainTextEdit;
class QStackedWidget;
class QTextDocument;
class QTimer;

namespace fetchwell {

class SettingsSegmentedPicker;

class BulkLinkListModel;

// The Bulk Import sheet: links found in pasted or loaded text, ticked and queued in one go.
class BulkImportSheetView : public DownloadSheetDialog {
    Q_OBJECT
public:
    BulkImportSheetView(FetchwellViewModel& viewModel, QColor accent, const std::string& initialText,
                        QWidget* parent = nullptr);
    ~BulkImportSheetView() override;

    const BulkImportFormState& form() const { return *form_; }
    QPlainTextEdit* editor() const { return editor_; }
    QListView* linkList() const { return list_; }
    QLabel* countLabel() const { return count_; }
    QAbstractButton* queueButton() const { return queue_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* pasteButton() const { return paste_; }
    QAbstractButton* segmentButton(int count) const;

    void pasteClipboard();
    void loadTextFile();
    // Reads the file off the GUI thread; the text replaces the editor's when it arrives.
    void loadTextFile(const std::filesystem::path& file);
    void chooseFolder();
    void enqueueSelected();
    // Applies the text as it is now at once, should a parse still be due.
    void parseNow();

private:
    void refresh();
    void startReparse();
    // A long text is laid out into a document, and its list made, off the GUI thread; the sheet
    // takes each whole when it is ready, and the editor is read-only until both are.
    void loadLongText(const std::string& text, std::optional<std::vector<BulkParsedLink>> links);
    void takeLoadedForm(std::uint64_t load, BulkImportFormState loaded);
    void takeEditorDocument(std::uint64_t load, QTextDocument* document);
    void finishLoad();
    // Text the user puts in the editor replaces one still being laid out.
    void replaceEditorText(const QString& text);
    void takeArrivedText(const std::string& text);
    void languageChanged() override;

    QColor accent_;
    std::shared_ptr<BulkImportFormState> form_;
    QPlainTextEdit* editor_ = nullptr;
    QTimer* reparseTimer_ = nullptr;
    std::uint64_t editorLoad_ = 0;
    int pendingLoads_ = 0;
    std::vector<std::string> arrivedWhileLoading_;
    SettingsSegmentedPicker* segments_ = nullptr;
    QLabel* count_ = nullptr;
    QAbstractButton* all_ = nullptr;
    QAbstractButton* none_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    QListView* list_ = nullptr;
    BulkLinkListModel* model_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QAbstractButton* folder_ = nullptr;
    QAbstractButton* cancel_ = nullptr;
    QAbstractButton* queue_ = nullptr;
    QAbstractButton* paste_ = nullptr;
};

}  // namespace fetchwell
