#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace zanth {

// One line of plain text that gives up width before its neighbours do: elided at the end, or in
// the middle where both ends say more ("ada.lo…example.com").
class ZanthElidedLabel : public QWidget {
    Q_OBJECT
public:
    ZanthElidedLabel(QFont font, QColor color, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const QColor& color);
    void setElideMode(Qt::TextElideMode mode);
    // The text as drawn at the present width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
};

}  // namespace zanth
