#include "app/views/shell/FetchwellAppDelegate.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <utility>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/shell/FetchwellQuitPath.h"
#include "app/views/shell/SpaceBarGate.h"
#include "kit/localization/ZanthText.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

namespace fetchwell {

void handOverOpened(FetchwellViewModel& viewModel, std::vector<std::string> urls,
                    std::vector<std::filesystem::path> files) {
    viewModel.handOverExternal(std::move(urls), std::move(files), {});
}

QuitQuestionTexts quitQuestionTexts(const std::vector<DownloadTaskRecord>& active, zanth::ZanthLanguage language) {
    const auto text = [language](std::string_view en, std::string_view tr) {
        return zanth::zanthText(en, tr, language);
    };
    // What a run fetched so far is lost only where the next run starts from the first byte.
    std::vector<std::string> startingOver;
    for (const DownloadTaskRecord& task : active) {
        if (task.downloadedBytes > 0 && task.startsOverEachRun()) startingOver.push_back(task.fileName);
    }
    QuitQuestionTexts out;
    out.text = std::to_string(active.size()) + text(" active download(s) in progress", " aktif indirme devam ediyor");
    if (startingOver.empty()) {
        out.informativeText = text(
            "Fetchwell will safely pause and save all segment offsets so you can resume right where you left off "
            "on next launch.",
            "Fetchwell tüm parça konumlarını güvenle kaydedip duraklatacak; bir sonraki açılışta kaldığınız "
            "yerden devam edebilirsiniz.");
    } else if (startingOver.size() == active.size()) {
        out.informativeText =
            text("Their server cannot resume: Fetchwell will pause them, and they will start over from 0.",
                 "Sunucuları devam ettirmeyi desteklemiyor: Fetchwell bunları duraklatacak ve 0'dan yeniden "
                 "başlayacaklar.");
    } else {
        // A long list would push the buttons off the screen: a few names tell which.
        constexpr std::size_t kNamesShown = 3;
        std::string names;
        for (std::size_t i = 0; i < startingOver.size() && i < kNamesShown; ++i) {
            names += (i == 0 ? "" : ", ") + startingOver[i];
        }
        // A cut list ends with its ellipsis alone; a full stop after it would read as a fourth mark.
        names += startingOver.size() > kNamesShown ? ", \u2026 " : ". ";
        out.informativeText =
            text("These cannot resume on their server and will start over from 0: ",
                 "Şunların sunucusu devam ettirmeyi desteklemiyor, 0'dan yeniden başlayacaklar: ") +
            names +
            text(
                "Fetchwell will safely pause and save the segment offsets of the others so you can resume them "
                "right where you left off on next launch.",
                "Fetchwell diğerlerinin parça konumlarını güvenle kaydedip duraklatacak; bir sonraki açılışta "
                "onlara kaldığınız yerden devam edebilirsiniz.");
    }
    return out;
}

bool askToQuitWhileDownloading(const std::vector<DownloadTaskRecord>& active, zanth::ZanthLanguage language,
                               QWidget* parent) {
    auto buttonTitle = [language](const char* en, const char* tr) {
        return zanth::zanthLiteralTitle(zanth::zanthText(en, tr, language));
    };
    const QuitQuestionTexts texts = quitQuestionTexts(active, language);
    // Over an open sheet when there is one: closed, the question gives the keys back to the sheet,
    // not to the window the sheet blocks.
    QWidget* sheet = QApplication::activeModalWidget();
    QMessageBox box(sheet != nullptr ? sheet : parent);
    box.setObjectName(QStringLiteral("quitWhileDownloading"));
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QStringLiteral("Fetchwell"));
    box.setText(QString::fromStdString(texts.text));
    box.setInformativeText(QString::fromStdString(texts.informativeText));
    QPushButton* pauseAndQuit = box.addButton(buttonTitle("Pause & Quit", "Duraklat ve Çık"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(buttonTitle("Cancel", "İptal"), QMessageBox::RejectRole);
    box.setDefaultButton(pauseAndQuit);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == pauseAndQuit;
}

FetchwellAppDelegate::FetchwellAppDelegate(FetchwellViewModel& viewModel, FetchwellQuitPath& quitPath,
                                           QWidget& mainWindow, QObject* parent)
    : QObject(parent), viewModel_(viewModel), quitPath_(quitPath), mainWindow_(&mainWindow) {
    for (auto changed :
         {&FetchwellViewModel::showingNewDownloadSheetChanged, &FetchwellViewModel::showingPlaylistSheetChanged,
          &FetchwellViewModel::showingBulkImportSheetChanged}) {
        connect(&viewModel_, changed, this, &FetchwellAppDelegate::showWindowForLinkSheet);
    }
}

void FetchwellAppDelegate::showWindowForLinkSheet() {
    if (!launched_ || !mainWindow_ || mainWindow_->isVisible()) return;
    if (viewModel_.showingNewDownloadSheet() || viewModel_.showingPlaylistSheet() ||
        viewModel_.showingBulkImportSheet()) {
        applicationShouldHandleReopen();
    }
}

FetchwellAppDelegate::~FetchwellAppDelegate() {
    applicationWillTerminate();
    if (launched_ && QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void FetchwellAppDelegate::applicationDidFinishLaunching(bool background) {
    if (!launched_) {
        launched_ = true;
        QCoreApplication::instance()->installEventFilter(this);
    }
    if (background) {
        hideMainWindow();
        // A show the window system delivers after the launch is taken back as well.
        QTimer::singleShot(0, this, [this] { hideMainWindow(); });
    } else {
        applicationShouldHandleReopen();
    }
    if (!spaceBarFilter_) {
        spaceBarFilter_ = new SpaceBarPreviewFilter(viewModel_, this);
        QCoreApplication::instance()->installEventFilter(spaceBarFilter_);
    }
}

void FetchwellAppDelegate::hideMainWindow() {
    if (mainWindow_) mainWindow_->hide();
}

bool FetchwellAppDelegate::applicationShouldHandleReopen() {
    if (!mainWindow_) return true;
    if (mainWindow_->isMinimized()) mainWindow_->setWindowState(mainWindow_->windowState() & ~Qt::WindowMinimized);
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
    return true;
}

void FetchwellAppDelegate::openOpened(std::vector<std::string> urls, std::vector<std::filesystem::path> files,
                                      bool activate) {
    handOverOpened(viewModel_, std::move(urls), std::move(files));
    if (activate) applicationShouldHandleReopen();
}

void FetchwellAppDelegate::applicationWillTerminate() {
    if (!spaceBarFilter_) return;
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(spaceBarFilter_);
    delete spaceBarFilter_;
    spaceBarFilter_ = nullptr;
}

bool FetchwellAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        // Swallowed either way: Qt would close every window first, and our own end comes
        // through QCoreApplication::exit once everything is paused and saved.
        quitPath_.request(QuitOrigin::user);
        return true;
    }
    // A sheet blocks the window's menu and so its Ctrl+Q: the key still asks to quit, as it does
    // without a sheet (the quit path asks its question over whatever is open).
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && QApplication::activeModalWidget()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Q && key->modifiers() == Qt::ControlModifier && !key->isAutoRepeat()) {
            quitPath_.request(QuitOrigin::user);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace fetchwell
