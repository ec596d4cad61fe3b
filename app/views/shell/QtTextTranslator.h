#pragma once

#include <QTranslator>

#include <functional>

#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// The texts Qt's own widgets show in our windows, in the window's language: a text field's
// right-click menu (Undo, Redo, Cut, Copy, Paste, Delete, Select All) and the file dialog that
// picks a folder or a file (its labels, buttons, tool tips, menus and column headings). Qt asks
// each time it builds one of them, so the language of that moment is the one read. Any other text
// is left to Qt.
class QtTextTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit QtTextTranslator(std::function<zanth::ZanthLanguage()> language, QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    std::function<zanth::ZanthLanguage()> language_;
};

}  // namespace fetchwell
