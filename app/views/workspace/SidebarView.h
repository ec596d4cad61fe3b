#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include "app/viewmodel/FetchSidebarFilter.h"
#include "app/viewmodel/TaskListTotals.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/SharedTaskList.h"
#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace fetchwell {

class FetchwellViewModel;

// One filter entry of the sidebar.
struct SidebarFilterEntry {
    FetchSidebarFilter filter;
    std::string title;
    std::string symbol;
    // The number shown at the trailing edge; none for a count of 0 and for entries without one.
    std::optional<int> count;
    bool selected = false;

    friend bool operator==(const SidebarFilterEntry&, const SidebarFilterEntry&) = default;
};

// One named queue of the "QUEUES" section.
struct SidebarQueueEntry {
    zanth::ZanthUUID id;
    std::string name;
    QueueColorToken colorToken = QueueColorToken::cyan;
    std::optional<int> count;
    bool isPaused = false;
    bool selected = false;
    std::string toggleSymbol;
    std::string toggleTooltip;

    friend bool operator==(const SidebarQueueEntry&, const SidebarQueueEntry&) = default;
};

// The whole sidebar, decided without widgets from the tasks, the settings and the selection.
struct SidebarModel {
    std::string queueHeader;
    std::vector<SidebarFilterEntry> filters;  // the six task filters
    std::string queuesHeader;
    std::vector<SidebarQueueEntry> queues;  // empty unless there are at least two queues
    std::string automationHeader;
    std::vector<SidebarFilterEntry> automation;  // channels, smart folders, settings
    // Offered while something is there for it to remove: a completed or a cancelled task.
    bool showsClearCompleted = false;
    std::string clearCompletedTitle;
};

// `totals`: the view model's counts of the whole task list.
SidebarModel sidebarModel(const TaskListTotals& totals, const FetchwellSettings& settings,
                          const FetchSidebarFilter& selected, zanth::ZanthLanguage language);

// A filter entry: symbol, title and count on a rounded highlight when selected.
class SidebarFilterButton : public QAbstractButton {
    Q_OBJECT
public:
    SidebarFilterButton(QColor accent, QWidget* parent = nullptr);
    void setEntry(const SidebarFilterEntry& entry);
    const SidebarFilterEntry& entry() const { return entry_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The title as drawn at the current width: in a slightly smaller face where the whole title
    // would not fit the column, elided only where even that is too wide.
    QString shownTitle() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont shownTitleFont() const;
    int titleWidth() const;

    SidebarFilterEntry entry_{};
    QColor accent_;
};

// A named queue: a select button (dot, name, count) and the pause-or-resume toggle.
class SidebarQueueRow : public QWidget {
    Q_OBJECT
public:
    SidebarQueueRow(QColor accent, QWidget* parent = nullptr);
    void setEntry(const SidebarQueueEntry& entry);
    const SidebarQueueEntry& entry() const { return entry_; }
    QAbstractButton* selectButton() const { return select_; }
    QAbstractButton* toggleButton() const { return toggle_; }

signals:
    void selectRequested();
    void toggleRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SidebarQueueEntry entry_{};
    QColor accent_;
    QAbstractButton* select_;
    QAbstractButton* toggle_;
};

// The left column: filters, named queues with their toggles, the three screens, Clear Completed.
class SidebarView : public QWidget {
    Q_OBJECT
public:
    SidebarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    // For tests: the entry buttons in their order, the queue rows and the foot button.
    std::vector<SidebarFilterButton*> filterButtons() const;
    const std::vector<SidebarQueueRow*>& queueRows() const { return queueRows_; }
    QPushButton* clearCompletedButton() const { return clearCompleted_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Up and Down move the selection from entry to entry, as a list's arrows do.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    std::vector<QAbstractButton*> keyboardEntries() const;
    void placeFloatingBar();
    void fitClearCompleted();
    void rebuildQueueRows(const std::vector<SidebarQueueEntry>& entries);

    FetchwellViewModel& viewModel_;
    QColor accent_;
    QLabel* queueHeader_;
    std::vector<SidebarFilterButton*> filters_;
    QWidget* queuesSection_;
    QLabel* queuesHeader_;
    QVBoxLayout* queueList_;
    std::vector<SidebarQueueRow*> queueRows_;
    QLabel* automationHeader_;
    std::vector<SidebarFilterButton*> automation_;
    QPushButton* clearCompleted_;
    QScrollArea* scroll_ = nullptr;
    QScrollBar* floatingBar_ = nullptr;
};

}  // namespace fetchwell
