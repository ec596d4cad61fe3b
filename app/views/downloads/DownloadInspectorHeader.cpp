// The inspector's header: the picture, the name and link, the actions and the hand-off chips.

#include "app/views/downloads/DownloadInspectorView.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/desktop/ZanthSuiteBridgeService.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadInspectorWidgets.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/media/MediaClipRangeParser.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadDurationFormatter.h"
#include "core/model/InstallerSecurityInspector.h"
#include "core/model/LinkAsGiven.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

using zanth::ZanthLanguage;

// Fills the top of the inspector for one pass: picture, name, link, action buttons and suite
// chips. Plain texts are set each time, while picture, buttons and chips sit in rebuild boxes,
// each with a key made of what its widgets depend on, so they are built anew only when renew()
// returns true. Because built buttons outlive the pass, their handlers keep the task's id, and
// those that need the record look it up in parts_->task when clicked. The link is masked for
// display; the copy action hands it out unmasked.
void DownloadInspectorView::applyHeader(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const ZanthLanguage language = pass.language;
    const auto t = [&pass](std::string_view en, std::string_view tr) { return pass.t(en, tr); };
    const std::string& idText = pass.idText;
    const bool completed = pass.completed;
    const bool media = MediaThumbnailService::isMediaTask(pass.task);
    // Header: the picture (a play button once finished), name, link, buttons, hand-off chips.
    if (p.thumbnailBox->renew(inspectorKey({idText, media ? "m" : "", completed ? "c" : ""}))) {
        // Cleared before the media test, so a download without a picture leaves null here and the
        // block below skips it instead of using the previous view.
        p.thumbnail = nullptr;
        if (media) {
            // The completed flag goes in at construction, which is why the key carries "c": when
            // the download finishes, the key changes and the view is made again with the new
            // value.
            p.thumbnail = new VideoThumbnailView(viewModel_, std::nullopt, 132, 10, completed);
            // The view is new after each rebuild, but the click filter is one object owned by the
            // inspector, so it has to be installed again here.
            p.thumbnail->installEventFilter(p.thumbnailClick);
            p.thumbnailBox->column()->addWidget(p.thumbnail);
        }
    }
    if (p.thumbnail) {
        p.thumbnail->setTask(task, "film.fill", accent_);
        p.thumbnail->setToolTip(completed ? t("Play Video", "Videoyu Oynat") : QString());
        p.thumbnail->setCursor(completed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    p.thumbnailClick->enabled = completed;
    const QString wholeName = cardDisplayLine(task.fileName);
    // The cut to 300 UTF-16 units comes before inspectorWrappable(), so break chances do not count
    // toward the limit: a name of 320 units shows its first 300, one of 40 stays whole. The uncut
    // name goes along as the second argument.
    p.name->setShownText(isolatedDisplayName(inspectorWrappable(wholeName.left(300)), layoutDirection()), wholeName);
    p.name->setToolTip(bars::plainToolTip(cardDisplayLine(task.fileName).left(500)));
    // Masking comes first, so the shown text, the tooltip and the whole text given to the label
    // all derive from the masked link. Taking one of them from task.urlString would put the
    // credentials on screen.
    const QString wholeLink = cardDisplayLine(maskedURLCredentials(linkAsGiven(task.urlString)));
    const QString link = wholeLink.left(2000);
    p.link->setShownText(inspectorWrappable(link), wholeLink);
    p.link->setToolTip(bars::plainToolTip(link.left(500)));

    const auto& players = viewModel_.availableVideoPlayers();
    const auto buttons = inspectorHeaderButtons(task, players.size());
    // zanthText() returns one of the two words for the current language, so "en" or "tr" becomes
    // part of the key and a language switch rebuilds the captions.
    std::string buttonKey = inspectorKey({idText, zanthText("en", "tr", language)});
    // One letter per button, in order: value 0 adds 'a', value 2 adds 'c'. A button that appears,
    // goes or moves therefore changes the key.
    for (auto b : buttons) buttonKey += static_cast<char>('a' + static_cast<int>(b));
    // The play-with menu copies the players, so a renamed or newly found one must change the key
    // to get into a new menu.
    for (const auto& player : players) buttonKey += player.id() + '\x1f' + player.displayName;
    if (p.buttons->renew(buttonKey)) {
        auto* line = new QWidget();
        auto* lineLayout = new zanth::ZanthFlowLayout(8, 6, line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        const zanth::ZanthUUID id = task.id;
        // Every action acts on the task as it is when clicked, not as it was drawn.
        auto current = [this, id]() -> std::optional<DownloadTaskRecord> {
            // Gives nothing when the selection was cleared or moved to another download, and the
            // handler then does nothing. The id is compared because parts_->task may by then hold
            // a different record.
            if (parts_->task && parts_->task->id == id) return parts_->task;
            return std::nullopt;
        };
        for (auto b : buttons) {
            QPushButton* button = nullptr;
            switch (b) {
                case InspectorHeaderButton::stopAndSave:
                    button = inspectorPrimaryButton("stop.circle.fill", t("Stop & Save", "Kaydı Bitir"),
                                                    inspectorCaption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this,
                            [this, id] { viewModel_.stopAndFinalizeLiveRecording(id); });
                    break;
                case InspectorHeaderButton::quickLook:
                    button = inspectorGlassButton("eye", t("Quick Look", "Önizle"), false,
                                                  inspectorCaption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.quickLook(*live);
                    });
                    break;
                case InspectorHeaderButton::play:
                    button =
                        inspectorGlassButton("play.fill", t("Play", "Oynat"), true, inspectorCaption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.openDownloadedFile(*live);
                    });
                    break;
                case InspectorHeaderButton::playWith: {
                    button = inspectorGlassButton("chevron.down", "", false, inspectorCaption());
                    button->setToolTip(t("Play With…", "Birlikte Oynat…"));
                    // Parented to the button because setMenu() does not take ownership; the menu
                    // is then deleted together with its button.
                    auto* menu = new QMenu(button);
                    for (const auto& player : players) {
                        // The player is captured by value: players refers to the view model's
                        // list, which may have changed by the time an entry is picked.
                        menu->addAction(bars::qtTitle(player.displayName), this, [this, current, player] {
                            if (auto live = current()) viewModel_.openDownloadedFile(*live, player);
                        });
                    }
                    button->setMenu(menu);
                    break;
                }
                case InspectorHeaderButton::refreshURL:
                    button = inspectorGlassButton("arrow.triangle.2.circlepath", t("Refresh URL", "Bağlantıyı Yenile"),
                                                  true, inspectorCaption(QFont::DemiBold));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.setRefreshURLSheetTask(*live);
                    });
                    break;
                case InspectorHeaderButton::copyURL:
                    button = inspectorGlassButton("doc.on.doc", "", false, inspectorCaption());
                    button->setToolTip(t("Copy URL", "URL Kopyala"));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        // The link as given, credentials and all: the user asked for it.
                        if (auto live = current()) viewModel_.copyToClipboard(linkAsGiven(live->urlString), "URL");
                    });
                    break;
                case InspectorHeaderButton::reveal:
                    button = inspectorGlassButton("folder", "", false, inspectorCaption());
                    button->setToolTip(t("Reveal in File Manager", "Dosya Yöneticisinde Göster"));
                    connect(button, &QPushButton::clicked, this, [this, current] {
                        if (auto live = current()) viewModel_.revealInFinder(*live);
                    });
                    break;
            }
            // Every value that inspectorHeaderButtons() can return needs a case above, as button
            // starts out null and is used from here on. The object name carries the number, so
            // value 3 gives header-3.
            button->setObjectName(QStringLiteral("header-%1").arg(static_cast<int>(b)));
            lineLayout->addWidget(button);
        }
        p.buttons->column()->addWidget(line);
    }

    // Sibling applications are looked up only when the task or its state changes.
    std::string chipKey =
        inspectorKey({idText, completed ? "c" : "", task.finalFilePath.value_or(""), zanthText("en", "tr", language)});
    // renew() has to stand first in the condition, so that it runs for unfinished tasks too and
    // the box learns of the new key. With completed first, short-circuiting would skip it and
    // chips of an earlier download could stay.
    if (p.chips->renew(chipKey) && completed) {
        const auto targets = ZanthSuiteBridgeService::relevantSuiteTargets(task);
        if (!targets.empty()) {
            auto* line = new QWidget();
            auto* lineLayout = new zanth::ZanthFlowLayout(6, 6, line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            const zanth::ZanthUUID id = task.id;
            for (const auto target : targets) {
                auto* chip = inspectorGlassButton(target.symbolName(), qsInspector(target.id()), false,
                                                  inspectorCaption2(QFont::DemiBold));
                chip->setToolTip(qsInspector(target.actionLabel(language)));
                connect(chip, &QPushButton::clicked, this, [this, id, target] {
                    if (parts_->task && parts_->task->id == id) viewModel_.sendToSuiteApp(*parts_->task, target);
                });
                lineLayout->addWidget(chip);
            }
            p.chips->column()->addWidget(line);
        }
    }
}

}  // namespace fetchwell
