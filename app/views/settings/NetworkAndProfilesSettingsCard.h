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

// The settings section's network block: what happens when the queue finishes with the desktop
// indicators, the proxy routing and the per-site connection profiles. Every control shows the view
// model's settings and a change is saved at once; the only state of its own is the new-profile form.
class NetworkAndProfilesSettingsCard : public QWidget {
    Q_OBJECT
public:
    NetworkAndProfilesSettingsCard(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // For tests.
    QComboBox* queueFinishMenu() const { return queueFinish_; }
    QCheckBox* diskGuardToggle() const { return diskGuard_; }
    QCheckBox* dockBadgeToggle() const { return dockBadge_; }
    QWidget* dockLegendRow() const { return dockLegend_; }
    QCheckBox* liveTileToggle() const { return liveTile_; }
    QComboBox* proxyModeMenu() const { return proxyMode_; }
    QLineEdit* customProxyField() const { return customProxy_; }
    QLabel* proxyBadgeLabel() const { return proxyBadge_; }
    QLabel* proxyWarningLabel() const { return proxyWarning_; }
    QLineEdit* siteDomainField() const { return siteDomain_; }
    QComboBox* siteSpeedMenu() const { return siteSpeed_; }
    QLineEdit* siteProxyField() const { return siteProxy_; }
    QPushButton* siteAddButton() const { return siteAdd_; }
    QLabel* siteProxyWarningLabel() const { return siteProxyWarning_; }
    // One row per stored profile, in stored order: its texts joined, its switch and delete.
    struct SiteProfileRowParts {
        QString text;
        QCheckBox* toggle;
        QPushButton* remove;
    };
    std::vector<SiteProfileRowParts> siteProfileRows() const;

private:
    QWidget* buildDesktopCard();
    QWidget* buildProxyCard();
    QWidget* buildProfilesCard();
    void refreshTexts();
    void refresh();
    void refreshSiteProfiles();
    void refreshSiteForm();
    void addSiteProfileFromForm();

    FetchwellViewModel& viewModel_;
    QColor accent_;

    QLabel* desktopTitle_ = nullptr;
    QLabel* queueFinishTitle_ = nullptr;
    QLabel* queueFinishDescription_ = nullptr;
    QComboBox* queueFinish_ = nullptr;
    QCheckBox* diskGuard_ = nullptr;
    QCheckBox* dockBadge_ = nullptr;
    QWidget* dockLegend_ = nullptr;
    std::vector<QLabel*> dockLegendLabels_;
    QCheckBox* liveTile_ = nullptr;

    QLabel* proxyTitle_ = nullptr;
    QLabel* proxyBadge_ = nullptr;
    QLabel* proxyModeTitle_ = nullptr;
    QComboBox* proxyMode_ = nullptr;
    QLineEdit* customProxy_ = nullptr;
    SettingsTextCommitter* customProxyCommitter_ = nullptr;
    QLabel* proxyWarning_ = nullptr;
    QLabel* proxyNote_ = nullptr;

    SiteProfileDraftState siteDraft_;
    QLabel* siteTitle_ = nullptr;
    QLabel* siteDescription_ = nullptr;
    QLineEdit* siteDomain_ = nullptr;
    QComboBox* siteSegments_ = nullptr;
    QComboBox* siteSpeed_ = nullptr;
    QLineEdit* siteProxy_ = nullptr;
    QPushButton* siteAdd_ = nullptr;
    QLabel* siteProxyWarning_ = nullptr;
    QLabel* siteEmpty_ = nullptr;
    QVBoxLayout* siteList_ = nullptr;
    std::vector<QWidget*> siteRows_;
    std::vector<SiteConnectionProfile> shownProfiles_;
};

}  // namespace fetchwell
