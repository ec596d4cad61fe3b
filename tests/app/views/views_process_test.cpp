#include <gtest/gtest.h>

#include "tests/app/views/ViewsTestSupport.h"

// Fontconfig keeps a few allocations of its own until the process ends; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace fetchwell::test {
namespace {

TEST_F(ViewsTest, ApplicationIsAWidgetsApplication) {
    EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
}

}  // namespace
}  // namespace fetchwell::test
