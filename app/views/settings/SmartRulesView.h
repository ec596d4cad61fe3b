#pragma once

#include <vector>

#include <QColor>
#include <QWidget>

#include "app/forms/SmartRulesFormState.h"
#include "core/model/SmartFolderRule.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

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
    const std::vector<SmartRuleRow*>& rows() const { return rows_; }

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
    QVBoxLayout* list_;
    std::vector<SmartRuleRow*> rows_;
    std::vector<SmartFolderRule> shownRules_;
};

}  // namespace fetchwell
