/*
 * Checks that the main workspace view's header compiles here and that the tests run under a
 * `QApplication`.
 */
#include <gtest/gtest.h>

#include "app/views/MainFetchWorkspaceView.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using test::ViewsTest;

TEST_F(ViewsTest, ApplicationIsAWidgetsApplication) {
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
}

}  // namespace
}  // namespace fetchwell
