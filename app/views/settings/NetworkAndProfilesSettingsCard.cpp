#include "app/views/settings/NetworkAndProfilesSettingsCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/SettingsControls.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/chrome/ZanthMainMenu.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthTextStyle;

NetworkAndProfilesSettingsCard::NetworkAndProfilesSettingsCard(FetchwellViewModel& viewModel, QColor accent,
                                                               QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    // The section's column spacing, so the three cards stand as the section's own cards do.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(18);
    stack->addWidget(buildDesktopCard());
    stack->addWidget(buildProxyCard());
    stack->addWidget(buildProfilesCard());

    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &NetworkAndProfilesSettingsCard::refresh);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, [this] {
        refreshTexts();
        refresh();
    });
    refreshTexts();
    refresh();
}

QWidget* NetworkAndProfilesSettingsCard::buildDesktopCard() {
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    desktopTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                  ZanthGlassTokens::textPrimary(), true);
    rows->addWidget(
        settingsHeader(desktopTitle_, "sparkles.rectangle.stack.fill", ZanthGlassTokens::textPrimary(), content));

    auto* finishRow = new QHBoxLayout();
    auto* finishTexts = new QVBoxLayout();
    finishTexts->setSpacing(2);
    queueFinishTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium),
                                      ZanthGlassTokens::textPrimary(), true);
    queueFinishDescription_ = settingsLabel(content, zanth::zanthFont(11), ZanthGlassTokens::textSecondary(), true);
    finishTexts->addWidget(queueFinishTitle_);
    finishTexts->addWidget(queueFinishDescription_);
    finishRow->addLayout(finishTexts, 1);
    finishRow->addSpacing(12);
    queueFinish_ = settingsMenu(content);
    queueFinish_->setFixedWidth(245);
    finishRow->addWidget(queueFinish_, 0, Qt::AlignVCenter);
    rows->addLayout(finishRow);

    diskGuard_ = settingsToggle(accent_, content);
    rows->addWidget(diskGuard_);
    auto* dockStack = new QVBoxLayout();
    dockStack->setSpacing(6);
    dockBadge_ = settingsToggle(accent_, content);
    dockStack->addWidget(dockBadge_);
    dockLegend_ = new QWidget(content);
    auto* legend = new QHBoxLayout(dockLegend_);
    legend->setContentsMargins(22, 0, 0, 0);
    legend->setSpacing(10);
    for (const DockLegendEntry& entry : dockLegend(viewModel_.language())) {
        auto* item = new QHBoxLayout();
        item->setSpacing(4);
        auto* dot = new QWidget(dockLegend_);
        dot->setFixedSize(7, 7);
        const QColor color = dockLegendColor(entry.kind);
        dot->setStyleSheet(QStringLiteral("background: rgb(%1,%2,%3); border-radius: 3px;")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue()));
        auto* label = settingsLabel(dockLegend_, zanth::zanthFont(11), ZanthGlassTokens::textSecondary());
        dockLegendLabels_.push_back(label);
        item->addWidget(dot, 0, Qt::AlignVCenter);
        item->addWidget(label, 0, Qt::AlignVCenter);
        legend->addLayout(item);
    }
    legend->addStretch(1);
    dockStack->addWidget(dockLegend_);
    rows->addLayout(dockStack);
    liveTile_ = settingsToggle(accent_, content);
    rows->addWidget(liveTile_);

    connect(queueFinish_, &QComboBox::activated, this, [this](int index) {
        if (auto changed = withField(viewModel_.settings(), &FetchwellSettings::queueCompletionAction,
                                     static_cast<QueueCompletionAction>(queueFinish_->itemData(index).toInt()))) {
            viewModel_.saveSettings(std::move(*changed));
        }
    });
    const std::vector<std::pair<QCheckBox*, bool FetchwellSettings::*>> toggles{
        {diskGuard_, &FetchwellSettings::enableDiskSpaceGuard},
        {dockBadge_, &FetchwellSettings::enableDockProgressBadge},
        {liveTile_, &FetchwellSettings::enableZanthNotchLiveTile}};
    for (const auto& [toggle, field] : toggles) {
        connect(toggle, &QCheckBox::clicked, this, [this, field = field](bool on) {
            if (auto changed = withField(viewModel_.settings(), field, on))
                viewModel_.saveSettings(std::move(*changed));
        });
    }
    return settingsCard(content, 14);
}

QWidget* NetworkAndProfilesSettingsCard::buildProxyCard() {
    const QFont callout = zanth::zanthFont(ZanthTextStyle::callout, QFont::Medium);
    const QFont hintFont = zanth::zanthFont(11);
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    auto* header = new QHBoxLayout();
    proxyTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                                ZanthGlassTokens::textPrimary(), true);
    proxyBadge_ = settingsLabel(content, zanth::zanthFont(10, QFont::DemiBold, zanth::ZanthFontDesign::monospaced),
                                ZanthGlassTokens::success());
    proxyBadge_->setTextFormat(Qt::PlainText);
    header->addWidget(
        settingsHeader(proxyTitle_, "network.badge.shield.half.filled", ZanthGlassTokens::textPrimary(), content), 1);
    header->addWidget(proxyBadge_, 0, Qt::AlignVCenter);
    rows->addLayout(header);
    auto* modeRow = new QHBoxLayout();
    proxyModeTitle_ = settingsLabel(content, callout, ZanthGlassTokens::textPrimary(), true);
    proxyMode_ = settingsMenu(content);
    proxyMode_->setFixedWidth(245);
    modeRow->addWidget(proxyModeTitle_, 1);
    modeRow->addWidget(proxyMode_);
    rows->addLayout(modeRow);
    customProxy_ = new QLineEdit(content);
    zanth::zanthGlassInputField(customProxy_, 8, 10, 7);
    customProxy_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    customProxy_->setPlaceholderText(
        QStringLiteral("socks5h://127.0.0.1:9050  |  http://user:pass@proxy.example.com:8080"));
    customProxyCommitter_ = new SettingsTextCommitter(customProxy_);
    customProxyCommitter_->maskWith(
        [](const QString& text) { return bars::qt(NetworkProxyConfig::maskedProxyURLString(text.toStdString())); });
    rows->addWidget(customProxy_);
    proxyWarning_ = settingsLabel(content, hintFont, ZanthGlassTokens::warning(), true);
    rows->addWidget(proxyWarning_);
    proxyNote_ = settingsLabel(content, hintFont, ZanthGlassTokens::textSecondary(), true);
    rows->addWidget(proxyNote_);
    QWidget* card = settingsCard(content, 14, this);

    connect(proxyMode_, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<NetworkProxyMode>(proxyMode_->itemData(index).toInt());
        if (viewModel_.settings().proxy.mode == mode) return;
        FetchwellSettings copy = viewModel_.settings();
        copy.proxy.mode = mode;
        viewModel_.saveSettings(std::move(copy));
    });
    connect(customProxyCommitter_, &SettingsTextCommitter::committed, this, [this](const QString& text) {
        const std::string value = text.toStdString();
        if (viewModel_.settings().proxy.customURLString == value) return;
        FetchwellSettings copy = viewModel_.settings();
        copy.proxy.customURLString = value;
        viewModel_.saveSettings(std::move(copy));
    });
    // The warning follows the field while typing; the settings change only when it is committed.
    connect(customProxy_, &QLineEdit::textEdited, this, [this](const QString& text) {
        NetworkProxyConfig typed = viewModel_.settings().proxy;
        typed.customURLString = text.toStdString();
        proxyWarning_->setVisible(showsProxyWarning(typed));
    });
    return card;
}

QWidget* NetworkAndProfilesSettingsCard::buildProfilesCard() {
    const QFont hintFont = zanth::zanthFont(11);
    auto* content = new QWidget();
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(10);
    siteTitle_ = settingsLabel(content, zanth::zanthFont(ZanthTextStyle::callout, QFont::Bold),
                               ZanthGlassTokens::textPrimary(), true);
    siteDescription_ =
        settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    rows->addWidget(
        settingsHeader(siteTitle_, "globe.badge.chevron.backward", ZanthGlassTokens::textPrimary(), content));
    rows->addWidget(siteDescription_);
    auto* form = new QHBoxLayout();
    form->setSpacing(8);
    siteDomain_ = new QLineEdit(content);
    zanth::zanthGlassInputField(siteDomain_, 7, 9, 7);
    siteDomain_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    siteSegments_ = settingsMenu(content);
    siteSegments_->setFixedWidth(72);
    siteSpeed_ = settingsMenu(content);
    siteSpeed_->setFixedWidth(92);
    siteProxy_ = new QLineEdit(content);
    zanth::zanthGlassInputField(siteProxy_, 7, 8, 7);
    siteProxy_->setFont(zanth::zanthFont(11.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    siteAdd_ = new QPushButton(content);
    zanth::ZanthPrimaryButtonStyle::apply(siteAdd_);
    form->addWidget(siteDomain_, 1);
    form->addWidget(siteSegments_);
    form->addWidget(siteSpeed_);
    form->addWidget(siteProxy_, 1);
    form->addWidget(siteAdd_);
    rows->addLayout(form);
    siteProxyWarning_ = settingsLabel(content, hintFont, ZanthGlassTokens::warning(), true);
    rows->addWidget(siteProxyWarning_);
    siteEmpty_ = settingsLabel(content, hintFont, ZanthGlassTokens::textMuted(), true);
    rows->addWidget(siteEmpty_);
    siteList_ = new QVBoxLayout();
    siteList_->setSpacing(6);
    rows->addLayout(siteList_);
    QWidget* card = settingsCard(content, 14, this);

    {
        const QSignalBlocker blocker(siteSegments_);
        for (int n : siteSegmentOptions) siteSegments_->addItem(QString::number(n) + "×", n);
    }
    connect(siteDomain_, &QLineEdit::textEdited, this, [this](const QString& text) {
        siteDraft_.domainInput = text.toStdString();
        refreshSiteForm();
    });
    connect(siteProxy_, &QLineEdit::textEdited, this, [this](const QString& text) {
        siteDraft_.proxyURLInput = text.toStdString();
        refreshSiteForm();
    });
    connect(siteSegments_, &QComboBox::activated, this,
            [this](int index) { siteDraft_.maxSegments = siteSegments_->itemData(index).toInt(); });
    connect(siteSpeed_, &QComboBox::activated, this,
            [this](int index) { siteDraft_.speedLimitMBps = siteSpeed_->itemData(index).toInt(); });
    connect(siteAdd_, &QPushButton::clicked, this, &NetworkAndProfilesSettingsCard::addSiteProfileFromForm);
    return card;
}

void NetworkAndProfilesSettingsCard::refreshTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) {
        return bars::qt(zanth::zanthText(en, tr, language));
    };
    // Buttons read "&" as a shortcut mark.
    auto buttonText = [&text](std::string_view en, std::string_view tr) {
        return zanth::zanthLiteralTitle(text(en, tr));
    };
    desktopTitle_->setText(
        text("Safety, Queue Automation & Desktop Indicators", "Güvenlik, Kuyruk Otomasyonu & Masaüstü Göstergeleri"));
    queueFinishTitle_->setText(text("When Downloads / Queue Finish", "İndirme / Kuyruk Bitince Otomasyon"));
    queueFinishDescription_->setText(
        text("Automatically extract .zip/.tar archives safely, open media in ZanthPlay, or sleep/quit after "
             "countdown.",
             ".zip/.tar arşivlerini güvenle açın, biten medyayı ZanthPlay'de oynatın veya geri sayımla bilgisayarı "
             "uyutun/kapatın."));
    std::vector<std::pair<QString, QVariant>> finishEntries;
    for (const QueueFinishEntry& entry : queueFinishEntries(language)) {
        finishEntries.emplace_back(bars::qt(entry.label), static_cast<int>(entry.action));
    }
    setSettingsMenuEntries(queueFinish_, finishEntries);
    diskGuard_->setText(buttonText("Pre-download Disk Space Guard (blocks download before filling the drive)",
                                   "İndirme Öncesi Disk Alanı Koruması (disk dolmadan uyarır ve başka klasör önerir)"));
    dockBadge_->setText(buttonText("Colorful file-type sequential progress sliders on the dock or taskbar icon",
                                   "Dock veya görev çubuğu simgesinde dosya türüne göre renkli sıralı ilerleme "
                                   "slider'ları göster"));
    const auto legend = dockLegend(language);
    for (std::size_t i = 0; i < legend.size() && i < dockLegendLabels_.size(); ++i) {
        dockLegendLabels_[i]->setText(bars::qt(legend[i].label));
    }
    liveTile_->setText(buttonText("Stream live speed & progress tile to ZanthNotch",
                                  "Canlı indirme hızı ve ilerlemeyi ZanthNotch'a yayınla"));
    proxyTitle_->setText(text("Proxy Routing (HTTP / SOCKS5 / Tor)", "Proxy Yönlendirme (HTTP / SOCKS5 / Tor)"));
    proxyModeTitle_->setText(text("Global Proxy Mode", "Genel Proxy Modu"));
    std::vector<std::pair<QString, QVariant>> proxyModes;
    for (NetworkProxyMode mode : zanth::allEnumCases<NetworkProxyMode>()) {
        proxyModes.emplace_back(bars::qt(label(mode, language)), static_cast<int>(mode));
    }
    setSettingsMenuEntries(proxyMode_, proxyModes);
    proxyWarning_->setText(text("Enter a valid URL starting with http://, https://, socks5://, or socks5h://",
                                "http://, https://, socks5:// veya socks5h:// ile başlayan geçerli bir adres girin"));
    proxyNote_->setText(text("Applies to all HTTP Range, Native HLS, and yt-dlp downloads automatically.",
                             "Tüm HTTP Range, Native HLS ve yt-dlp indirmelerine otomatik uygulanır."));
    siteTitle_->setText(text("Site-Based Connection Profiles", "Site Bazlı Bağlantı Profilleri"));
    siteDescription_->setText(
        text("Override parallel segments, speed cap, or proxy for specific domains (e.g. cap "
             "strict hosts at 2× while keeping 16× everywhere else).",
             "Belirli alan adları için paralel parça sayısı, hız sınırı veya özel proxy "
             "tanımlayın (ör. katı sunucuları 2× ile sınırlayıp diğer siteleri 16× bırakın)."));
    siteDomain_->setPlaceholderText(text("Domain (e.g. example.com)", "Alan adı (örn. example.com)"));
    siteProxy_->setPlaceholderText(text("Proxy (optional)", "Proxy (opsiyonel)"));
    siteAdd_->setText(buttonText("Add", "Ekle"));
    siteProxyWarning_->setText(proxyWarning_->text());
    siteEmpty_->setText(text("No custom site profiles yet. All domains use your global segment and speed settings.",
                             "Henüz özel site profili eklenmedi. Tüm siteler genel parça ve hız ayarlarınızı "
                             "kullanır."));
    {
        const QSignalBlocker blocker(siteSpeed_);
        siteSpeed_->clear();
        for (int n : siteSpeedOptionsMBps) {
            siteSpeed_->addItem(n == 0 ? text("Max", "Tam") : QString::number(n) + " MB/s", n);
        }
    }
    refreshSiteForm();
}

void NetworkAndProfilesSettingsCard::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    const auto language = viewModel_.language();
    selectSettingsMenuData(queueFinish_, static_cast<int>(settings.queueCompletionAction));
    const std::vector<std::pair<QCheckBox*, bool>> toggles{{diskGuard_, settings.enableDiskSpaceGuard},
                                                           {dockBadge_, settings.enableDockProgressBadge},
                                                           {liveTile_, settings.enableZanthNotchLiveTile}};
    for (const auto& [toggle, on] : toggles) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    dockLegend_->setVisible(settings.enableDockProgressBadge);

    const NetworkProxyConfig& proxy = settings.proxy;
    const ProxyBadge badge = proxyBadge(proxy, language);
    proxyBadge_->setText(bars::qt(badge.text));
    zanth::zanthSetLabelColor(proxyBadge_,
                              badge.isDirect ? ZanthGlassTokens::textMuted() : ZanthGlassTokens::success());
    proxyBadge_->setStyleSheet(badge.isDirect ? QString()
                                              : QStringLiteral("QLabel { background: rgba(%1,%2,%3,0.14); "
                                                               "border-radius: 9px; padding: 3px 8px; }")
                                                    .arg(ZanthGlassTokens::success().red())
                                                    .arg(ZanthGlassTokens::success().green())
                                                    .arg(ZanthGlassTokens::success().blue()));
    selectSettingsMenuData(proxyMode_, static_cast<int>(proxy.mode));
    {
        const QSignalBlocker blocker(customProxy_);
        customProxyCommitter_->showStored(bars::qt(proxy.customURLString));
    }
    const bool custom = proxy.mode == NetworkProxyMode::custom;
    customProxy_->setVisible(custom);
    NetworkProxyConfig shown = proxy;
    if (custom) shown.customURLString = customProxyCommitter_->value().toStdString();
    proxyWarning_->setVisible(showsProxyWarning(shown));
    proxyNote_->setVisible(proxy.mode == NetworkProxyMode::zanthTor || proxy.mode == NetworkProxyMode::zanthProxy);
    refreshSiteProfiles();
}

void NetworkAndProfilesSettingsCard::refreshSiteForm() {
    {
        const QSignalBlocker a(siteSegments_), b(siteSpeed_);
        siteSegments_->setCurrentIndex(siteSegments_->findData(siteDraft_.maxSegments));
        siteSpeed_->setCurrentIndex(siteSpeed_->findData(siteDraft_.speedLimitMBps));
    }
    siteAdd_->setEnabled(siteDraft_.canAdd());
    siteProxyWarning_->setVisible(siteDraft_.proxyIsInvalid());
}

void NetworkAndProfilesSettingsCard::addSiteProfileFromForm() {
    auto changed = siteDraft_.addProfile(viewModel_.settings());
    if (!changed) return;
    viewModel_.saveSettings(std::move(*changed));
    siteDomain_->clear();
    siteProxy_->clear();
    refreshSiteForm();
}

std::vector<NetworkAndProfilesSettingsCard::SiteProfileRowParts> NetworkAndProfilesSettingsCard::siteProfileRows()
    const {
    std::vector<SiteProfileRowParts> parts;
    for (QWidget* row : siteRows_) {
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>()) {
            const auto* elided = qobject_cast<ElidedLabel*>(label);
            const QString text = elided ? elided->fullText() : label->text();
            if (!text.isEmpty()) texts << text;
        }
        parts.push_back({texts.join(' '), row->findChild<QCheckBox*>(), row->findChild<QPushButton*>()});
    }
    return parts;
}

void NetworkAndProfilesSettingsCard::refreshSiteProfiles() {
    const auto& profiles = viewModel_.settings().siteProfiles;
    siteEmpty_->setVisible(profiles.empty());
    if (profiles == shownProfiles_ && siteRows_.size() == profiles.size()) return;
    shownProfiles_ = profiles;
    for (QWidget* row : siteRows_) {
        // Later: the row whose delete button asked for this is still inside its click.
        row->hide();
        row->deleteLater();
    }
    siteRows_.clear();
    const QFont badgeFont = zanth::zanthFont(10.5, QFont::Bold);
    const QIcon trashIcon(QPixmap::fromImage(workspaceSymbol("trash", 14, ZanthGlassTokens::textSecondary(), 2.0)));
    for (const SiteConnectionProfile& profile : profiles) {
        auto* row = new SettingsListRow();
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 7, 10, 7);
        line->setSpacing(10);
        auto* domain = new ElidedLabel(Qt::ElideMiddle, row);
        domain->setFont(zanth::zanthFont(12.5, QFont::DemiBold, zanth::ZanthFontDesign::monospaced));
        zanth::zanthSetLabelColor(domain, ZanthGlassTokens::textPrimary());
        domain->setFullText(bars::qt(profile.domainPattern));
        line->addWidget(domain, 1);
        line->addWidget(
            new SettingsCapsuleLabel(QString::number(profile.maxSegments) + "×", badgeFont, accent_, 0.16, row));
        if (const std::string speed = siteProfileSpeedText(profile); !speed.empty()) {
            line->addWidget(
                new SettingsCapsuleLabel(bars::qt(speed), badgeFont, ZanthGlassTokens::warning(), 0.14, row));
        }
        if (const std::string proxy = siteProfileProxyText(profile); !proxy.empty()) {
            auto* address = zanth::zanthPlainLabel(
                QString(), zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced),
                ZanthGlassTokens::textSecondary(), row);
            address->setTextFormat(Qt::PlainText);
            address->setText(address->fontMetrics().elidedText(bars::qt(proxy), Qt::ElideMiddle, 220));
            line->addWidget(address);
        }
        auto* toggle = settingsToggle(accent_, row);
        toggle->setChecked(profile.isEnabled);
        line->addWidget(toggle);
        auto* remove = new QPushButton(row);
        remove->setIcon(trashIcon);
        zanth::ZanthGlassButtonStyle::apply(remove, false);
        line->addWidget(remove);
        const zanth::ZanthUUID id = profile.id;
        connect(toggle, &QCheckBox::clicked, this, [this, id](bool on) {
            if (auto changed = SiteProfileDraftState::toggleProfile(viewModel_.settings(), id, on))
                viewModel_.saveSettings(std::move(*changed));
        });
        connect(remove, &QPushButton::clicked, this, [this, id] {
            viewModel_.saveSettings(SiteProfileDraftState::deleteProfile(viewModel_.settings(), id));
        });
        siteList_->addWidget(row);
        siteRows_.push_back(row);
    }
}
}  // namespace fetchwell
