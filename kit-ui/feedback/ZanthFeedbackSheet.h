#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/cloud/ZanthFeedbackRecords.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/version/ZanthAppVersion.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace zanth {

class ZanthGlassCard;

// What the composer holds; the sheet's widgets show it and write to it.
struct ZanthFeedbackSheetState {
    ZanthFeedbackKind kind = ZanthFeedbackKind::feature;
    std::string email;
    std::string senderName;
    std::string subject;
    std::string message;
    std::vector<ZanthFeedbackScreenshot> screenshots;
    bool isSubmitting = false;
    std::optional<std::string> errorMessage;
    std::optional<std::string> statusHint;
    std::optional<ZanthFeedbackReceipt> receipt;
};

// The in-app feedback composer: the kind, an e-mail address, a name, a title, the details and up
// to five screenshots, sent to the feedback service; an accepted note gives way to a receipt
// card. Window-modal over its parent; every action runs on the main thread, and the send runs on
// a worker whose outcome comes back to the main thread (closing the sheet does not stop it).
class ZanthFeedbackSheet : public QDialog {
    Q_OBJECT
public:
    // The chosen image files, or nothing when the user cancelled.
    using FileChooser = std::function<std::optional<std::vector<std::filesystem::path>>(QWidget* parent)>;

    ZanthFeedbackSheet(std::string appName, ZanthAppVersion version, ZanthProductPalette palette,
                       ZanthLanguage language, std::optional<std::string> baseURL = std::nullopt,
                       std::function<void()> onClose = {}, QWidget* parent = nullptr);
    ~ZanthFeedbackSheet() override;

    const ZanthFeedbackSheetState& state() const { return state_; }
    // Replaces the open panel (PNG, JPEG, WebP and GIF files, several at once).
    void setFileChooser(FileChooser chooser);

    // The operations behind the sheet's buttons.
    void pasteFromClipboard();
    void pickScreenshotsFromDisk();
    void submitFeedback();
    void openInBrowser();
    void sendAnotherNote();
    void removeScreenshot(const ZanthUUID& id);
    void chooseKind(ZanthFeedbackKind kind);

    // The sheet's parts, for hosts' tests and the gallery.
    QLineEdit* emailField() const { return email_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* subjectField() const { return subject_; }
    QPlainTextEdit* messageEditor() const { return message_; }
    QAbstractButton* kindTile(ZanthFeedbackKind kind) const;
    QPushButton* sendButton() const { return send_; }
    QPushButton* pasteButton() const { return paste_; }
    QPushButton* chooseButton() const { return choose_; }
    QPushButton* openInBrowserButton() const { return browser_; }
    QAbstractButton* closeButton() const { return close_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* sendAnotherButton() const { return another_; }
    QLabel* errorLabel() const { return errorText_; }
    QLabel* statusHintLabel() const { return hint_; }
    QLabel* receiptMessageLabel() const { return receiptMessage_; }
    QLabel* referenceLabel() const { return reference_; }
    // The number of attachments the site counted, beside a camera; hidden (with the camera)
    // when it is 0.
    QLabel* attachmentCountLabel() const { return attachments_; }
    QWidget* composerForm() const { return composer_; }
    QWidget* receiptCard() const;
    // One tile per screenshot, in order; a tile's image is left out for bytes that are no image.
    std::vector<QWidget*> screenshotTiles() const;

    // The most bytes read of a chosen file: one more than allowed, enough to tell it is too big.
    static constexpr std::size_t maxFileBytesRead = 5'242'881;

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // No button is a dialog default: Return in a field presses nothing (not Paste, not Choose).
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildComposer();
    QWidget* buildReceipt();
    void refresh();
    void refreshScreenshots();
    void finishSubmit(std::optional<ZanthFeedbackReceipt> receipt, std::string error);
    QString words(const char* en, const char* trText) const;

    std::string appName_;
    ZanthAppVersion version_;
    ZanthProductPalette palette_;
    ZanthLanguage language_;
    std::optional<std::string> baseURL_;
    std::function<void()> onClose_;
    FileChooser chooser_;
    ZanthFeedbackSheetState state_;

    QWidget* composer_ = nullptr;
    ZanthGlassCard* receiptCard_ = nullptr;
    std::array<QAbstractButton*, 4> kindTiles_{};
    QLineEdit* email_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QPlainTextEdit* message_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* choose_ = nullptr;
    QLabel* hint_ = nullptr;
    QWidget* tilesArea_ = nullptr;
    QHBoxLayout* tilesRow_ = nullptr;
    std::vector<QWidget*> tiles_;
    QWidget* errorLine_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* browser_ = nullptr;
    QPushButton* send_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QLabel* receiptMessage_ = nullptr;
    QLabel* reference_ = nullptr;
    QLabel* attachments_ = nullptr;
    QPushButton* another_ = nullptr;
    QPushButton* done_ = nullptr;
};

}  // namespace zanth
