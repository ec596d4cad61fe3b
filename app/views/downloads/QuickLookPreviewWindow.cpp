/*
 * Shows one file at a time in its own window, loading the content on a worker thread and
 * displaying it on the main thread. present() takes a new request number and starts a thread that
 * runs the loader; the thread posts its result to the application's event loop, where apply()
 * picks the picture, text or icon page. The shared counter generation_ decides which result
 * counts: present() and the destructor raise it, which makes older results stale. Threads stay in
 * loads_ with an end flag until a later present() or the destructor joins them. The surface class
 * at the end forwards a controller's calls to the window.
 */
#include "app/views/downloads/QuickLookPreviewWindow.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <system_error>
#include <thread>
#include <utility>

#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

namespace {

using preview::PreviewKind;
using zanth::ZanthGlassTokens;

QLabel* plainLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

QuickLookPreviewWindow::QuickLookPreviewWindow(Loader loader, QWidget* parent)
    : QWidget(parent, Qt::Window), loader_(std::move(loader)) {
    // present() calls its copy of the loader without a check, so an empty one is replaced here.
    if (!loader_) loader_ = [](const std::filesystem::path& file) { return preview::makePreviewContent(file); };
    setObjectName(QStringLiteral("quickLook"));
    setPalette(zanth::zanthGlassPalette(zanth::ZanthProductPalette::deepCyan));
    setAutoFillBackground(true);
    setMinimumSize(360, 280);
    resize(720, 540);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(10);
    title_ = plainLabel(zanth::zanthFont(zanth::ZanthTextStyle::headline), ZanthGlassTokens::textPrimary(), this);
    // With the horizontal hint ignored, a long file name cannot force the window wider; it is cut
    // off at the label's edge instead.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detail_ = plainLabel(zanth::zanthFont(11), ZanthGlassTokens::textSecondary(), this);
    column->addWidget(title_);
    column->addWidget(detail_);

    pages_ = new QStackedLayout();
    picture_ = new QLabel(this);
    picture_->setAlignment(Qt::AlignCenter);
    // fitImage() scales the picture to this label, so the label must not take its size from the
    // picture: the window could then not be made smaller than the pixmap it shows.
    picture_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    infoPage_ = new QWidget(this);
    auto* info = new QVBoxLayout(infoPage_);
    info->addStretch(1);
    icon_ = new QLabel(infoPage_);
    icon_->setAlignment(Qt::AlignCenter);
    note_ = plainLabel(zanth::zanthFont(12), ZanthGlassTokens::textSecondary(), infoPage_);
    note_->setAlignment(Qt::AlignCenter);
    note_->setWordWrap(true);
    info->addWidget(icon_);
    info->addWidget(note_);
    info->addStretch(1);
    pages_->addWidget(picture_);
    pages_->addWidget(text_);
    pages_->addWidget(infoPage_);
    column->addLayout(pages_, 1);
    // Space and Escape reach the window: the text never takes the focus.
    text_->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
}

QuickLookPreviewWindow::~QuickLookPreviewWindow() {
    // Raised before the wait, so that no result of a running load still counts as the newest one.
    ++*generation_;
    joinLoads(true);
}

// Joining comes before erasing because destroying a std::thread that is still joinable ends the
// program. With `all` false only threads whose flag is set are joined, which takes next to no
// time; with `all` true the call blocks until the slowest loader returns.
void QuickLookPreviewWindow::joinLoads(bool all) {
    for (auto it = loads_.begin(); it != loads_.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = loads_.erase(it);
        } else {
            ++it;
        }
    }
}

void QuickLookPreviewWindow::present(const std::filesystem::path& file, bool bringToFront) {
    const std::uint64_t generation = ++*generation_;
    // In the language of the moment, as the notes the preview shows.
    setWindowTitle(QString::fromStdString(zanth::zanthText("Quick Look", "Hızlı Önizleme")));
    // A window that already showed a file and is not brought to the front keeps its old title and
    // content until the new load arrives, so that name and picture change together.
    if (!shown_ || bringToFront) {
        preview::PreviewContent loading;
        loading.displayName = preview::previewDisplayName(file);
        title_->setText(loading.displayName);
        detail_->clear();
    }
    if (bringToFront || !isVisible()) {
        show();
        raise();
        activateWindow();
    }
    // Decoding a picture or taking a still may take a while: never on the main thread. Only the
    // newest request is shown; a closed window drops what arrives late.
    QPointer<QuickLookPreviewWindow> self(this);
    std::weak_ptr<std::uint64_t> current = generation_;
    Loader loader = loader_;
    // The result is posted to the application object, not to the window, which may be gone by
    // then. The worker only carries the QPointer and the number along; both are checked on the
    // main thread, where the counter is also raised, so the counter needs no lock.
    auto deliver = [self, current, generation](preview::PreviewContent content) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, current, generation, content = std::move(content)] {
                const auto latest = current.lock();
                // If file A was request 1 and file B is request 2, A's result finds the counter at
                // 2 and is dropped, whether it arrives before or after B's.
                if (!self || !latest || *latest != generation) return;
                self->apply(content);
            },
            Qt::QueuedConnection);
    };
    // Only ended threads are collected here, so a slow decode of an earlier file does not hold up
    // this request.
    joinLoads(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        loads_.push_back({std::thread([loader, file, deliver, done] {
                              deliver(loader(file));
                              // Set as the thread's last step, so a join that follows a true flag
                              // has no loading left to wait for.
                              done->store(true);
                          }),
                          done});
    } catch (const std::system_error&) {
        // When the system gives no thread, the load runs right here and blocks until it is done.
        // Its result is still queued, so apply() does not run inside present() on this path
        // either.
        deliver(loader(file));
    }
}

void QuickLookPreviewWindow::apply(const preview::PreviewContent& content) {
    // Counts the results put on show; those dropped as stale never get here.
    ++finishedLoads_;
    shown_ = content;
    title_->setText(content.displayName);
    detail_->setText(content.sizeText);
    switch (content.kind) {
        case PreviewKind::image:
        case PreviewKind::mediaStill:
            // The page is switched before fitting because fitImage() reads the label's size, and a
            // stacked layout by default gives its size only to the current page.
            pages_->setCurrentWidget(picture_);
            fitImage();
            return;
        case PreviewKind::text:
            text_->setPlainText(content.textTruncated ? content.text + QStringLiteral("\n…") : content.text);
            pages_->setCurrentWidget(text_);
            return;
        case PreviewKind::fileInfo:
        case PreviewKind::notFound: {
            // The choice goes from the exact theme icon to the generic one, then to a plain text
            // icon, and last to a drawn symbol.
            QIcon icon = QIcon::fromTheme(content.iconName, QIcon::fromTheme(content.genericIconName));
            if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
            // A desktop without an icon theme still gets a picture of the file's kind.
            if (icon.isNull()) {
                icon =
                    QIcon(QPixmap::fromImage(workspaceSymbol(fileKindSymbol(content.displayName.toStdString()), 96,
                                                             ZanthGlassTokens::textSecondary(), devicePixelRatioF())));
            }
            icon_->setPixmap(icon.pixmap(96, 96));
            // For a file that was not found the icon is hidden and the note stands alone.
            icon_->setVisible(content.kind == PreviewKind::fileInfo && !icon.isNull());
            note_->setText(content.note);
            pages_->setCurrentWidget(infoPage_);
            return;
        }
    }
}

// Scales down only, keeping the proportions: a 3000x2000 picture in a 690x450 label becomes
// 675x450, while a 200x100 one keeps its size. Each call starts from the full image in shown_, not
// from the last pixmap, so repeated resizing does not blur it.
void QuickLookPreviewWindow::fitImage() {
    // A resize can come before the first load has delivered anything.
    if (!shown_ || shown_->image.isNull()) return;
    const QSize room = picture_->size();
    if (room.isEmpty()) return;
    QImage image = shown_->image;
    if (image.width() > room.width() || image.height() > room.height()) {
        image = image.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    picture_->setPixmap(QPixmap::fromImage(image));
}

void QuickLookPreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Escape) {
        // Hiding keeps the window and its last content, so the next present() can use it again.
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuickLookPreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitImage();
}

// --- The surface ---------------------------------------------------------------------------------

QuickLookWindowSurface::QuickLookWindowSurface(QuickLookPreviewWindow::Loader loader)
    : window_(new QuickLookPreviewWindow(std::move(loader))) {}

// window_ turns null by itself if the window is destroyed elsewhere, so it is not deleted twice.
// Deleting it here waits for its running loads.
QuickLookWindowSurface::~QuickLookWindowSurface() {
    // A controller that outlives the application leaves the window to the process's end.
    if (window_ && QCoreApplication::instance()) delete window_.data();
}

// False tells the caller that the window no longer exists and nothing was shown.
bool QuickLookWindowSurface::show(const std::filesystem::path& file, bool bringToFront) {
    if (!window_) return false;
    window_->present(file, bringToFront);
    return true;
}

void QuickLookWindowSurface::close() {
    if (window_) window_->hide();
}

bool QuickLookWindowSurface::isVisible() const { return window_ && window_->isVisible(); }

}  // namespace fetchwell
