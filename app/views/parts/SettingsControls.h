#pragma once

// Small controls the settings, smart-folder and subscription screens share.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QString>
#include <QVariant>
#include <QTimer>
#include <QWidget>

#include "app/forms/SettingsIntegrationModel.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;

namespace fetchwell {

// A row of exclusive segments. No segment is checked for a value that is not offered; only a
// click reports `picked`.
class SettingsSegmentedPicker : public QWidget {
    Q_OBJECT
public:
    SettingsSegmentedPicker(QColor accent, QWidget* parent = nullptr);
    void setOptions(const std::vector<std::pair<int, QString>>& options);
    void setSelected(std::optional<int> value);
    std::optional<int> selected() const;
    // The segment of `value`, for tests and keyboard focus; null when not offered.
    QAbstractButton* segment(int value) const;

signals:
    void picked(int value);

private:
    QColor accent_;
    QHBoxLayout* row_;
    std::vector<std::pair<int, QAbstractButton*>> segments_;
};

// Saves a text field's text when the edit ends or after a pause in typing, never on every key,
// so a half-typed value is neither used nor written to the state file.
class SettingsTextCommitter : public QObject {
    Q_OBJECT
public:
    static constexpr int pauseMs = 600;
    explicit SettingsTextCommitter(QLineEdit* field);
    // Shows a stored value without reporting it; ignored while the user is typing in the field.
    void showStored(const QString& text);
    // For a value that holds a secret: while the field is not being edited it shows the value as
    // `mask` gives it; the value itself comes back when the field takes the keyboard.
    void maskWith(std::function<QString(const QString&)> mask);
    // The value the field stands for: what is typed, or the stored value while it shows masked.
    QString value() const;

signals:
    void committed(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commit();
    void showMaskedIfIdle();
    QLineEdit* field_;
    QTimer pause_;
    QString lastStored_;
    std::function<QString(const QString&)> mask_;
    bool masked_ = false;  // the field shows the mask, not the value: nothing to commit from it
};

// `wanted` when the window can draw it, else `standIn`.
std::string drawableSymbol(std::string_view wanted, std::string_view standIn);

// A toggle whose label wraps; its check mark tinted with `accent`.
QCheckBox* settingsToggle(const QColor& accent, QWidget* parent);
QComboBox* settingsMenu(QWidget* parent);
// Fixes `menu`'s width at `leastWidth`, or wider where one of its choices would not fit whole.
void fitMenuToChoices(QComboBox* menu, int leastWidth);
// A card of the settings column: surface1, corner radius 10.
QWidget* settingsCard(QWidget* content, double padding, QWidget* parent = nullptr);
QLabel* settingsLabel(QWidget* parent, const QFont& font, const QColor& color, bool wraps = false);
// A settings card's header: its symbol, then the title, both in `tint`.
QWidget* settingsHeader(QLabel* title, std::string_view symbol, const QColor& tint, QWidget* parent = nullptr);
// Sets a menu's entries (label, data) keeping its widget; no signal reaches the screen.
void setSettingsMenuEntries(QComboBox* menu, const std::vector<std::pair<QString, QVariant>>& entries);
// Selects the entry holding `data` (none when no entry holds it) without a signal.
void selectSettingsMenuData(QComboBox* menu, const QVariant& data);
// A 14-point symbol for a settings button.
QIcon settingsSymbolIcon(std::string_view symbol, const QColor& tint);

class WorkspaceSymbolView;

// A media tool's capsule: a check mark when it is present, a cross when not, and its name.
class SettingsBinaryPill : public QWidget {
    Q_OBJECT
public:
    SettingsBinaryPill(const QString& name, QWidget* parent = nullptr);
    void setAvailable(bool available, const QString& detail);
    bool isAvailable() const { return available_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkspaceSymbolView* mark_;
    bool available_ = false;
};

// A list row's ground: white at 10 % in a rounded rectangle of radius 8. Painted, not styled: a
// style sheet per row made a long list slow to open.
class SettingsListRow : public QWidget {
public:
    explicit SettingsListRow(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A text capsule: the text's colour at `fillOpacity` behind it, radius 7, padded 2 by 6.
class SettingsCapsuleLabel : public QLabel {
public:
    SettingsCapsuleLabel(const QString& text, const QFont& font, const QColor& color, double fillOpacity,
                         QWidget* parent = nullptr);
    // The same on a fill of its own.
    SettingsCapsuleLabel(const QString& text, const QFont& font, const QColor& color, const QColor& fill,
                         QWidget* parent = nullptr);
    const QColor& fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
};

// A filled circle of `diameter` points.
class SettingsDot : public QWidget {
public:
    SettingsDot(const QColor& color, int diameter, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// The colour the dock or taskbar badge draws a legend kind's bars in.
QColor dockLegendColor(DockLegendKind kind);

}  // namespace fetchwell
