#include <gtest/gtest.h>

#include "app/forms/RefreshURLSheetForm.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

TEST(RefreshURLFormTest, ApplyPasteAndNote) {
    DownloadTaskRecord task;
    task.urlString = "https://old.example/a.iso?token=1";
    RefreshURLFormState form = RefreshURLFormState::make(task);
    EXPECT_EQ(form.newURL, task.urlString);
    EXPECT_TRUE(form.applyEnabled()) << "an unchanged link may be applied";
    EXPECT_TRUE(form.resumeImmediately);
    form.newURL = " \n\t";
    EXPECT_FALSE(form.applyEnabled());
    EXPECT_FALSE(form.paste("  \n"));
    EXPECT_EQ(form.newURL, " \n\t") << "a blank clipboard changes nothing";
    EXPECT_TRUE(form.paste("  https://new.example/a.iso\n"));
    EXPECT_EQ(form.newURL, "https://new.example/a.iso");

    EXPECT_EQ(refreshProgressNote(1'500'000, ZanthLanguage::en),
              "Saved progress (1.5 MB) will be preserved and resumed from the exact byte offset.");
    EXPECT_EQ(refreshProgressNote(-5, ZanthLanguage::tr),
              "İndirilen kısım (0 B) korunacak ve tam kaldığı byte'tan devam edilecek.");
}

}  // namespace
}  // namespace fetchwell
