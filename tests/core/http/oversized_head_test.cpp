// A download server whose response head is far larger than any download needs: the task fails
// with a reason the user can read, not with the transfer library's "Out of memory".

#include "tests/core/http/EngineTestHarness.h"

namespace fetchwell::test {
namespace {

struct OversizedHeadCase {
    const char* name;
    std::size_t headerBytes;
    bool fails;
};

class OversizedHeadTest : public EngineTest, public ::testing::WithParamInterface<OversizedHeadCase> {};

TEST_P(OversizedHeadTest, FailsWithAPlainReason) {
    const std::string content = patternBytes(20'000, 91);
    const std::string padding(GetParam().headerBytes, 'a');
    server.setHandler("/file.bin", [&](const HttpRequest& request) {
        return answerRange(request, content, "\"v1\"").withHeader("X-Padding", padding);
    });
    const auto record = task("/file.bin", 1);
    if (!GetParam().fails) {
        EXPECT_EQ(readFile(run(record).finalFileURL), content);
        return;
    }
    try {
        run(record);
        FAIL() << "a head of " << GetParam().headerBytes << " bytes was taken";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::invalidResponse);
        EXPECT_EQ(e.responseFault(), DownloadError::ResponseFault::headTooLarge);
        EXPECT_EQ(std::string(e.what()).find("memory"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OversizedHeadTest,
                         ::testing::Values(OversizedHeadCase{"ordinary", 200, false},
                                           OversizedHeadCase{"large", 60'000, false},
                                           OversizedHeadCase{"oneMebibyte", 1 << 20, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fetchwell::test
