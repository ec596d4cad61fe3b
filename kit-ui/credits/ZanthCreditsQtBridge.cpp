/*
 * Brings two kinds of notice into Qt as signals: a change of the kit's language and a change in
 * the credits store. Each object registers in its constructor and must unregister with the kept
 * token in its destructor.
 */
#include "kit-ui/credits/ZanthCreditsQtBridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace zanth {

ZanthLanguageAwareUIState::ZanthLanguageAwareUIState(QObject* parent) : QObject(parent) {
    QPointer<ZanthLanguageAwareUIState> guard(this);
    observer_ = ZanthNotificationCenter::shared().addObserver(
        ZanthLanguage::zanthLanguageDidChange, [guard](const ZanthNotification&) {
            QCoreApplication* application = QCoreApplication::instance();
            // Without an application object there is no event loop to queue on, so the notice is
            // dropped.
            if (application == nullptr) return;
            QMetaObject::invokeMethod(
                application,
                [guard] {
                    if (guard) guard->bump();
                },
                Qt::QueuedConnection);
        });
}

ZanthLanguageAwareUIState::~ZanthLanguageAwareUIState() { ZanthNotificationCenter::shared().removeObserver(observer_); }

ZanthLanguage ZanthLanguageAwareUIState::resolve(const std::optional<ZanthLanguage>& languageOverride) {
    return languageOverride ? *languageOverride : ZanthLanguage::current();
}

void ZanthLanguageAwareUIState::bump() {
    // Counted before the signal, so a slot reading languageRevision() sees the new value: the
    // first change emits 1.
    ++languageRevision_;
    emit languageRevisionChanged(languageRevision_);
}

ZanthCreditsStoreObserver::ZanthCreditsStoreObserver(std::shared_ptr<ZanthCreditsAccountStore> store, QObject* parent)
    : QObject(parent), store_(std::move(store)) {
    // The callback holds a plain `this`, so the subscription mustn't outlive this object.
    token_ = store_->subscribe([this] { emit changed(); });
}

ZanthCreditsStoreObserver::~ZanthCreditsStoreObserver() { store_->unsubscribe(token_); }

}  // namespace zanth
