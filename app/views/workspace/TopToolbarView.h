#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace zanth {
class ZanthCapsuleLabel;
class ZanthElidedLabel;
class ZanthFeedbackButton;
class ZanthLanguageMenuButton;
}  // namespace zanth

namespace fetchwell {

class FetchwellViewModel;

// The strip along the top of the workspace: the brand on the left, the global controls on the
// right. It keeps no state: it shows the view model's settings and language and turns each choice
// into one view-model call.
class TopToolbarView : public QWidget {
    Q_OBJECT
public:
    TopToolbarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    QToolButton* segmentMenuButton() const { return segmentButton_; }
    QToolButton* speedMenuButton() const { return speedButton_; }
    QToolButton* pauseAllButton() const { return pauseAllButton_; }
    QToolButton* resumeAllButton() const { return resumeAllButton_; }
    QPushButton* newDownloadButton() const { return newDownloadButton_; }
    zanth::ZanthLanguageMenuButton* languageButton() const { return languageButton_; }
    zanth::ZanthFeedbackButton* feedbackButton() const { return feedbackButton_; }
    QMenu* splitMenu() const { return splitMenu_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();
    void refreshSettings();
    void buildMenus();
    void refreshMenus();

    FetchwellViewModel& viewModel_;
    QColor accent_;
    QLabel* title_;
    zanth::ZanthCapsuleLabel* makerPill_;
    zanth::ZanthElidedLabel* tagline_;
    QToolButton* segmentButton_;
    QMenu* segmentMenu_;
    QToolButton* speedButton_;
    QMenu* speedMenu_;
    QMenu* splitMenu_ = nullptr;
    std::vector<QAction*> segmentActions_;
    std::vector<QAction*> splitActions_;
    QAction* unlimitedAction_ = nullptr;
    QToolButton* pauseAllButton_;
    QToolButton* resumeAllButton_;
    zanth::ZanthFeedbackButton* feedbackButton_;
    zanth::ZanthLanguageMenuButton* languageButton_;
    QPushButton* newDownloadButton_;
};

}  // namespace fetchwell
