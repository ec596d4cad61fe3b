#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QAbstractScrollArea>
#include <QColor>
#include <QWidget>

#include "app/forms/SmartRulesFormState.h"
#include "core/model/SmartFolderRule.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace fetchwell {

class FetchwellViewModel;
class ElidedLabel;
class WorkspaceSymbolView;

// One rule of the list: symbol, name, extensions and host, destination, switch and delete.
class SmartRuleRow : public QWidget {
    Q_OBJECT
public:
    SmartRuleRow(QColor accent, QWidget* parent = nullptr);
    void setRule(const SmartFolderRule& rule);
    QCheckBox* enableToggle() const { return toggle_; }
    QPushButton* deleteButton() const { return delete_; }
    QString nameText() const;
    QString detailText() const;
    // The extensions' and the host's places in the row, for checking the layout.
    QRect extensionsGeometry() const;
    QRect hostGeometry() const;

signals:
    void toggled(const zanth::ZanthUUID& id, bool isEnabled);
    void deleteRequested(const zanth::ZanthUUID& id);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor accent_;
    zanth::ZanthUUID id_;
    WorkspaceSymbolView* symbol_;
    ElidedLabel* name_;
    ElidedLabel* extensions_;
    QLabel* host_;
    QLabel* destination_;
    QCheckBox* toggle_;
    QPushButton* delete_;
};

// The rule list: only the rows in view (and one on either side, for Tab) are built, and they are
// reused as the list scrolls, so thousands of rules open and scroll at once. A row that holds the
// keyboard focus keeps its rule until focus leaves it.
class SmartRuleList : public QAbstractScrollArea {
    Q_OBJECT
public:
    SmartRuleList(QColor accent, QWidget* parent = nullptr);
    void setRules(std::vector<SmartFolderRule> rules);
    const std::vector<SmartFolderRule>& rules() const { return rules_; }
    std::size_t ruleCount() const { return rules_.size(); }
    // The built rows in rule order.
    std::vector<SmartRuleRow*> builtRows() const;
    // The row of rule `index`, scrolled into view (built when needed); none past the list.
    SmartRuleRow* showRule(std::size_t index);
    // Tab reaches the rows right after `widget`.
    void setTabAnchor(QWidget* widget) { tabAnchor_ = widget; }

signals:
    void toggled(const zanth::ZanthUUID& id, bool isEnabled);
    void deleteRequested(const zanth::ZanthUUID& id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int rowHeight();
    int pitch() { return rowHeight() + kSpacing; }
    void updateRange();
    void layoutRows();
    void followFocus(QWidget* focused);
    std::optional<std::size_t> focusedIndex() const;

    static constexpr int kSpacing = 8;
    static constexpr int kTrailingMargin = 4;
    QColor accent_;
    std::vector<SmartFolderRule> rules_;
    std::map<std::size_t, SmartRuleRow*> built_;
    std::vector<SmartRuleRow*> spare_;
    QWidget* tabAnchor_ = nullptr;
    int rowHeight_ = 0;
};

// The smart-folder screen: the master switch, the add-rule form and the rule list. Every change
// is one settings save through the view model.
class SmartRulesView : public QWidget {
    Q_OBJECT
public:
    SmartRulesView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);

    QCheckBox* masterToggle() const { return master_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* extensionsField() const { return extensions_; }
    QLineEdit* domainField() const { return domain_; }
    QLineEdit* subfolderField() const { return subfolder_; }
    QPushButton* addButton() const { return add_; }
    SmartRuleList* ruleList() const { return list_; }

private:
    void refresh();
    void refreshTexts();
    void refreshAddEnabled();
    // The form as the four fields hold it: the fields are the form's only copy.
    SmartRulesFormState form() const;
    void addRule();

    FetchwellViewModel& viewModel_;
    QColor accent_;
    QLabel* title_;
    QLabel* description_;
    QCheckBox* master_;
    QLineEdit* name_;
    QLineEdit* extensions_;
    QLineEdit* domain_;
    QLineEdit* subfolder_;
    QPushButton* add_;
    SmartRuleList* list_;
};

}  // namespace fetchwell
