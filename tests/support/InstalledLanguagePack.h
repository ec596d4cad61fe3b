#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "kit/localization/ZanthLocalizationStore.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {

// A language pack in the user's shared folder for as long as it lives, as a user installs one;
// the shared store forgets what it read before and after.
class InstalledLanguagePack {
public:
    explicit InstalledLanguagePack(zanth::ZanthLanguage language,
                                   const std::string& packJson = R"({"Language": "Language?"})")
        : file_(zanth::ZanthLocalizationStore::sharedSuiteLocalizationsDirectory() /
                (std::string(language.rawValue()) + ".json")) {
        writeFile(file_, packJson);
        zanth::ZanthLocalizationStore::shared().reloadCatalogs();
    }
    ~InstalledLanguagePack() {
        std::error_code ec;
        std::filesystem::remove(file_, ec);
        zanth::ZanthLocalizationStore::shared().reloadCatalogs();
    }
    InstalledLanguagePack(const InstalledLanguagePack&) = delete;
    InstalledLanguagePack& operator=(const InstalledLanguagePack&) = delete;

private:
    std::filesystem::path file_;
};

}  // namespace fetchwell::test
