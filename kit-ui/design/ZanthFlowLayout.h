#pragma once

#include <optional>
#include <vector>

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

namespace zanth {

// Wraps its children into lines at their size hints, never shrinking one. Measuring
// (heightForWidth) and placing (setGeometry) wrap differently on purpose: measuring starts a new
// line as soon as a child would pass the width, placing only when it passes by more than half a
// point, so a child ending 0.3 past the edge is counted on a new line but stays on its line.
// Nothing is cached: every pass asks each child for its size hint.
class ZanthFlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit ZanthFlowLayout(double spacing = 8, double lineSpacing = 8, QWidget* parent = nullptr);
    ~ZanthFlowLayout() override;

    // Between neighbours on a line, and between lines. QLayout's own spacing() is a whole number
    // and stands for flowSpacing() rounded.
    double flowSpacing() const { return spacing_; }
    double lineSpacing() const { return lineSpacing_; }
    void setFlowSpacing(double spacing);
    void setLineSpacing(double lineSpacing);
    int spacing() const override;
    void setSpacing(int spacing) override;

    // The size the children need within `width` (open when absent), margins excluded.
    QSizeF measure(std::optional<double> width) const;
    // Where each child goes within `bounds` (top-leading corners, left to right).
    std::vector<QRectF> place(const QRectF& bounds) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> childSizes() const;

    QList<QLayoutItem*> items_;
    double spacing_;
    double lineSpacing_;
};

}  // namespace zanth
