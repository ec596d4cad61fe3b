#pragma once

#include <QTranslator>

#include <functional>

#include "kit/localization/ZanthLanguage.h"

namespace fetchwell {

// The texts of Qt's own editing menu (a text field's right-click menu: Undo, Redo, Cut, Copy,
// Paste, Delete, Select All) in the window's language. Qt builds the menu afresh each time it
// opens, so the language of that moment is the one read. Any other text is left to Qt.
class EditMenuTranslator : public QTranslator {
    Q_OBJECT
public:
    explicit EditMenuTranslator(std::function<zanth::ZanthLanguage()> language, QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    std::function<zanth::ZanthLanguage()> language_;
};

}  // namespace fetchwell
