#pragma once

#include <functional>
#include <optional>

#include <QLocale>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include "kit/localization/ZanthLanguage.h"

class QComboBox;
class QLabel;
class QMenu;

namespace zanth {

// Right to left for exactly the languages the kit marks as such (Arabic, Persian, Hebrew).
Qt::LayoutDirection zanthLayoutDirection(ZanthLanguage language);
// The direction a screen in `language` takes: the language's own where its texts are installed,
// else left to right, since it then shows English.
Qt::LayoutDirection zanthInterfaceLayoutDirection(ZanthLanguage language);
// The locale named by the language's code ("pt-BR", "zh-Hans").
QLocale zanthLocale(ZanthLanguage language);
// Lay `widget`'s content out in the language's direction / format it in the language's locale.
void zanthContentLayoutDirection(QWidget* widget, ZanthLanguage language);
void zanthLocaleEnvironment(QWidget* widget, ZanthLanguage language);

// "System Language (<native name of the system-resolved language>)" in `language`, marked when
// that language's texts are not installed (see zanthLanguageEntryTitle).
QString zanthSystemLanguageEntryText(ZanthLanguage language);

// Whether the stored preference is "system", as a language control last saw it. Read when the
// control is made and again each time it is shown; a control's own choices set it directly.
class ZanthLanguagePickerState {
public:
    ZanthLanguagePickerState();
    bool isFollowingSystem() const { return isFollowingSystem_; }
    // Re-reads the preference; answers whether the value changed.
    bool resync();

    // The two ways of choosing; both store through ZanthLanguage before telling `onSelect`.
    void chooseSystem(const std::function<void(ZanthLanguage)>& onSelect);
    void choose(ZanthLanguage language, const std::function<void(ZanthLanguage)>& onSelect);

private:
    bool isFollowingSystem_;
};

// A compact capsule with a globe and the language's short code; its menu offers the system
// language and the 37 languages, and is rebuilt each time it opens.
class ZanthLanguageMenuButton : public QToolButton {
    Q_OBJECT
public:
    using Getter = std::function<ZanthLanguage()>;
    using Setter = std::function<void(ZanthLanguage)>;

    ZanthLanguageMenuButton(ZanthLanguage language, Setter onSelect, QWidget* parent = nullptr);
    // Bound: shows the getter's language; a choice goes to the setter.
    ZanthLanguageMenuButton(Getter get, Setter set, QWidget* parent = nullptr);

    ZanthLanguage language() const;
    // The caller passes the language back after onSelect (unbound form).
    void setLanguage(ZanthLanguage language);
    // Re-reads a bound language.
    void refresh();
    bool isFollowingSystem() const { return state_.isFollowingSystem(); }
    QString shortCodeText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setUp();
    void rebuildMenu();

    std::optional<ZanthLanguage> language_;
    Getter get_;
    Setter onSelect_;
    ZanthLanguagePickerState state_;
    QMenu* menu_;
};

// A menu-style picker (a combo box) with an optional title; untitled it is 190 to 260 wide.
class ZanthLanguagePicker : public QWidget {
    Q_OBJECT
public:
    using Getter = std::function<ZanthLanguage()>;
    using Setter = std::function<void(ZanthLanguage)>;

    // Without a title the title is "Language" in `language`.
    ZanthLanguagePicker(std::optional<QString> title, ZanthLanguage language, bool showTitle, Setter onSelect,
                        QWidget* parent = nullptr);
    ZanthLanguagePicker(std::optional<QString> title, Getter get, Setter set, bool showTitle,
                        QWidget* parent = nullptr);

    ZanthLanguage language() const;
    void setLanguage(ZanthLanguage language);
    void refresh();
    bool isFollowingSystem() const { return state_.isFollowingSystem(); }
    QString title() const;
    QLabel* titleLabel() const { return title_; }
    QComboBox* comboBox() const { return combo_; }
    // The item index of the system entry and of a language.
    static int systemIndex() { return 0; }
    int indexOf(ZanthLanguage language) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUp(bool showTitle);
    void resyncAndFill();
    void onActivated(int index);

    std::optional<QString> customTitle_;
    std::optional<ZanthLanguage> language_;
    Getter get_;
    Setter onSelect_;
    ZanthLanguagePickerState state_;
    QLabel* title_;
    QComboBox* combo_;
};

}  // namespace zanth
