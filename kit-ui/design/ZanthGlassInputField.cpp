/*
 * Gives a plain QLineEdit a glass look without subclassing it. The entry function strips the
 * frame, makes the base colour transparent, sets font and margins, then installs an event filter
 * that draws the panel before the field's own painting. The filter is a child of the field, so it
 * lives as long as the field or until the next call replaces it.
 */
#include "kit-ui/design/ZanthGlassInputField.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace zanth {
namespace {

// Paints the glass behind the field's own text and cursor: it runs first on every paint event
// and lets the line edit paint on top.
class GlassFieldBackground : public QObject {
public:
    GlassFieldBackground(QLineEdit* field, double cornerRadius, QColor fill, QColor border)
        : QObject(field), cornerRadius_(cornerRadius), fill_(std::move(fill)), border_(std::move(border)) {
        // A later call finds the filter by this name. The class declares no Q_OBJECT, so its type
        // alone would match any QObject child.
        setObjectName(QStringLiteral("zanthGlassFieldBackground"));
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* field = static_cast<QWidget*>(watched);
            QPainter painter(field);
            const QRectF box = field->rect();
            // An invalid colour means none was given, and the token is then used.
            zanthFillShape(painter, box, cornerRadius_, fill_.isValid() ? fill_ : ZanthGlassTokens::surface2());
            zanthStrokeInside(painter, box, cornerRadius_,
                              border_.isValid() ? border_ : ZanthGlassTokens::borderSubtle());
        }
        // Returning true for the paint event would stop the field from drawing its text and
        // cursor.
        return false;
    }

private:
    double cornerRadius_;
    QColor fill_;
    QColor border_;
};

// NaN and infinity become 0, and the rest is clamped before rounding: 7.5 gives 8, 5000 gives
// 1000.
int padding(double v) { return std::isfinite(v) ? static_cast<int>(std::lround(std::clamp(v, 0.0, 1000.0))) : 0; }

}  // namespace

void zanthGlassInputField(QLineEdit* field, double cornerRadius, double horizontalPadding, double verticalPadding,
                          QColor fill, QColor border) {
    if (!field) return;
    // The earlier filter has to go first, or both would paint and the translucent fills would add
    // up.
    if (auto* old = field->findChild<GlassFieldBackground*>(QStringLiteral("zanthGlassFieldBackground"),
                                                            Qt::FindDirectChildrenOnly)) {
        field->removeEventFilter(old);
        delete old;
    }
    field->setFrame(false);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setFont(zanthFont(12.5, QFont::Normal));
    QPalette p = field->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Base, Qt::transparent);
        p.setColor(group, QPalette::Text, ZanthGlassTokens::textPrimary());
        p.setColor(group, QPalette::PlaceholderText, ZanthGlassTokens::textMuted());
    }
    // Only the base is cleared here, so disabled text keeps the colour the palette already had.
    p.setColor(QPalette::Disabled, QPalette::Base, Qt::transparent);
    field->setPalette(p);
    const int h = padding(horizontalPadding), v = padding(verticalPadding);
    field->setTextMargins(h, v, h, v);
    const double radius = std::isnan(cornerRadius) ? 0.0 : std::max(cornerRadius, 0.0);
    field->installEventFilter(new GlassFieldBackground(field, radius, std::move(fill), std::move(border)));
    field->update();
}

}  // namespace zanth
