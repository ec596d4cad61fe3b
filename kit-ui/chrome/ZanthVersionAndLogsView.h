#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "kit-ui/design/ZanthProductPalette.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/log/ZanthAppLogger.h"
#include "kit/version/ZanthAppVersion.h"
#include "kit/version/ZanthReleaseLog.h"

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace zanth {

// Where the feedback button goes: the feedback component's button (kind feature, the configured
// address) unless a factory was handed in; a factory that returns nullptr leaves the slot empty.
// compactIcon: the icon-only capsule beside a version badge; otherwise the labelled pill.
using ZanthFeedbackButtonFactory = std::function<QWidget*(const std::string& appName, const ZanthAppVersion& version,
                                                          ZanthLanguage language, bool compactIcon, QWidget* parent)>;
// nullptr restores the feedback component's button.
void zanthSetFeedbackButtonFactory(ZanthFeedbackButtonFactory factory);
QWidget* zanthMakeFeedbackButton(const std::string& appName, const ZanthAppVersion& version, ZanthLanguage language,
                                 bool compactIcon, QWidget* parent);

// One page: the running version, the release history shipped with the application and the
// newest entries of its log, with a level filter and refresh, copy, folder and clear. With
// onClose it also has its own header and ground (a sheet). Lists are read each time it is shown.
class ZanthVersionAndLogsView : public QWidget {
    Q_OBJECT
public:
    ZanthVersionAndLogsView(std::string appName, ZanthAppVersion version, ZanthAppLogger& logger,
                            ZanthProductPalette palette, ZanthLanguage language,
                            std::vector<ZanthReleaseLogRecord> fallbackReleases,
                            std::function<void()> onClose = nullptr, QWidget* parent = nullptr);

    static constexpr int kShownEntries = 120;
    static constexpr int kCopiedEntries = 250;
    // Messages longer than this are shown cut (the copy keeps them whole).
    static constexpr int kShownMessageChars = 4000;

    // Every text follows at once; the lists already read and the filter stay as they are.
    void setLanguage(ZanthLanguage language);
    ZanthLanguage language() const { return language_; }

    void reloadAll();
    void reloadLog();
    void setMinimumLevel(ZanthLogLevel level);
    void copyLog();
    void revealFolder();
    void clearLog();

    ZanthLogLevel minimumLevel() const { return minimumLevel_; }
    const std::vector<ZanthLogEntry>& entries() const { return entries_; }
    const std::vector<ZanthReleaseLogRecord>& releases() const { return releases_; }
    bool copied() const { return copied_; }
    QPushButton* copyButton() const { return copy_; }
    QAbstractButton* levelButton(int index) const { return levels_.at(index); }
    QAbstractButton* closeButton() const;

    // The time column: what follows the first "T", at most 8 characters; else the first 8.
    static std::string timeText(const std::string& timestamp);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildVersionCard();
    QWidget* buildReleaseCard();
    QWidget* buildLogsCard();
    void fillReleases();
    void fillEntries();
    // Sets every text of the page that is not a record's or an entry's in the page's language.
    void applyTexts();
    std::string text(const char* en, const char* tr) const;

    std::string appName_;
    ZanthAppVersion version_;
    ZanthAppLogger& logger_;
    ZanthProductPalette palette_;
    ZanthLanguage language_;
    std::vector<ZanthReleaseLogRecord> fallbackReleases_;
    std::function<void()> onClose_;

    ZanthLogLevel minimumLevel_ = ZanthLogLevel::debug;
    std::vector<ZanthLogEntry> entries_;
    std::vector<ZanthReleaseLogRecord> releases_;
    bool copied_ = false;

    QPointer<QToolButton> close_;
    QLabel* headerTitle_ = nullptr;
    QLabel* versionTitle_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* versionChipTitle_ = nullptr;
    QHBoxLayout* chips_ = nullptr;
    QPointer<QWidget> feedback_;
    QLabel* releaseTitle_ = nullptr;
    QLabel* logsTitle_ = nullptr;
    QVBoxLayout* releaseList_ = nullptr;
    QVBoxLayout* entryList_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* folder_ = nullptr;
    QPushButton* clear_ = nullptr;
    std::array<QAbstractButton*, 4> levels_{};
};

// A version badge for a toolbar or footer; a click opens the page as a window-modal sheet
// (at least 720 × 560), made anew each time. A compact feedback button may follow.
class ZanthVersionBadgeButton : public QWidget {
    Q_OBJECT
public:
    // Without a logger the process-wide logger of appName is used.
    ZanthVersionBadgeButton(std::string appName, ZanthAppVersion version, ZanthAppLogger* logger,
                            ZanthProductPalette palette, ZanthLanguage language, bool showBuild,
                            bool showFeedbackButton, QWidget* parent = nullptr);

    QAbstractButton* badgeButton() const { return badge_; }
    // The tooltip, the feedback button and an open sheet follow at once; the sheet keeps its lists
    // and filter.
    void setLanguage(ZanthLanguage language);
    QDialog* sheet() const { return sheet_; }
    bool isPresented() const { return sheet_ != nullptr && sheet_->isVisible(); }
    ZanthAppLogger& logger() const { return *logger_; }
    void openSheet();

private:
    void applyTooltip();
    QString sheetTitle() const;

    std::string appName_;
    ZanthAppVersion version_;
    ZanthAppLogger* logger_;
    ZanthProductPalette palette_;
    ZanthLanguage language_;
    QAbstractButton* badge_ = nullptr;
    QPointer<QWidget> feedback_;
    QPointer<QDialog> sheet_;
};

}  // namespace zanth
