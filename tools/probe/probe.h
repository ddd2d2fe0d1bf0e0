#pragma once
#include <span>
#include <string_view>

// Each subcommand gets the arguments after its name and returns the exit status.
using ProbeArgs = std::span<char* const>;

int probe_read(ProbeArgs args);    // read KIND [FILE]
int probe_url(ProbeArgs args);     // url [BASE]
int probe_decode(ProbeArgs args);  // decode [CONTENT-TYPE]
int probe_get(ProbeArgs args);     // get URL
int probe_post(ProbeArgs args);    // post URL  (JSON body on standard input)
