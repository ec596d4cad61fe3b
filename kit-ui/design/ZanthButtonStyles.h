#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QProxyStyle>

class QVariantAnimation;

class QAbstractButton;

namespace zanth {

// The look of a button, drawn from its label, its font and its pressed and enabled states. Works for any
// QAbstractButton that paints through its style: push, tool, check and radio buttons.
class ZanthButtonStyle : public QProxyStyle {
    Q_OBJECT
public:
    struct Recipe {
        QFont font;
        double horizontalPadding;
        double verticalPadding;
        double cornerRadius;
        QColor foreground;
        QColor fill;
        QColor pressedFill;
        QColor border;  // none when invalid
        double pressedScale;
        double pressedOpacity;
        int pressAnimationMs;  // ease-out between rest and pressed; 0 switches at once
    };

    const Recipe& recipe() const { return recipe_; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    // The whole button answers clicks, also a check or radio button dressed as one.
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

    // The label as drawn on a button `width` px wide: whole wherever sizeFromContents() made room
    // for it, else elided at the end.
    QString shownLabel(int width, const QString& text, const QIcon& icon, const QSize& iconSize,
                       const QWidget* widget = nullptr) const;
    // A font the caller set on the button, else the recipe's.
    QFont fontFor(const QWidget* widget) const;

protected:
    explicit ZanthButtonStyle(Recipe recipe);

private:
    void paintButton(QPainter* painter, const QRect& rect, const QString& text, const QIcon& icon,
                     const QSize& iconSize, State state, Qt::LayoutDirection direction, const QFont& font,
                     const QPalette& palette, const QWidget* widget) const;
    // 0 at rest, 1 pressed, in between while a shown button's press animates.
    double pressProgress(const QWidget* widget, bool pressed) const;
    QSize measure(const QString& text, const QIcon& icon, const QSize& iconSize, const QFont& font) const;

    Recipe recipe_;
    struct PressAnimation {
        QVariantAnimation* animation;
        bool pressed;
    };
    mutable QHash<const QWidget*, PressAnimation> animations_;
};

// The solid white button of a screen's main action: 13 px semibold, black text at 0.9, white at
// 0.96 (0.82 and scaled to 0.98 while pressed), no border.
class ZanthPrimaryButtonStyle : public ZanthButtonStyle {
    Q_OBJECT
public:
    ZanthPrimaryButtonStyle();
    // Sets the shared primary style (owned by the application object) on `button`.
    static void apply(QAbstractButton* button);
};

// The translucent button: surface3 with a borderStrong border when active, else surface2 with
// borderSubtle; at opacity 0.78 while pressed, never scaled.
class ZanthGlassButtonStyle : public ZanthButtonStyle {
    Q_OBJECT
public:
    explicit ZanthGlassButtonStyle(bool isActive);
    bool isActive() const { return isActive_; }
    // Sets the shared active or inactive glass style on `button`; call again when it changes.
    static void apply(QAbstractButton* button, bool isActive);

private:
    bool isActive_;
};

}  // namespace zanth
