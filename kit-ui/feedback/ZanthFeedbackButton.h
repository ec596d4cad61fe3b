#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPushButton>

#include "kit/cloud/ZanthFeedbackRecords.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/version/ZanthAppVersion.h"

namespace zanth {

enum class ZanthFeedbackButtonStyle { compactIcon, labeledPill };

// A toolbar entry to the web feedback form: a press opens the form in the browser for the
// button's application, version, kind and language (through the host's opener when it set one).
class ZanthFeedbackButton : public QPushButton {
    Q_OBJECT
public:
    ZanthFeedbackButton(std::string appName, ZanthAppVersion version, ZanthFeedbackKind kind, ZanthLanguage language,
                        ZanthFeedbackButtonStyle style, std::optional<std::string> baseURL = std::nullopt,
                        QWidget* parent = nullptr);

    ZanthLanguage language() const { return language_; }
    // The tooltip and label follow; the next press opens that language's page.
    void setLanguage(ZanthLanguage language);
    ZanthFeedbackButtonStyle buttonStyle() const { return style_; }
    // Takes the form's address in place of the desktop's opener, so a host can tell the user
    // when no browser showed it.
    using LinkOpener = std::function<void(const std::string& url)>;
    void setLinkOpener(LinkOpener opener) { linkOpener_ = std::move(opener); }

    // "Listening to you — Report a bug or share an idea" in `language`.
    static QString tooltipText(ZanthLanguage language);
    // "Send Feedback & Ideas" in `language`.
    static QString labelText(ZanthLanguage language);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retext();

    std::string appName_;
    ZanthAppVersion version_;
    ZanthFeedbackKind kind_;
    ZanthLanguage language_;
    ZanthFeedbackButtonStyle style_;
    std::optional<std::string> baseURL_;
    LinkOpener linkOpener_;
};

}  // namespace zanth
