#pragma once

#include <QWidget>

#include "kit/version/ZanthAppVersion.h"

namespace zanth {

// A small capsule with "v" + the short version, and " (" + build + ")" when showBuild is on.
class ZanthVersionBadge : public QWidget {
    Q_OBJECT
public:
    ZanthVersionBadge(ZanthAppVersion version, bool showBuild, QWidget* parent = nullptr);

    const ZanthAppVersion& version() const { return version_; }
    bool showBuild() const { return showBuild_; }
    void setVersion(ZanthAppVersion version, bool showBuild);
    // The one line the badge shows.
    QString text() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ZanthAppVersion version_;
    bool showBuild_;
};

}  // namespace zanth
