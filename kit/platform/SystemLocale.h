#pragma once

#include <string>
#include <vector>

namespace zanth::system_locale {

// The user's preferred language tags, most preferred first, as BCP-47-like tags ("de-AT"):
// the LANGUAGE list (colon-separated), then the first of LC_ALL, LC_MESSAGES and LANG that is
// set. Codeset and modifier are dropped ("de_AT.UTF-8@euro" gives "de-AT"); "C" and "POSIX"
// are not languages and are left out. Read from the environment on every call.
std::vector<std::string> preferredLanguageTags();

}  // namespace zanth::system_locale
