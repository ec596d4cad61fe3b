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

    struct NoteCase {
        std::int64_t bytes;
        ZanthLanguage language;
        std::string note;
    };
    const std::vector<NoteCase> notes{
        {1'500'000, ZanthLanguage::en,
         "Saved progress (1.5 MB) will be preserved and resumed from the exact byte offset."},
        {1, ZanthLanguage::tr, "İndirilen kısım (1 B) korunacak ve tam kaldığı byte'tan devam edilecek."},
        // Nothing saved yet still reads as the saved amount, 0 B.
        {0, ZanthLanguage::en, "Saved progress (0 B) will be preserved and resumed from the exact byte offset."},
        {0, ZanthLanguage::tr, "İndirilen kısım (0 B) korunacak ve tam kaldığı byte'tan devam edilecek."},
        {-5, ZanthLanguage::tr, "İndirilen kısım (0 B) korunacak ve tam kaldığı byte'tan devam edilecek."},
    };
    for (const NoteCase& c : notes) EXPECT_EQ(refreshProgressNote(c.bytes, c.language), c.note) << c.bytes;
}

// The note follows the link as typed: a link to another file routed to another folder starts
// over; the same file, or another one routed where the part is, keeps the part.
TEST(RefreshURLFormTest, TheNoteFollowsWhatTheLinkDoesWithTheSavedPart) {
    DownloadTaskRecord task;
    task.urlString = "https://old.example/disk.iso?token=1";
    task.baseDestinationDirectory = "/home/u/Downloads";
    task.stagingPartPath = "/home/u/Downloads/Installers/.part-of-disk.fetchwell.part";
    task.downloadedBytes = 1'500'000;
    FetchwellSettings smart;
    smart.enableSmartFolders = true;
    FetchwellSettings plain;
    plain.enableSmartFolders = false;
    const std::string keptEn = "Saved progress (1.5 MB) will be preserved and resumed from the exact byte offset.";
    const std::string overEn = "The download will start over from the beginning.";
    struct Case {
        const char* link;
        const FetchwellSettings& settings;
        std::int64_t bytes;
        ZanthLanguage language;
        std::string note;
    };
    const std::vector<Case> cases{
        {"https://new.example/disk.iso?token=2", smart, 1'500'000, ZanthLanguage::en, keptEn},
        {"  https://new.example/archive.zip ", smart, 1'500'000, ZanthLanguage::en, overEn},
        {"https://new.example/archive.zip", smart, 1'500'000, ZanthLanguage::tr, "İndirme baştan başlayacak."},
        {"https://new.example/setup.exe", smart, 1'500'000, ZanthLanguage::en, keptEn},
        // Without category folders the part is not where the new name goes either.
        {"https://new.example/archive.zip", plain, 1'500'000, ZanthLanguage::en, overEn},
        // With nothing saved there is no part to lose.
        {"https://new.example/archive.zip", smart, 0, ZanthLanguage::en,
         "Saved progress (0 B) will be preserved and resumed from the exact byte offset."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        task.downloadedBytes = c.bytes;
        RefreshURLFormState form = RefreshURLFormState::make(task);
        form.newURL = c.link;
        EXPECT_EQ(form.progressNote(task, c.settings, c.language), c.note);
    }
}

}  // namespace
}  // namespace fetchwell
