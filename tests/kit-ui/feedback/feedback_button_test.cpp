/*
 * Checks the feedback button in its two looks and the web address that a press opens. The look
 * tests build a button and read its texts and size hints. The press test clicks a button and reads
 * the address from the log of FakeXdgOpen, which must exist before the click because it changes
 * PATH.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "kit/cloud/ZanthFeedbackService.h"
#include "tests/kit-ui/feedback/FeedbackTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using fetchwell::test::ScopedEnv;
using test::FakeXdgOpen;

using FeedbackButtonTest = test::FeedbackUITest;

TEST_F(FeedbackButtonTest, CompactLookIsASmallIconWithItsTextForAccessibility) {
    ZanthFeedbackButton button("Fetchwell", {"1.0", "100"}, ZanthFeedbackKind::feature, ZanthLanguage::en,
                               ZanthFeedbackButtonStyle::compactIcon);
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_EQ(button.toolTip(), QString::fromUtf8("Listening to you \u2014 Report a bug or share an idea"));
    // The compact look has no visible text, so the tooltip also serves as the name that assistive
    // tools read.
    EXPECT_EQ(button.accessibleName(), button.toolTip());
    EXPECT_LE(button.sizeHint().width(), 30);
    EXPECT_LE(button.sizeHint().height(), 20);
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    button.setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(button.toolTip(), ZanthFeedbackButton::tooltipText(ZanthLanguage::tr));
    // Together with the line above this shows that the text really changed, and that the two
    // languages do not share one wording.
    EXPECT_NE(button.toolTip(), ZanthFeedbackButton::tooltipText(ZanthLanguage::en));
}

TEST_F(FeedbackButtonTest, LabelledLookShowsItsText) {
    ZanthFeedbackButton button("Fetchwell", {"1.0", "100"}, ZanthFeedbackKind::feature, ZanthLanguage::en,
                               ZanthFeedbackButtonStyle::labeledPill);
    EXPECT_EQ(button.text(), "Send Feedback && Ideas");  // a literal ampersand, not a mnemonic
    EXPECT_EQ(button.accessibleName(), "Send Feedback & Ideas");
    EXPECT_EQ(button.toolTip(), ZanthFeedbackButton::tooltipText(ZanthLanguage::en));
}

TEST_F(FeedbackButtonTest, EachPressOpensTheFormInTheButtonsLanguage) {
    FakeXdgOpen xdg;
    // The last argument of the button below is only spaces, and the address opened still starts
    // with the site set here.
    ScopedEnv site(ZanthFeedbackService::baseURLEnvironmentVariable, "https://env.test");
    ZanthFeedbackButton button("Fetchwell", {"2.0", "200"}, ZanthFeedbackKind::feature, ZanthLanguage::tr,
                               ZanthFeedbackButtonStyle::compactIcon, "   ");
    button.click();
    // The address is logged by a separate process, so it may arrive some time after click()
    // returns.
    auto opened = xdg.awaitOpened(1);
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means "starts with". The
    // check stops at "os=" and the next one takes up at "&app=", leaving the system's value open.
    EXPECT_EQ(opened[0].rfind("https://env.test/tr/geri-bildirim?type=feature&source=desktop_app&os=", 0), 0u)
        << opened[0];
    EXPECT_TRUE(opened[0].ends_with("&app=fetchwell&version=2.0")) << opened[0];
    button.setLanguage(ZanthLanguage::de);
    button.click();
    // The log keeps the first address, so the wait is for two in all and the new one is at index
    // 1.
    opened = xdg.awaitOpened(2);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].rfind("https://env.test/de/feedback?", 0), 0u) << opened[1];
}

}  // namespace
}  // namespace zanth
