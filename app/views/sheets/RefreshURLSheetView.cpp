/*
 * Builds a dialog that replaces the link of an existing download. The constructor takes its own
 * copy of the task, derives the form state and an optional source page from it, and lays out the
 * widgets. Typing and pasting both change the link in form_, then call refresh() to update the
 * button and the note from it. The sheet closes with accept() on two paths: applying the new link,
 * or handing the task over to the view model's source page flow.
 */
#include "app/views/sheets/RefreshURLSheetView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/media/DownloadErrorAdvisor.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

// Qt reads the bytes as UTF-8, so file names with non-ASCII letters come through intact. The
// toStdString() calls below are the reverse step.
QString qsRefresh(const std::string& text) { return QString::fromStdString(text); }

// The page a fresh link can be had from: the known one, else the link's own site. Only a web
// page is offered, as only one opens in the browser.
std::optional<std::string> refreshSourcePage(const DownloadTaskRecord& task) {
    std::optional<std::string> page = DownloadErrorAdvisor::resolvedSourcePageURL(task);
    if (!page) return std::nullopt;
    // Only the scheme decides: "ftp" is turned down, and so is text without a scheme, which yields
    // an empty string here.
    const QString scheme = QUrl(qsRefresh(*page)).scheme().toLower();
    if (scheme != "http" && scheme != "https") return std::nullopt;
    return page;
}

}  // namespace

// The parameter is moved into task_, so form_ and sourcePageURL_ are built from the member, not
// from the emptied parameter. This relies on task_ being declared before both in the class, as
// members are initialised in declaration order. The copy is a snapshot, so later changes to the
// download do not reach this sheet.
RefreshURLSheetView::RefreshURLSheetView(FetchwellViewModel& viewModel, QColor accent, DownloadTaskRecord task,
                                         QWidget* parent)
    : DownloadSheetDialog(viewModel, QSize(520, 290), parent),
      accent_(std::move(accent)),
      task_(std::move(task)),
      form_(RefreshURLFormState::make(task_)),
      sourcePageURL_(refreshSourcePage(task_)) {
    setObjectName("refreshURLSheet");
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(14);
    // One line: a long name is cut in its middle, where its extension stays in view.
    auto* fileName = new ElidedLabel(Qt::ElideMiddle);
    fileName->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    zanth::zanthSetLabelColor(fileName, ZanthGlassTokens::textSecondary());
    fileName->setFullText(qsRefresh(task_.fileName));
    fileName->setContentsMargins(0, 1, 0, 0);
    fileName_ = fileName;
    QWidget* header = buildHeader("Refresh Expired Download URL", "Süresi Dolan İndirme Bağlantısını Yenile",
                                  "arrow.triangle.2.circlepath.circle.fill", fileName_, accent_);
    // The title label is found by its object name. If the header holds no label of that name, the
    // sheet still works and the title keeps its default font.
    if (auto* title = header->findChild<QLabel*>("sheetTitle")) {
        title->setFont(zanth::zanthFont(15.5, QFont::Bold, zanth::ZanthFontDesign::rounded));
    }
    root->addWidget(header);

    auto* note =
        zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption), ZanthGlassTokens::textPrimary());
    note->setWordWrap(true);
    auto* noteBox = new QWidget();
    noteBox->setObjectName("progressNote");
    // Makes Qt paint the style sheet background on this plain container widget.
    noteBox->setAttribute(Qt::WA_StyledBackground);
    const QColor success = ZanthGlassTokens::success();
    // The selector names this one box, so the tint and rounded corners do not spread to the labels
    // inside it. The alpha of 31 out of 255 gives about 12 percent opacity.
    noteBox->setStyleSheet(QString("QWidget#progressNote { background: rgba(%1,%2,%3,31); border-radius: 9px; }")
                               .arg(success.red())
                               .arg(success.green())
                               .arg(success.blue()));
    auto* noteRow = new QHBoxLayout(noteBox);
    noteRow->setContentsMargins(10, 10, 10, 10);
    noteRow->setSpacing(8);
    auto* shield = new QLabel();
    shield->setPixmap(sheetSymbolIcon("checkmark.shield.fill", 13, success).pixmap(13, 13));
    noteRow->addWidget(shield, 0, Qt::AlignTop);
    noteRow->addWidget(note, 1);
    progressNote_ = note;
    // The note depends on the form as well as the language, so it is rebuilt by refresh() instead
    // of being registered with bindText like the fixed labels.
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &RefreshURLSheetView::refresh);
    root->addWidget(noteBox);

    auto* labelRow = new QHBoxLayout();
    auto* label = sheetLabel();
    bindText([label](const QString& text) { label->setText(text); }, "New Download URL", "Yeni İndirme Bağlantısı");
    auto* paste = new QPushButton();
    paste->setIcon(sheetSymbolIcon("doc.on.clipboard", 11, ZanthGlassTokens::textPrimary()));
    paste->setFont(zanth::zanthFont(10));
    zanth::ZanthGlassButtonStyle::apply(paste, false);
    bindText([paste](const QString& text) { paste->setText(text); }, "Paste", "Yapıştır");
    connect(paste, &QPushButton::clicked, this, &RefreshURLSheetView::paste);
    labelRow->addWidget(label);
    labelRow->addStretch(1);
    labelRow->addWidget(paste);
    root->addLayout(labelRow);
    url_ = sheetField("https://...");
    zanth::zanthGlassInputField(url_, 8, 10, 8);
    url_->setFont(zanth::zanthFont(12.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    url_->setText(qsRefresh(form_.newURL));
    // textEdited fires for user edits only, not for setText(). Filling the field from code
    // therefore does not write back into form_, and such code must call refresh() itself.
    connect(url_, &QLineEdit::textEdited, this, [this](const QString& text) {
        form_.newURL = text.toStdString();
        refresh();
    });
    root->addWidget(url_);
    setMainField(url_);
    resume_ = new QCheckBox();
    resume_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    resume_->setChecked(form_.resumeImmediately);
    bindText([this](const QString& text) { resume_->setText(text); }, "Resume download immediately after updating",
             "Güncelledikten hemen sonra indirmeye devam et");
    connect(resume_, &QCheckBox::toggled, this, [this](bool on) { form_.resumeImmediately = on; });
    root->addWidget(resume_);
    root->addStretch(1);

    auto* footer = new QHBoxLayout();
    QPushButton* source = footerButton("Open Source Page", "Kaynak Sayfaya Git", false, "safari");
    connect(source, &QPushButton::clicked, this, [this] {
        // The optional must hold a page before the task is handed over. A link typed into the
        // field is not passed along on this path.
        if (!sourcePageURL_) return;
        viewModel_.beginSourcePageRefresh(task_, sourcePageURL_);
        accept();
    });
    // Without a usable page the button is hidden, and the stretch after it keeps the other two
    // buttons at the right edge.
    source->setVisible(sourcePageURL_.has_value());
    sourcePage_ = source;
    footer->addWidget(source);
    footer->addStretch(1);
    cancel_ = footerCancelButton();
    QPushButton* apply = footerButton("Update & Resume", "Güncelle ve Devam Et", true, "play.circle.fill");
    connect(apply, &QPushButton::clicked, this, &RefreshURLSheetView::apply);
    apply_ = apply;
    footer->addWidget(cancel_);
    footer->addWidget(apply);
    root->addLayout(footer);
    // Has to follow the creation of the buttons, because refresh() uses apply_. It also fills the
    // note, which was created empty, and sets the button's first enabled state.
    refresh();
}

// Recomputes everything from form_ and keeps nothing of its own, so it can be called at any time
// after construction. Call it after each change to form_.newURL, or the button and note will show
// the previous link's state.
void RefreshURLSheetView::refresh() {
    apply_->setEnabled(form_.applyEnabled());
    // The note follows the link as typed: a link to another file starts over.
    progressNote_->setText(qsRefresh(form_.progressNote(task_, viewModel_.settings(), viewModel_.language())));
}

void RefreshURLSheetView::paste() {
    // The form decides whether the clipboard text is taken; when it returns false, the field and
    // the note stay as they were.
    if (!form_.paste(QApplication::clipboard()->text().toStdString())) return;
    // The field is filled from the form, not from the clipboard, so what is shown matches what
    // apply() will send.
    url_->setText(qsRefresh(form_.newURL));
    refresh();
}

void RefreshURLSheetView::apply() {
    // Checks the form again, so a direct call obeys the same rule as the button. When the check
    // fails, nothing is sent and the sheet stays open.
    if (!form_.applyEnabled()) return;
    viewModel_.refreshDownloadURL(task_.id, form_.newURL, form_.resumeImmediately);
    accept();
}

}  // namespace fetchwell
