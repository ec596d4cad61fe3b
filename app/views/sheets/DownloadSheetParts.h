#pragma once

// What every download sheet shares: the window-modal dialog on the ground, the header, labels,
// cards and texts that follow the language.

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/CookieBrowserSource.h"
#include "kit/localization/ZanthLanguage.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

namespace zanth {
class ZanthToastBanner;
}

namespace fetchwell {

class FetchwellViewModel;

// A sheet over the main window: window-modal, of a fixed size, dark, deleted once closed. Escape
// and the window's close button go through reject(); `closeAllowed` may refuse them. No button
// is a Qt default: Return presses no button, a field whose Return has work does it itself.
class DownloadSheetDialog : public QDialog {
    Q_OBJECT
public:
    DownloadSheetDialog(FetchwellViewModel& viewModel, QSize size, QWidget* parent);

    void setVisible(bool visible) override;

    // Sets a text now and again whenever the language changes.
    void bindText(std::function<void(const QString&)> set, std::string en, std::string tr);
    QString words(std::string_view en, std::string_view tr) const;
    void reject() override;

    // The view model's toast while one shows over this sheet: a sheet covers the main window's.
    zanth::ZanthToastBanner* shownToast() const;

protected:
    // The field that takes the keyboard when the sheet opens.
    void setMainField(QWidget* field) { mainField_ = field; }
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    virtual bool closeAllowed() const { return true; }
    virtual void languageChanged() {}

    // The header row: brand mark (or a symbol, in `symbolTint` when given), the title with an
    // optional subtitle under it, and the close button.
    QWidget* buildHeader(std::string titleEN, std::string titleTR, std::optional<std::string_view> symbol = {},
                         QLabel* subtitle = nullptr, QColor symbolTint = {});
    // A footer button, glass or primary, with an optional symbol; its text follows the language
    // unless `en` is empty (the sheet sets it itself). "&" is shown as itself.
    QPushButton* footerButton(std::string en, std::string tr, bool primary = false, std::string_view symbol = {});
    // The glass Cancel that closes the sheet as Escape does.
    QPushButton* footerCancelButton();

    FetchwellViewModel& viewModel_;
    QAbstractButton* closeButton_ = nullptr;

private:
    struct BoundText {
        std::function<void(const QString&)> set;
        std::string en;
        std::string tr;
    };
    std::vector<BoundText> texts_;
    QWidget* toastHost_ = nullptr;
    QWidget* mainField_ = nullptr;
    bool focusedOnOpen_ = false;
    zanth::ZanthToastBanner* toast_ = nullptr;

    void dropDefaultButtons();
    void refreshSheetToast();
    void placeSheetToast();
};

QIcon sheetSymbolIcon(std::string_view symbol, int size, const QColor& tint);

// A rounded rectangle of `fill` behind its content (a capsule with `radius` < 0).
class SheetPanel : public QWidget {
public:
    SheetPanel(QColor fill, double radius, QWidget* parent = nullptr);
    void setFill(QColor fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    double radius_;
};

// A symbol before a text, `spacing` apart; the text label is the row's only label with text.
QWidget* sheetSymbolText(std::string_view symbol, int symbolSize, const QColor& symbolTint, QLabel* text,
                         int spacing = 4);
// A button's symbol, or while it is busy the turning progress indicator in its place.
void setSheetButtonSymbol(QAbstractButton* button, bool busy, std::string_view symbol, int size, const QColor& tint);
// Caption, semibold, secondary text; plain text whatever it holds.
QLabel* sheetLabel(QWidget* parent = nullptr);
// A glass card around `content`.
QWidget* sheetCard(QLayout* content, QWidget* parent = nullptr);
QLineEdit* sheetField(const QString& placeholder = {}, bool monospaced = false, QWidget* parent = nullptr);
// The browsers that keep a cookie store on this system, each tagged with its value; a stored
// browser that keeps none here shows as no choice.
void fillCookieBrowserPicker(QComboBox* picker, CookieBrowserSource current);
// A sheet's folder chooser, titled with what it does, opened at `start`; empty when cancelled.
QString chooseSheetFolder(QWidget* parent, const QString& title, const QString& start);

}  // namespace fetchwell
