#pragma once

#include <memory>
#include <optional>

#include <QObject>

#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/NotificationCenter.h"

namespace zanth {

// Turns the kit's language-change notification into a revision counter on the Qt thread, so a
// view without a language of its own redraws in the new one. The notification may come from any
// thread; the bump is queued to the application's thread and reaches this object only through a
// guarded pointer, so a state destroyed in between is never touched.
class ZanthLanguageAwareUIState : public QObject {
    Q_OBJECT
public:
    explicit ZanthLanguageAwareUIState(QObject* parent = nullptr);
    ~ZanthLanguageAwareUIState() override;

    int languageRevision() const { return languageRevision_; }
    // The override when given, else the kit's current language.
    static ZanthLanguage resolve(const std::optional<ZanthLanguage>& languageOverride);

signals:
    void languageRevisionChanged(int revision);

private:
    void bump();

    int languageRevision_ = 0;
    ZanthNotificationCenter::Token observer_ = 0;
};

// The credits store's observer list as a Qt signal. The store notifies on its main queue, which
// in a Qt host is the application's thread.
class ZanthCreditsStoreObserver : public QObject {
    Q_OBJECT
public:
    explicit ZanthCreditsStoreObserver(std::shared_ptr<ZanthCreditsAccountStore> store, QObject* parent = nullptr);
    ~ZanthCreditsStoreObserver() override;

    ZanthCreditsAccountStore& store() const { return *store_; }
    const std::shared_ptr<ZanthCreditsAccountStore>& sharedStore() const { return store_; }

signals:
    void changed();

private:
    std::shared_ptr<ZanthCreditsAccountStore> store_;
    ObserverList<>::Token token_;
};

}  // namespace zanth
