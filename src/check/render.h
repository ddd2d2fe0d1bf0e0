#pragma once
// The findings as a short table for a person, or as one JSON document.
#include <string>

#include "check/findings.h"

namespace check {

// The table; with `colour`, the state words carry ANSI colours.
[[nodiscard]] std::string render_text(const Findings& findings, bool colour);

// Pretty JSON of the findings, with a line feed at the end.
[[nodiscard]] std::string render_json(const Findings& findings);

}  // namespace check
