#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/DownloadTaskRecord.h"
#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fetchwell {

class FetchwellViewModel;

// --- The tray panel's decisions -------------------------------------------------------------------

inline constexpr int kTrayPanelWidth = 290;
inline constexpr std::size_t kTrayPanelRows = 4;

// A row's trailing text: the word of a failed task (drawn in the danger colour), the word of a
// skipped task or the duration of a finished task with timing (both in the finished colour), else
// the percentage (in the accent, a finished task's without timing too).
struct TrayRowTrailing {
    std::string text;
    bool isDuration;
    bool isFailure = false;
    bool isFinishedColour = false;
};
TrayRowTrailing trayRowTrailing(const DownloadTaskRecord& task, zanth::ZanthLanguage language);

// The all-tasks button: resume everything when nothing is queued or running, else pause.
struct TrayAllTasksButton {
    std::string_view symbol;
    std::string tooltip;
    bool resumes;
};
TrayAllTasksButton trayAllTasksButton(int activeTasksCount, zanth::ZanthLanguage language);

// The header shows the total speed only above 0 (NaN and negatives hide it).
bool trayShowsSpeed(double bytesPerSecond);

// Where the panel's top-left corner goes: under the tray icon when its place is known (above it
// when the icon sits at the screen's foot), else under the pointer; always inside `screen`.
QPoint trayPanelOrigin(std::optional<QRect> trayIcon, QPoint pointer, QSize panel, QRect screen);

// --- The panel --------------------------------------------------------------------------------------

// The tray icon's panel: the first four downloads, the total speed, New, pause or resume all, and
// the way to the main window. `showMainWindow` brings the window up (and is how every path from
// here into the window goes).
class MenuBarFetchView : public QWidget {
    Q_OBJECT
public:
    MenuBarFetchView(FetchwellViewModel& viewModel, QColor accent, std::function<void()> showMainWindow,
                     QWidget* parent = nullptr);

    // For tests: the rows shown, the all-tasks button and the row's click.
    int rowCount() const;
    QPushButton* allTasksButton() const { return allTasks_; }
    void clickRow(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    FetchwellViewModel& viewModel_;
    QColor accent_;
    std::function<void()> showMainWindow_;
    QWidget* ground_ = nullptr;
    QLabel* speed_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* rowsBox_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QPushButton* allTasks_ = nullptr;
    QPushButton* openButton_ = nullptr;
    std::string rowsKey_;
};

}  // namespace fetchwell
