#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace zanth {

// One line of plain text that gives up width before its neighbours do: elided at the end, or in
// the middle where both ends say more ("ada.lo…example.com"). With more lines allowed it wraps at
// word boundaries and its last line is elided at the end.
class ZanthElidedLabel : public QWidget {
    Q_OBJECT
public:
    ZanthElidedLabel(QFont font, QColor color, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    void setColor(const QColor& color);
    void setElideMode(Qt::TextElideMode mode);
    void setMaximumLines(int lines);
    // The text as drawn at the present width, its lines joined by line feeds.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return maxLines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    Qt::TextElideMode mode_ = Qt::ElideRight;
    int maxLines_ = 1;

    QString cleanText() const;
    QStringList linesAt(int width) const;
};

}  // namespace zanth
