#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAbstractButton;

namespace zanth {

// The small indeterminate progress indicator every busy place shows: an arc that turns while the
// indicator is shown. A button that is busy shows the same arc, turning, as its icon.
class ZanthBusyIndicator : public QWidget {
    Q_OBJECT
public:
    ZanthBusyIndicator(int side, QColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {side_, side_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Whether the arc is turning.
    bool isTurning() const { return timer_.isActive(); }
    // Where the arc is now, in degrees.
    int angle() const { return angle_; }

    // The arc at `angle` degrees, `side` device-independent pixels square.
    static QImage frame(int side, const QColor& tint, int angle, double devicePixelRatio);

    // While `busy`, `button`'s icon is the turning arc; when not, the arc stops and the caller
    // sets the button's own icon. The indicator driving it is a hidden child of the button.
    static void setButtonBusy(QAbstractButton* button, bool busy, const QColor& tint, int side = 12);
    // The indicator turning `button`'s icon, if any.
    static ZanthBusyIndicator* onButton(const QAbstractButton* button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void turn();

    int side_;
    QColor tint_;
    int angle_ = 0;
    QTimer timer_;
    // Set when the indicator turns a button's icon rather than showing itself.
    QPointer<QAbstractButton> button_;
};

}  // namespace zanth
