#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QLineEdit;
class QStackedWidget;

namespace fetchwell {

class DownloadTaskListView;
class FetchwellViewModel;

struct FeatureBadgeText {
    std::string symbol;
    std::string text;

    friend bool operator==(const FeatureBadgeText&, const FeatureBadgeText&) = default;
};

// The texts of the empty-queue hero and the search field, in one language.
struct CentreColumnTexts {
    std::string searchPlaceholder;
    std::string heroTitle;
    std::string heroSubtitle;
    std::vector<FeatureBadgeText> badges;
};
CentreColumnTexts centreColumnTexts(zanth::ZanthLanguage language);

// One capsule of the hero: symbol in the accent, text in textSecondary, on surface2.
class FeatureBadgeView : public QWidget {
    Q_OBJECT
public:
    FeatureBadgeView(QColor accent, QWidget* parent = nullptr);
    void setBadge(const FeatureBadgeText& badge);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    FeatureBadgeText badge_;
    QColor accent_;
};

// Which badges share a line within `width`, as lines of positions, for badges `widths` wide and
// `spacing` apart: all on one line when they fit; otherwise as few lines as hold them whole, each
// as full as the others (two and two rather than three and one).
std::vector<std::vector<int>> featureBadgeLines(const std::vector<int>& widths, int spacing, int width);

// The hero's badges, centred, on one line or on as many as keep each badge whole.
class FeatureBadgeRow : public QWidget {
    Q_OBJECT
public:
    explicit FeatureBadgeRow(QWidget* parent = nullptr);
    void addBadge(FeatureBadgeView* badge);
    // The badges' texts changed: their widths and lines are worked out again at once, shown or
    // hidden (a hidden row hears of no new badge size).
    void badgesChanged();
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<int> badgeWidths() const;
    int lineHeight() const;
    void place();
    std::vector<FeatureBadgeView*> badges_;
};

// The middle column: the search field over the download list, or the hero while the filtered
// list is empty. The list widget is made once and kept, so its scroll position and selection
// survive every task-list update.
class CentreColumnView : public QWidget {
    Q_OBJECT
public:
    CentreColumnView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    DownloadTaskListView* taskList() const { return list_; }
    bool isShowingHero() const;

private:
    void refreshContent();
    void refreshTexts();

    FetchwellViewModel& viewModel_;
    QColor accent_;
    QLineEdit* search_;
    QStackedWidget* content_;
    DownloadTaskListView* list_;
    QWidget* hero_;
    QLabel* heroTitle_;
    QLabel* heroSubtitle_;
    std::vector<FeatureBadgeView*> badges_;
    FeatureBadgeRow* badgeRow_;
};

}  // namespace fetchwell
