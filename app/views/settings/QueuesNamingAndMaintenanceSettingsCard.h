#pragma once

#include <vector>

#include <QColor>
#include <QWidget>

#include "app/forms/SettingsDrafts.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace fetchwell {

class FetchwellViewModel;
class SettingsTextCommitter;

// The settings section's block of download queues, file naming and conflicts, and the clean-up of
// leftover part files with the command-line link. Every preference is read from the view model's
// settings and saved at once; the only state of its own is the draft of the next queue.
class QueuesNamingAndMaintenanceSettingsCard : public QWidget {
    Q_OBJECT
public:
    QueuesNamingAndMaintenanceSettingsCard(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // For tests.
    QLineEdit* queueNameField() const { return queueName_; }
    QPushButton* createQueueButton() const { return createQueue_; }
    QComboBox* queueSlotsMenu() const { return queueSlots_; }
    QComboBox* queueSpeedMenu() const { return queueSpeed_; }
    QComboBox* queueColorMenu() const { return queueColor_; }
    // One row per queue, in stored order: its texts joined, its pause and delete (null for the main queue).
    struct QueueRowParts {
        QString text;
        QPushButton* pause;
        QPushButton* remove;
    };
    std::vector<QueueRowParts> queueRows() const;
    QPushButton* scanButton() const { return scan_; }
    QPushButton* cleanButton() const { return clean_; }
    QLabel* orphanLine() const { return orphanLine_; }
    QComboBox* conflictPolicyMenu() const { return conflict_; }
    QPushButton* namingPresetsMenu() const { return presets_; }
    QLineEdit* namingTemplateField() const { return template_; }
    QCheckBox* installerCheckToggle() const { return installerCheck_; }
    QLabel* cliStatusLabel() const { return cliStatus_; }
    QPushButton* linkCLIButton() const { return linkCLI_; }
    QPushButton* copyCLIButton() const { return copyCLI_; }

private:
    QWidget* buildQueuesCard();
    QWidget* buildNamingCard();
    QWidget* buildMaintenanceCard();
    void addCLIRow(QWidget* content, QVBoxLayout* rows);
    void refreshTexts();
    void refresh();
    void refreshQueues();
    void refreshMaintenance();
    void refreshCLI();

    FetchwellViewModel& viewModel_;
    QColor accent_;

    QLabel* queuesTitle_ = nullptr;
    QLabel* queuesDescription_ = nullptr;
    QueueDraftState queueDraft_;
    QLineEdit* queueName_ = nullptr;
    QComboBox* queueSlots_ = nullptr;
    QComboBox* queueSpeed_ = nullptr;
    QComboBox* queueColor_ = nullptr;
    QPushButton* createQueue_ = nullptr;
    QVBoxLayout* queueList_ = nullptr;
    struct QueueRow {
        QWidget* widget;
        QPushButton* pause;
        QPushButton* remove;
    };
    std::vector<QueueRow> queueRows_;
    std::vector<DownloadQueueProfile> shownQueues_;
    zanth::ZanthLanguage shownQueuesLanguage_ = zanth::ZanthLanguage::en;

    QLabel* namingTitle_ = nullptr;
    QLabel* conflictTitle_ = nullptr;
    QComboBox* conflict_ = nullptr;
    QLabel* templateTitle_ = nullptr;
    QPushButton* presets_ = nullptr;
    QLineEdit* template_ = nullptr;
    SettingsTextCommitter* templateCommitter_ = nullptr;
    QLabel* tokenHint_ = nullptr;
    QCheckBox* installerCheck_ = nullptr;

    QLabel* maintenanceTitle_ = nullptr;
    QLabel* orphanTitle_ = nullptr;
    QLabel* orphanLine_ = nullptr;
    QPushButton* scan_ = nullptr;
    QPushButton* clean_ = nullptr;

    QLabel* cliTitle_ = nullptr;
    QLabel* cliStatus_ = nullptr;
    QLabel* cliUsage_ = nullptr;
    QPushButton* linkCLI_ = nullptr;
    QPushButton* copyCLI_ = nullptr;
};

}  // namespace fetchwell
