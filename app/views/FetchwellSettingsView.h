/*
 * Declares a settings page made of Qt controls over a view model that lives elsewhere. The view
 * keeps a raw pointer to each control it must reach again, so the refresh methods can update
 * controls in place and tests can drive them. The forms for a new queue and a new site profile
 * also hold draft state in the view itself. The rows of those two lists vary in number, so they
 * are tracked in vectors instead of named members. Controls have to exist before a refresh touches
 * them.
 */
#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "app/forms/SettingsDrafts.h"

// Forward declarations are enough here because the header only handles pointers to these classes.
// Code that calls a method on a returned control, or converts it to QWidget*, must include that
// control's own header.
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace fetchwell {

class ElidedLabel;
class FetchwellViewModel;
class SettingsBinaryPill;
class SettingsSegmentedPicker;
class SpinnerView;
class SettingsTextCommitter;

// The settings section in the window's centre: folder, general preferences and proxy routing.
// Every control shows the view model's settings and turns a change into one view-model call; a
// refresh from the view model never saves.
class FetchwellSettingsView : public QWidget {
    Q_OBJECT
public:
    // The view model is taken by reference and kept as one, so it can't be null and must outlive
    // the view. With a null parent Qt won't delete the view, and its creator has to.
    FetchwellSettingsView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // For tests.
    QPushButton* changeFolderButton() const { return changeFolder_; }
    QComboBox* playerMenu() const { return player_; }
    SettingsSegmentedPicker* segmentsPicker() const { return segments_; }
    SettingsSegmentedPicker* splitSizePicker() const { return splitSize_; }
    SettingsSegmentedPicker* concurrencyPicker() const { return concurrency_; }
    QComboBox* cookieBrowserMenu() const { return cookieBrowser_; }
    QComboBox* sponsorBlockMenu() const { return sponsorBlock_; }
    QCheckBox* checksumToggle() const { return checksum_; }
    QCheckBox* clipboardToggle() const { return clipboard_; }
    QCheckBox* sleepToggle() const { return sleep_; }
    QCheckBox* notifyToggle() const { return notify_; }
    QComboBox* proxyModeMenu() const { return proxyMode_; }
    QLineEdit* customProxyField() const { return customProxy_; }
    QLabel* proxyBadgeLabel() const { return proxyBadge_; }
    QLabel* proxyWarningLabel() const { return proxyWarning_; }
    QLineEdit* siteDomainField() const { return siteDomain_; }
    QComboBox* siteSegmentsMenu() const { return siteSegments_; }
    QComboBox* siteSpeedMenu() const { return siteSpeed_; }
    QLineEdit* siteProxyField() const { return siteProxy_; }
    QPushButton* siteAddButton() const { return siteAdd_; }
    QLabel* siteProxyWarningLabel() const { return siteProxyWarning_; }
    QCheckBox* scheduleToggle() const { return scheduleEnable_; }
    QComboBox* scheduleStartMenu() const { return scheduleStart_; }
    QComboBox* scheduleEndMenu() const { return scheduleEnd_; }
    QCheckBox* schedulePauseToggle() const { return schedulePause_; }
    QComboBox* daytimeCapMenu() const { return scheduleCap_; }
    QWidget* daytimeCapRow() const { return scheduleCapRow_; }
    QLabel* scheduleStatusLabel() const { return scheduleStatus_; }
    QLineEdit* queueNameField() const { return queueName_; }
    QPushButton* createQueueButton() const { return createQueue_; }
    QComboBox* queueSlotsMenu() const { return queueSlots_; }
    QComboBox* queueSpeedMenu() const { return queueSpeed_; }
    QComboBox* queueColorMenu() const { return queueColor_; }
    // One row per queue, in stored order: its texts joined, its pause and delete (null for the main queue).
    struct QueueRowParts {
        // QueueRow keeps no text, so queueRows() has to derive this string when it is called. With
        // the main queue and one other stored, the result has two entries, and remove is null in
        // the main queue's entry, so test it before use.
        QString text;
        QPushButton* pause;
        QPushButton* remove;
    };
    // The vector is a fresh copy but its buttons are the live ones. Copying doesn't keep them
    // alive, so call this again after the rows change.
    std::vector<QueueRowParts> queueRows() const;
    QPushButton* scanButton() const { return scan_; }
    QPushButton* cleanButton() const { return clean_; }
    QLabel* orphanLine() const { return orphanLine_; }
    QComboBox* conflictPolicyMenu() const { return conflict_; }
    QComboBox* namingPresetsMenu() const { return presets_; }
    QLineEdit* namingTemplateField() const { return template_; }
    QCheckBox* installerCheckToggle() const { return installerCheck_; }
    // One row per stored profile, in stored order: its texts joined, its switch and delete.
    struct SiteProfileRowParts {
        QString text;
        QCheckBox* toggle;
        QPushButton* remove;
    };
    // siteRows_ stores just the row widgets, so the switch and delete button of each entry have to
    // be found through the row itself. Changing what a row contains can therefore affect this
    // method, whereas queueRows() has its button pointers stored.
    std::vector<SiteProfileRowParts> siteProfileRows() const;

    // Desktop indicators, the extension and media-tool cards and the command-line link.
    QComboBox* queueFinishMenu() const { return queueFinish_; }
    QCheckBox* diskGuardToggle() const { return diskGuard_; }
    QCheckBox* dockBadgeToggle() const { return dockBadge_; }
    QWidget* dockLegendRow() const { return dockLegend_; }
    QCheckBox* liveTileToggle() const { return liveTile_; }
    QLabel* bridgeStatusLabel() const { return bridgeStatus_; }
    QPushButton* extensionFolderButton() const { return extensionFolder_; }
    QPushButton* copyExtensionsAddressButton() const { return copyExtensionsAddress_; }
    QPushButton* rescanToolsButton() const { return rescanTools_; }
    QPushButton* installToolsButton() const { return installTools_; }
    QPushButton* toolCommandButton() const { return toolCommand_; }
    QLabel* toolInstallStatusLabel() const { return toolInstallStatus_; }
    SettingsBinaryPill* ytDlpPill() const { return ytDlpPill_; }
    SettingsBinaryPill* ffmpegPill() const { return ffmpegPill_; }
    QLabel* cliStatusLabel() const { return cliStatus_; }
    QPushButton* linkCLIButton() const { return linkCLI_; }
    QPushButton* copyCLIButton() const { return copyCLI_; }

protected:
    // The installed players are looked up when the section is shown, never while it paints.
    void showEvent(QShowEvent* event) override;

private:
    // Qt's setCurrentIndex and setChecked emit currentIndexChanged and toggled when the value
    // differs, even when code makes the change. Filling the controls must not let those signals
    // reach a saving call. The activated and clicked signals don't fire for these setters.
    void refresh();
    void refreshTexts();
    // Qt sends a show event each time the widget is shown, not just the first time, so this lookup
    // has to give the same menu when repeated.
    void refreshPlayers();
    void refreshSiteProfiles();
    void refreshSiteForm();
    void addSiteProfileFromForm();
    void refreshSchedule();
    void refreshQueues();
    void refreshMaintenance();

    // Members are destroyed before the QWidget base deletes its child widgets. A handler that a
    // child triggers during teardown must not use the drafts or vectors below.
    FetchwellViewModel& viewModel_;
    QColor accent_;

    // The pointers from here to the site profile list have no initialiser, apart from the Row
    // members, so they are indeterminate until the constructor assigns them. No destructor is
    // declared, so each widget needs a Qt parent to be freed.
    QLabel* title_;
    QLabel* folderTitle_;
    ElidedLabel* folderPath_;
    QPushButton* changeFolder_;
    struct Row {
        QLabel* title;
        QLabel* hint;
    };
    // The braces make both labels null in each Row until they are created.
    Row playerRow_{}, segmentsRow_{}, splitRow_{}, concurrencyRow_{}, cookieRow_{}, sponsorRow_{};
    QComboBox* player_;
    SettingsSegmentedPicker* segments_;
    SettingsSegmentedPicker* splitSize_;
    SettingsSegmentedPicker* concurrency_;
    QComboBox* cookieBrowser_;
    QComboBox* sponsorBlock_;
    QCheckBox* checksum_;
    QCheckBox* clipboard_;
    QCheckBox* sleep_;
    QCheckBox* notify_;

    QLabel* proxyTitle_;
    QLabel* proxyBadge_;
    QLabel* proxyModeTitle_;
    QComboBox* proxyMode_;
    QLineEdit* customProxy_;
    // Two text fields have a committer, this one and the naming template. The site and queue
    // fields have none and sit beside a draft instead.
    SettingsTextCommitter* customProxyCommitter_;
    QLabel* proxyWarning_;
    QLabel* proxyNote_;

    QLabel* queuesTitle_;
    QLabel* queuesDescription_;
    QueueDraftState queueDraft_;
    QLineEdit* queueName_;
    QComboBox* queueSlots_;
    QComboBox* queueSpeed_;
    QComboBox* queueColor_;
    QPushButton* createQueue_;
    QVBoxLayout* queueList_;
    // If pause and remove are children of widget, deleting it deletes them too, so an entry must
    // be dropped as a whole and never kept for its buttons.
    struct QueueRow {
        QWidget* widget;
        QPushButton* pause;
        QPushButton* remove;
    };
    std::vector<QueueRow> queueRows_;
    // Held by value, so it stays as last assigned and doesn't follow later changes to the stored
    // queues. It starts empty.
    std::vector<DownloadQueueProfile> shownQueues_;
    // Kept beside the queue copy because row texts depend on the language as well as on the data:
    // the same queues need new texts after a language switch.
    zanth::ZanthLanguage shownQueuesLanguage_ = zanth::ZanthLanguage::en;

    QLabel* maintenanceTitle_;
    QLabel* orphanTitle_;
    QLabel* orphanLine_;
    QPushButton* scan_;
    QPushButton* clean_;

    QLabel* namingTitle_;
    QLabel* conflictTitle_;
    QComboBox* conflict_;
    QLabel* templateTitle_;
    QComboBox* presets_;
    QLineEdit* template_;
    SettingsTextCommitter* templateCommitter_;
    QLabel* tokenHint_;
    QCheckBox* installerCheck_;

    QLabel* scheduleTitle_;
    QLabel* scheduleStatus_;
    QCheckBox* scheduleEnable_;
    QWidget* scheduleWindowRow_;
    QLabel* scheduleStartCaption_;
    QComboBox* scheduleStart_;
    QLabel* scheduleEndCaption_;
    QComboBox* scheduleEnd_;
    QCheckBox* schedulePause_;
    QWidget* scheduleCapRow_;
    QLabel* scheduleCapCaption_;
    QComboBox* scheduleCap_;
    // A QTimer fires only while its thread's event loop is running, so a long blocking call on
    // that thread delays it.
    QTimer* scheduleClock_;

    SiteProfileDraftState siteDraft_;
    QLabel* siteTitle_;
    QLabel* siteDescription_;
    QLineEdit* siteDomain_;
    QComboBox* siteSegments_;
    QComboBox* siteSpeed_;
    QLineEdit* siteProxy_;
    QPushButton* siteAdd_;
    QLabel* siteProxyWarning_;
    QLabel* siteEmpty_;
    QVBoxLayout* siteList_;
    std::vector<QWidget*> siteRows_;
    std::vector<SiteConnectionProfile> shownProfiles_;

    // Desktop indicators, the extension and media-tool cards and the command-line link.
    QWidget* buildDesktopCard();
    QWidget* buildExtensionCard();
    QWidget* buildMediaToolCard();
    // Unlike the build methods, this returns nothing and adds to a card that already exists, so
    // content and rows must be created first.
    void addCLIRow(QWidget* content, QVBoxLayout* rows);
    void refreshIntegrationTexts();
    void refreshIntegrations();

    // The pointers from here on start null, so a refresh that runs before the cards are built
    // would find null, not a control.
    QLabel* desktopTitle_ = nullptr;
    QLabel* queueFinishTitle_ = nullptr;
    QLabel* queueFinishDescription_ = nullptr;
    QComboBox* queueFinish_ = nullptr;
    QCheckBox* diskGuard_ = nullptr;
    QCheckBox* dockBadge_ = nullptr;
    QWidget* dockLegend_ = nullptr;
    std::vector<QLabel*> dockLegendLabels_;
    QCheckBox* liveTile_ = nullptr;
    QLabel* extensionTitle_ = nullptr;
    QLabel* bridgeStatus_ = nullptr;
    QLabel* extensionDescription_ = nullptr;
    QLabel* extensionSteps_ = nullptr;
    QPushButton* extensionFolder_ = nullptr;
    QPushButton* copyExtensionsAddress_ = nullptr;
    QLabel* toolsTitle_ = nullptr;
    QPushButton* rescanTools_ = nullptr;
    QLabel* toolsDescription_ = nullptr;
    SettingsBinaryPill* ytDlpPill_ = nullptr;
    SettingsBinaryPill* ffmpegPill_ = nullptr;
    SpinnerView* installSpinner_ = nullptr;
    QPushButton* installTools_ = nullptr;
    QPushButton* toolCommand_ = nullptr;
    QLabel* toolInstallStatus_ = nullptr;
    // Stored as std::string, so it needs converting to QString before it goes to a label or the
    // clipboard. It is empty until assigned.
    std::string ffmpegCommand_;
    QLabel* cliTitle_ = nullptr;
    QLabel* cliStatus_ = nullptr;
    QLabel* cliUsage_ = nullptr;
    QPushButton* linkCLI_ = nullptr;
    QPushButton* copyCLI_ = nullptr;
};

}  // namespace fetchwell
