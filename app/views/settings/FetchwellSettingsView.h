#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "app/views/settings/NetworkAndProfilesSettingsCard.h"
#include "app/views/settings/QueuesNamingAndMaintenanceSettingsCard.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace zanth {
class ZanthBusyIndicator;
}  // namespace zanth

namespace fetchwell {

class ElidedLabel;
class FetchwellViewModel;
class SettingsBinaryPill;
class SettingsSegmentedPicker;
class SettingsTextCommitter;

// The settings section in the window's centre: folder and general preferences, the queue and network
// blocks, the scheduler and the integrations.
// Every control shows the view model's settings and turns a change into one view-model call; a
// refresh from the view model never saves.
class FetchwellSettingsView : public QWidget {
    Q_OBJECT
public:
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
    QCheckBox* notifyToggle() const { return notify_; }
    QComboBox* proxyModeMenu() const { return networkCard_->proxyModeMenu(); }
    QLineEdit* customProxyField() const { return networkCard_->customProxyField(); }
    QLabel* proxyBadgeLabel() const { return networkCard_->proxyBadgeLabel(); }
    QLabel* proxyWarningLabel() const { return networkCard_->proxyWarningLabel(); }
    QLineEdit* siteDomainField() const { return networkCard_->siteDomainField(); }
    QComboBox* siteSpeedMenu() const { return networkCard_->siteSpeedMenu(); }
    QLineEdit* siteProxyField() const { return networkCard_->siteProxyField(); }
    QPushButton* siteAddButton() const { return networkCard_->siteAddButton(); }
    QLabel* siteProxyWarningLabel() const { return networkCard_->siteProxyWarningLabel(); }
    QCheckBox* scheduleToggle() const { return scheduleEnable_; }
    QComboBox* scheduleStartMenu() const { return scheduleStart_; }
    QComboBox* scheduleEndMenu() const { return scheduleEnd_; }
    QComboBox* daytimeCapMenu() const { return scheduleCap_; }
    QWidget* daytimeCapRow() const { return scheduleCapRow_; }
    QLineEdit* queueNameField() const { return queuesCard_->queueNameField(); }
    QPushButton* createQueueButton() const { return queuesCard_->createQueueButton(); }
    QComboBox* queueSlotsMenu() const { return queuesCard_->queueSlotsMenu(); }
    QComboBox* queueSpeedMenu() const { return queuesCard_->queueSpeedMenu(); }
    QComboBox* queueColorMenu() const { return queuesCard_->queueColorMenu(); }
    using QueueRowParts = QueuesNamingAndMaintenanceSettingsCard::QueueRowParts;
    std::vector<QueueRowParts> queueRows() const { return queuesCard_->queueRows(); }
    QPushButton* scanButton() const { return queuesCard_->scanButton(); }
    QPushButton* cleanButton() const { return queuesCard_->cleanButton(); }
    QLabel* orphanLine() const { return queuesCard_->orphanLine(); }
    QComboBox* conflictPolicyMenu() const { return queuesCard_->conflictPolicyMenu(); }
    QPushButton* namingPresetsMenu() const { return queuesCard_->namingPresetsMenu(); }
    QLineEdit* namingTemplateField() const { return queuesCard_->namingTemplateField(); }
    QCheckBox* installerCheckToggle() const { return queuesCard_->installerCheckToggle(); }
    using SiteProfileRowParts = NetworkAndProfilesSettingsCard::SiteProfileRowParts;
    std::vector<SiteProfileRowParts> siteProfileRows() const { return networkCard_->siteProfileRows(); }

    // Desktop indicators, the extension and media-tool cards and the command-line link.
    QComboBox* queueFinishMenu() const { return networkCard_->queueFinishMenu(); }
    QCheckBox* diskGuardToggle() const { return networkCard_->diskGuardToggle(); }
    QCheckBox* dockBadgeToggle() const { return networkCard_->dockBadgeToggle(); }
    QWidget* dockLegendRow() const { return networkCard_->dockLegendRow(); }
    QCheckBox* liveTileToggle() const { return networkCard_->liveTileToggle(); }
    QLabel* bridgeStatusLabel() const { return bridgeStatus_; }
    QPushButton* extensionFolderButton() const { return extensionFolder_; }
    QPushButton* copyExtensionsAddressButton() const { return copyExtensionsAddress_; }
    QPushButton* installToolsButton() const { return installTools_; }
    QPushButton* toolCommandButton() const { return toolCommand_; }
    QLabel* toolInstallStatusLabel() const { return toolInstallStatus_; }
    SettingsBinaryPill* ytDlpPill() const { return ytDlpPill_; }
    SettingsBinaryPill* ffmpegPill() const { return ffmpegPill_; }
    QLabel* cliStatusLabel() const { return queuesCard_->cliStatusLabel(); }
    QPushButton* linkCLIButton() const { return queuesCard_->linkCLIButton(); }
    QPushButton* copyCLIButton() const { return queuesCard_->copyCLIButton(); }

protected:
    // The installed players are looked up when the section is shown, never while it paints.
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void showProxyChoice();
    void refreshTexts();
    void refreshPlayers();
    void refreshSchedule();

    FetchwellViewModel& viewModel_;
    QColor accent_;

    QScrollArea* scroll_ = nullptr;
    QueuesNamingAndMaintenanceSettingsCard* queuesCard_;
    NetworkAndProfilesSettingsCard* networkCard_;

    QLabel* title_;
    QLabel* folderTitle_;
    ElidedLabel* folderPath_;
    QPushButton* changeFolder_;
    struct Row {
        QLabel* title;
        QLabel* hint;
    };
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
    QTimer* scheduleClock_;

    // Desktop indicators, the extension and media-tool cards and the command-line link.
    QWidget* buildExtensionCard();
    QWidget* buildMediaToolCard();
    void refreshIntegrationTexts();
    void refreshIntegrations();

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
    zanth::ZanthBusyIndicator* installSpinner_ = nullptr;
    QPushButton* installTools_ = nullptr;
    QPushButton* toolCommand_ = nullptr;
    QLabel* toolInstallStatus_ = nullptr;
    std::string ffmpegCommand_;
};

}  // namespace fetchwell
