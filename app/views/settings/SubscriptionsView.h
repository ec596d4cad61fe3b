#pragma once

#include <optional>
#include <vector>

#include <QColor>
#include <QWidget>

#include "app/forms/SubscriptionDraftState.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zanth {
class ZanthBusyIndicator;
}  // namespace zanth

namespace fetchwell {

class ElidedLabel;
class FetchwellViewModel;
class WorkspaceSymbolView;

// One followed source: kind symbol, name with its badges, link, last error, Check Now, switch
// and delete.
class SubscriptionRow : public QWidget {
    Q_OBJECT
public:
    SubscriptionRow(QColor accent, QWidget* parent = nullptr);
    void setSubscription(const FeedSubscription& subscription, bool isChecking, zanth::ZanthLanguage language);
    QPushButton* checkNowButton() const { return check_; }
    QCheckBox* enableToggle() const { return toggle_; }
    QPushButton* deleteButton() const { return delete_; }
    QString countText() const;
    QString errorText() const;
    QString nameText() const;
    // The title line's pieces: the name, then its interval badge and queued count beside it.
    const QWidget* nameLabel() const;
    const QWidget* intervalBadge() const;
    const QWidget* countLabel() const;

signals:
    void checkRequested(const zanth::ZanthUUID& id);
    void toggled(const zanth::ZanthUUID& id, bool isEnabled);
    void deleteRequested(const zanth::ZanthUUID& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
    zanth::ZanthUUID id_;
    // What the row shows: a save elsewhere leaves the unchanged rows of a long list alone.
    struct Shown {
        FeedSubscription subscription;
        bool isChecking;
        zanth::ZanthLanguage language;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::optional<Shown> shown_;
    WorkspaceSymbolView* symbol_;
    ElidedLabel* name_;
    QLabel* interval_;
    QLabel* night_;
    QWidget* nightBadge_;
    QLabel* count_;
    ElidedLabel* url_;
    ElidedLabel* error_;
    QPushButton* check_;
    zanth::ZanthBusyIndicator* spinner_;
    QCheckBox* toggle_;
    QPushButton* delete_;
};

// The subscriptions screen: the Follow form and the followed sources. Checks, switches and
// deletions go through the view model; the screen never writes a subscription's check fields.
class SubscriptionsView : public QWidget {
    Q_OBJECT
public:
    SubscriptionsView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    const SubscriptionDraftState& draft() const { return draft_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* urlField() const { return url_; }
    QPushButton* followButton() const { return follow_; }
    QComboBox* kindMenu() const { return kind_; }
    QComboBox* intervalMenu() const { return interval_; }
    QComboBox* qualityMenu() const { return quality_; }
    QComboBox* queueMenu() const { return queue_; }
    const std::vector<SubscriptionRow*>& rows() const { return rows_; }
    QWidget* emptyState() const { return empty_; }

private:
    void follow();
    void refresh();
    void refreshTexts();
    void refreshForm();
    void refreshRows();
    void growNearTheEnd();

    // Rows built at first and added each time the list nears its end.
    static constexpr std::size_t kRowsPerBuild = 24;

    FetchwellViewModel& viewModel_;
    QColor accent_;
    SubscriptionDraftState draft_;
    QLabel* title_;
    QLabel* subtitle_;
    QLineEdit* name_;
    QLineEdit* url_;
    QPushButton* follow_;
    QComboBox* kind_;
    QComboBox* interval_;
    QComboBox* quality_;
    QComboBox* queue_;
    QCheckBox* night_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    // Built for the first subscriptions only, as many as the list has scrolled to.
    std::vector<SubscriptionRow*> rows_;
    std::size_t builtLimit_ = 0;
    QWidget* empty_;
    QLabel* emptyTitle_;
    QLabel* emptyText_;
};

}  // namespace fetchwell
