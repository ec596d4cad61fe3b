/*
 * Lays out a scrolling column by hand and asks a callback for row widgets only near the visible
 * part. New entries, resizes and scrolls all end in place(), which picks the rows in reach, has
 * madeFor() make or measure them, and sets their geometry. Widgets stay in made_ by id and are
 * hidden when out of reach, while shown_ remembers the last placement so the next can hide the
 * rows that left. Ids must be unique, since two entries with one id would share a widget.
 */
#include "kit-ui/ai/ZanthLazyRowList.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QResizeEvent>
#include <QScrollBar>

namespace zanth {

ZanthLazyRowList::ZanthLazyRowList(int spacing, int verticalPadding, RowMaker maker, QWidget* parent)
    : QScrollArea(parent),
      spacing_(spacing),
      padding_(verticalPadding),
      maker_(std::move(maker)),
      column_(new QWidget) {
    // place() sizes the column itself, so the scroll area must not stretch it to the viewport.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(column_);
}

void ZanthLazyRowList::setEntries(std::vector<Entry> entries) {
    entries_ = std::move(entries);
    place();
}

QWidget* ZanthLazyRowList::rowWidget(const std::string& id) const {
    const auto found = made_.find(id);
    return found == made_.end() ? nullptr : found->second.widget.data();
}

std::vector<QWidget*> ZanthLazyRowList::shownRows() const {
    std::vector<QWidget*> rows;
    for (const QPointer<QWidget>& row : shown_) {
        if (row) rows.push_back(row);
    }
    return rows;
}

// The column's height comes from the last place(), so the hint follows as measured heights replace
// estimates.
QSize ZanthLazyRowList::sizeHint() const { return {minimumSizeHint().width(), column_->height() + 2 * frameWidth()}; }

void ZanthLazyRowList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    place();
}

void ZanthLazyRowList::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    place();
}

// A measured height counts only while the widget lives and its look and width still match;
// otherwise the estimate stands in.
int ZanthLazyRowList::rowHeight(const Entry& entry) const {
    const auto found = made_.find(entry.id);
    if (found != made_.end() && found->second.widget && found->second.look == entry.look &&
        found->second.width == viewport()->width())
        return found->second.height;
    return entry.estimatedHeight;
}

ZanthLazyRowList::Made* ZanthLazyRowList::madeFor(const Entry& entry) {
    const int width = viewport()->width();
    auto found = made_.find(entry.id);
    if (found != made_.end() && found->second.widget && found->second.look != entry.look) {
        // Its look changed: it goes, and a row of the keyboard hands it to the new one.
        QWidget* old = found->second.widget;
        QWidget* focus = QApplication::focusWidget();
        const bool hadFocus = focus != nullptr && (focus == old || old->isAncestorOf(focus));
        // Held here meanwhile: Qt would pass it to the next field and select that field's text.
        if (hadFocus) column_->setFocus(Qt::OtherFocusReason);
        // Hidden at once, because deleteLater() leaves the widget alive until the event loop runs
        // again.
        old->hide();
        old->deleteLater();
        // Erased before the recursive call, which then finds no entry and makes the row instead of
        // coming back here.
        made_.erase(found);
        Made* made = madeFor(entry);
        if (made && hadFocus) {
            made->widget->show();
            made->widget->setFocus(Qt::OtherFocusReason);
        }
        return made;
    }
    if (found == made_.end() || !found->second.widget) {
        QWidget* widget = maker_(entry.id);
        // No entry is kept for a refused row, so the maker is asked again when the row is next in
        // reach.
        if (!widget) {
            if (found != made_.end()) made_.erase(found);
            return nullptr;
        }
        widget->setParent(column_);
        found = made_.insert_or_assign(entry.id, Made{widget, entry.look, -1, 0}).first;
    }
    Made& made = found->second;
    // A new entry's width of -1 matches no viewport, so it is measured here; later scrolls at the
    // same width reuse the height.
    if (made.width != width) {
        QWidget* widget = made.widget;
        made.height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        made.height = std::max(made.height, widget->minimumSizeHint().height());
        made.width = width;
    }
    return &made;
}

void ZanthLazyRowList::place() {
    // Resizing the column can call back in through scrollContentsBy(); the nested call returns
    // here and the pass loop notices the change itself.
    if (placing_) return;
    placing_ = true;
    QWidget* focus = QApplication::focusWidget();
    std::vector<int> tops(entries_.size());
    std::vector<QWidget*> shown;
    // Setting the column's height can move the view or bring the scroll bar, which narrows the
    // rows: then the rows are placed again.
    for (int pass = 0; pass < 3; ++pass) {
        const int width = viewport()->width();
        const int viewTop = verticalScrollBar()->value();
        const int viewHeight = viewport()->height();
        // Half a view above and below is made ahead, so a scroll shows rows ready.
        const int from = viewTop - viewHeight / 2;
        // With the view at 1000 and 400 high, rows touching 800 to 1600 are made.
        const int to = viewTop + viewHeight + viewHeight / 2;
        std::vector<std::size_t> inView;
        int total = 0;
        // Rows measured as they are made move the ones below: measure until nothing moves.
        for (int round = 0; round < 4; ++round) {
            inView.clear();
            int y = padding_;
            for (std::size_t i = 0; i < entries_.size(); ++i) {
                tops[i] = y;
                const int height = rowHeight(entries_[i]);
                const auto made = made_.find(entries_[i].id);
                // The row holding the keyboard stays shown however far it is scrolled away, since
                // Qt takes the focus from a widget that is hidden.
                const bool keepsKeyboard = made != made_.end() && made->second.widget && focus != nullptr &&
                                           (made->second.widget == focus || made->second.widget->isAncestorOf(focus));
                if ((y + height >= from && y <= to) || keepsKeyboard) inView.push_back(i);
                y += height + spacing_;
            }
            // The loop leaves one spacing too many: two rows of 30 with spacing 4 and padding 8
            // end at y = 76, so the total is 76 - 4 + 8 = 80.
            total = entries_.empty() ? 0 : y - spacing_ + padding_;
            bool moved = false;
            for (std::size_t i : inView) {
                const int before = rowHeight(entries_[i]);
                const Made* made = madeFor(entries_[i]);
                moved = moved || (made != nullptr && made->height != before);
            }
            if (!moved) break;
        }
        shown.clear();
        for (std::size_t i : inView) {
            const auto made = made_.find(entries_[i].id);
            if (made == made_.end() || !made->second.widget) continue;
            QWidget* widget = made->second.widget;
            widget->setGeometry(0, tops[i], width, made->second.height);
            shown.push_back(widget);
        }
        // sizeHint() is built on this height, so layouts are told only when it changes.
        if (column_->height() != total) {
            column_->resize(width, total);
            updateGeometry();
        } else {
            column_->resize(width, total);
        }
        // Settled once width and scroll position survived the resize; the limit of three passes
        // stops a scroll bar that keeps coming and going.
        if (viewport()->width() == width && verticalScrollBar()->value() == viewTop) break;
    }
    for (const QPointer<QWidget>& widget : shown_) {
        if (widget && std::find(shown.begin(), shown.end(), widget.data()) == shown.end()) widget->hide();
    }
    for (QWidget* widget : shown) widget->show();
    // The keyboard walks the rows in the list's order, not in the order they were made.
    for (std::size_t i = 1; i < shown.size(); ++i) QWidget::setTabOrder(shown[i - 1], shown[i]);
    shown_.assign(shown.begin(), shown.end());
    placing_ = false;
}

}  // namespace zanth
