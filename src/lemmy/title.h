#pragma once
// A post's title as Lemmy measures and takes it.
#include <cstddef>
#include <string>
#include <string_view>

namespace lemmy {

// The length of `title` in scalar values with white space at both ends
// trimmed, as Lemmy measures a title (the text is valid UTF-8).
[[nodiscard]] std::size_t trimmed_length(std::string_view title);

// The title as Lemmy takes it: a line feed becomes a space, and a title of
// more than 200 characters (Unicode scalar values, white space at both ends
// trimmed) is cut to its first 199 and "…". Any other title is unchanged.
[[nodiscard]] std::string fit_title(std::string_view title);

}  // namespace lemmy
