// feedposter-probe url [BASE]: each line of standard input is an input, or
// BASE<TAB>INPUT; prints the href or "failure" per line.
#include <iostream>
#include <optional>
#include <string>

#include "probe.h"
#include "url/url.h"

int probe_url(ProbeArgs args) {
  std::optional<url::Url> fixed_base;
  if (!args.empty()) {
    fixed_base = url::parse(args[0]);
    if (!fixed_base) {
      std::cerr << "the base URL does not parse: " << args[0] << '\n';
      return 2;
    }
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lives outside the tab branch because base may point to it until the parse below.
    std::optional<url::Url> line_base;
    std::string_view input = line;
    const url::Url* base = fixed_base ? &*fixed_base : nullptr;
    // Only the first tab splits, so an input that itself contains a tab needs a base field before
    // it. The line's base overrides the fixed one for this line only.
    if (const auto tab = input.find('\t'); tab != std::string_view::npos) {
      line_base = url::parse(input.substr(0, tab));
      input = input.substr(tab + 1);
      if (!line_base) {
        // A bad base still prints one line, which keeps output lines matched to input lines.
        std::cout << "failure\n";
        continue;
      }
      base = &*line_base;
    }
    const auto parsed = url::parse(input, base);
    if (parsed)
      std::cout << parsed->href() << '\n';
    else
      std::cout << "failure\n";
  }
  return 0;
}
