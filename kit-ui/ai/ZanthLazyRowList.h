#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QPointer>
#include <QScrollArea>

namespace zanth {

// A scrolling column of rows whose widgets are made only as they come into view, so a list of
// thousands opens at once. Rows are known by id: a row that leaves the list (a search narrowing
// it) keeps its widget for when it comes back, and a row whose look changed is made anew the next
// time it shows. The rows fill the width; each is as high as its widget needs there, estimated
// until it is first made.
class ZanthLazyRowList : public QScrollArea {
public:
    struct Entry {
        std::string id;
        std::string look;         // all the row's widget shows: another look makes the widget anew
        int estimatedHeight = 0;  // the height counted for the row until its widget is made
    };
    // Makes the widget of the row `id`; nullptr leaves the row out.
    using RowMaker = std::function<QWidget*(const std::string& id)>;

    ZanthLazyRowList(int spacing, int verticalPadding, RowMaker maker, QWidget* parent = nullptr);

    void setEntries(std::vector<Entry> entries);
    const std::vector<Entry>& entries() const { return entries_; }
    // The widget made for the row, shown or not; nullptr when none was made yet.
    QWidget* rowWidget(const std::string& id) const;
    // The rows shown now, top to bottom.
    std::vector<QWidget*> shownRows() const;
    // As high as all the rows, which the host bounds.
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Made {
        QPointer<QWidget> widget;
        std::string look;
        int width = -1;  // the width its height was measured at
        int height = 0;
    };

    // Makes what comes into view, measures it, and sets every shown row in its place.
    void place();
    int rowHeight(const Entry& entry) const;
    Made* madeFor(const Entry& entry);

    int spacing_;
    int padding_;
    RowMaker maker_;
    QWidget* column_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, Made> made_;
    std::vector<QPointer<QWidget>> shown_;
    bool placing_ = false;
};

}  // namespace zanth
