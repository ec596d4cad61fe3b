#pragma once

#include <QWidget>

namespace zanth {

// A translucent card around one content widget: surface1 in a continuous rounded rectangle with
// a 1-point inside border in borderSubtle, the content inset by `padding` on every edge.
class ZanthGlassCard : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content` (which may be null and set later).
    ZanthGlassCard(double padding, double cornerRadius, QWidget* content, QWidget* parent = nullptr);

    double padding() const { return padding_; }
    double cornerRadius() const { return cornerRadius_; }
    QWidget* content() const { return content_; }
    void setContent(QWidget* content);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double padding_;
    double cornerRadius_;
    QWidget* content_ = nullptr;
};

}  // namespace zanth
