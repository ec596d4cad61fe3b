#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace zanth {

// A capsule message with a success or warning icon and a soft drop shadow. Where it sits, how
// long it stays and how it moves belong to the caller; leave room for the shadow around it.
class ZanthToastBanner : public QWidget {
    Q_OBJECT
public:
    ZanthToastBanner(const QString& message, bool isError, QWidget* parent = nullptr);

    QString message() const;
    bool isError() const { return isError_; }
    // The message is shown as plain text: markup from a server's answer is never rendered.
    void setMessage(const QString& message);
    void setError(bool isError);

    // One line as wide as the message needs, within the maximum width; a narrower width wraps
    // the message onto more lines (heightForWidth).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    void placeChildren();
    int iconSide() const;
    // The message's width within a banner `width` wide.
    int textWidthFor(int width) const;

    bool isError_;
    QLabel* icon_;
    QLabel* text_;
    // As given; the label shows it with break chances inside long runs without a space.
    QString message_;
};

}  // namespace zanth
