/*
 * Turns a queue's colour tag into the colour to paint, mixing the caller's accent, one fixed
 * purple and the design kit's status colours.
 */
#include "app/views/parts/QueueDotColor.h"

#include "kit-ui/design/ZanthGlassTokens.h"

namespace fetchwell {

QColor queueDotColor(QueueColorToken token, const QColor& accent) {
    using zanth::ZanthGlassTokens;
    switch (token) {
        case QueueColorToken::cyan: return accent;
        case QueueColorToken::purple: return QColor::fromRgbF(0.78f, 0.36f, 1.0f);
        case QueueColorToken::emerald: return ZanthGlassTokens::success();
        case QueueColorToken::amber: return ZanthGlassTokens::warning();
        case QueueColorToken::rose: return ZanthGlassTokens::danger();
    }
    // A value that matches no case gets the accent as well.
    return accent;
}

}  // namespace fetchwell
