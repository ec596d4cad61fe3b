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

namespace {

// A few names, so a long list does not push the buttons off the screen: a cut list ends with
// its ellipsis alone (a full stop after it would read as a fourth mark).
std::string namesOf(const std::vector<std::string>& names, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i) out += (i == 0 ? "" : ", ") + names[i];
    return out + (names.size() > shown ? ", \u2026 " : ". ");
}

}  // namespace

QuitQuestionTexts quitQuestionTexts(const QuitQuestion& question, zanth::ZanthLanguage language) {
    const auto text = [language](std::string_view en, std::string_view tr) {
        return zanth::zanthText(en, tr, language);
    };
    const std::vector<DownloadTaskRecord>& active = question.active;
    // What a run fetched so far is lost only where the next run starts from the first byte.
    std::vector<std::string> startingOver;
    for (const DownloadTaskRecord& task : active) {
        if (task.downloadedBytes > 0 && task.startsOverEachRun()) startingOver.push_back(task.fileName);
    }
    QuitQuestionTexts out;
    // With nothing running, only downloads the state file lacks bring the question.
    out.text = active.empty() ? text("Downloads are not being saved to disk", "İndirmeler diske kaydedilmiyor")
                              : std::to_string(active.size()) +
                                    text(" active download(s) in progress", " aktif indirme devam ediyor");
    constexpr std::size_t kNamesShown = 3;
    const bool allStartOver = !active.empty() && startingOver.size() == active.size();
    // A whole sentence, or a list of names ending in ". " or ", … ".
    std::string startOver;
    if (allStartOver) {
        startOver = text("Their server cannot resume: Fetchwell will pause them, and they will start over from 0.",
                         "Sunucuları devam ettirmeyi desteklemiyor: Fetchwell bunları duraklatacak ve 0'dan yeniden "
                         "başlayacaklar.");
    } else if (!startingOver.empty()) {
        startOver = text("These cannot resume on their server and will start over from 0: ",
                         "Şunların sunucusu devam ettirmeyi desteklemiyor, 0'dan yeniden başlayacaklar: ") +
                    namesOf(startingOver, kNamesShown);
    }
    // The handed links the held-links file lacks, counted as the downloads are.
    std::string links;
    if (question.linksNotKept > 0) {
        const std::string count = std::to_string(question.linksNotKept);
        links = question.linksFile ? text(count + " handed link(s) are not saved; they are listed in " +
                                              question.linksFile->string() + ".",
                                          count + " aktarılan bağlantı kaydedilmedi; " + question.linksFile->string() +
                                              " dosyasında listeleniyorlar.")
                                   : text(count + " handed link(s) are not saved and are lost if you quit now.",
                                          count + " aktarılan bağlantı kaydedilmedi ve şimdi çıkarsanız kaybolur.");
    }
    const auto withLinks = [&links](std::string said) { return links.empty() ? said : said + " " + links; };
    if (question.saveProblem) {
        // Nothing can be saved: no promise of a resume, and the downloads that would be gone by name.
        std::string notSaved = text("Fetchwell cannot write its state folder (" + *question.saveProblem + "). ",
                                    "Fetchwell durum klasörüne yazamıyor (" + *question.saveProblem + "). ");
        if (question.unsaved.empty()) {
            notSaved += text(
                "Every download is as it was last saved, but what changed since then is lost if you "
                "quit now.",
                "Her indirme son kaydedildiği hâliyle duruyor, ancak o zamandan beri değişenler şimdi "
                "çıkarsanız kaybolur.");
        } else {
            std::vector<std::string> names;
            for (const DownloadTaskRecord& task : question.unsaved) names.push_back(task.fileName);
            const std::string count = std::to_string(names.size());
            notSaved += text(count + " download(s) are not saved and are lost if you quit now: ",
                             count + " indirme kaydedilmedi ve şimdi çıkarsanız kaybolur: ") +
                        namesOf(names, kNamesShown) +
                        text("What changed in the others since they were last saved is lost too.",
                             "Diğerlerinde son kayıttan bu yana değişenler de kaybolur.");
        }
        out.informativeText = withLinks(startOver + (allStartOver ? " " : "") + notSaved);
        return out;
    }
    if (startingOver.empty()) {
        out.informativeText = text(
            "Fetchwell will safely pause and save all segment offsets so you can resume right where you left off "
            "on next launch.",
            "Fetchwell tüm parça konumlarını güvenle kaydedip duraklatacak; bir sonraki açılışta kaldığınız "
            "yerden devam edebilirsiniz.");
    } else if (allStartOver) {
        out.informativeText = startOver;
    } else {
        out.informativeText =
            startOver + text(
                            "Fetchwell will safely pause and save the segment offsets of the others so you can "
                            "resume them right where you left off on next launch.",
                            "Fetchwell diğerlerinin parça konumlarını güvenle kaydedip duraklatacak; bir sonraki "
                            "açılışta onlara kaldığınız yerden devam edebilirsiniz.");
    }
    out.informativeText = withLinks(out.informativeText);
    return out;
}

bool askToQuitWhileDownloading(const QuitQuestion& question, zanth::ZanthLanguage language, QWidget* parent) {
    auto buttonTitle = [language](const char* en, const char* tr) {
        return zanth::zanthLiteralTitle(zanth::zanthText(en, tr, language));
    };
    const QuitQuestionTexts texts = quitQuestionTexts(question, language);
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
