#pragma once

#include <string>
#include <string_view>

namespace fetchwell {

// Text given as one link (a command-line word, the link field, the New Download sheet's field),
// taken whole even where its path holds blanks, quotes or brackets: those, and the marks that
// would end it in text, are percent-encoded after the host, so the link reads the same wherever
// text is split into links. Trimmed; text without "://" comes back as it is.
std::string wholeLink(std::string_view text);

}  // namespace fetchwell
