#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fetchwell {

// Text given as one link (a command-line word, the link field, the New Download sheet's field),
// taken whole even where its path holds blanks, quotes or brackets: those, and the marks that
// would end it in text, are percent-encoded after the host, so the link reads the same wherever
// text is split into links. Trimmed; text without "://" comes back as it is.
std::string wholeLink(std::string_view text);

// One link field's text: a link, and the checksum that follows it after a blank as download
// pages print them ("<link> <hex>", "<link> sha256:<hex>", "<link> SHA-256: <hex>"; MD5, SHA-1,
// SHA-256 or SHA-512, as lower-case hex; the algorithm's name before it, as "MD5" or "sha256:",
// goes with it), as a dropped list reads it. A note in brackets after a blank ("(64-bit)",
// "[mirror]") is no part of the link either where the path cannot go on with it: after a file
// name with an extension, a folder's "/" or the bare host; after "…/Album" it is the path's
// ("Album (Deluxe)"). What is left is the whole link (wholeLink): other words after a blank are
// its path's.
struct GivenLink {
    std::string link;
    std::optional<std::string> digest;

    friend bool operator==(const GivenLink&, const GivenLink&) = default;
};
GivenLink givenLink(std::string_view text);

}  // namespace fetchwell
