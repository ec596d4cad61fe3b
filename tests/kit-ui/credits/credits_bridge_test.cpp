#include <thread>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "kit-ui/credits/ZanthCreditsQtBridge.h"
#include "kit/platform/NotificationCenter.h"
#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

using LanguageAwareState = test::DesignTest;

void postLanguageChangeFromAnotherThread() {
    std::thread([] { ZanthNotificationCenter::shared().post(ZanthLanguage::zanthLanguageDidChange); }).join();
}

TEST_F(LanguageAwareState, BumpsOnTheQtThreadOncePerChange) {
    ZanthLanguageAwareUIState state;
    QSignalSpy spy(&state, &ZanthLanguageAwareUIState::languageRevisionChanged);
    postLanguageChangeFromAnotherThread();
    postLanguageChangeFromAnotherThread();
    EXPECT_EQ(state.languageRevision(), 0);  // queued, not run on the poster's thread
    QCoreApplication::processEvents();
    EXPECT_EQ(state.languageRevision(), 2);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(ZanthLanguageAwareUIState::resolve(ZanthLanguage::tr), ZanthLanguage::tr);
}

TEST_F(LanguageAwareState, AStateGoneBeforeTheBumpIsNotTouched) {
    auto* state = new ZanthLanguageAwareUIState;
    postLanguageChangeFromAnotherThread();
    delete state;
    QCoreApplication::processEvents();  // the queued bump finds nothing (ASan would see a touch)
    // And a state destroyed has left the notification centre.
    postLanguageChangeFromAnotherThread();
    QCoreApplication::processEvents();
    SUCCEED();
}

}  // namespace
}  // namespace zanth
