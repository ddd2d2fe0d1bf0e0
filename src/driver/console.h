#pragma once
#include <string>
#include <string_view>

// Writes `text` to standard output at once, so that every line reaches a pipe,
// a file or a service log as soon as it is printed. A reader that is slow
// makes it wait; a write that fails (a closed pipe, a full disk, an I/O
// error) stops the process with a report on standard error and status 101.
void print(std::string_view text);

// Writes `line` and a line feed to standard error, for a failure the program
// reports and goes on after. Secrets are masked (keep_out_of_reports).
void report(std::string_view line);

// Keeps `secret` (the password, a token) out of every report on standard
// error, the fatal stop's included: it shows as REDACTED. Answers of the
// instance that echo a secret reach reports inside JSON reading errors.
// Texts shorter than 4 bytes are left alone: masking them would garble whole
// reports, and Lemmy's passwords and tokens are far longer.
void keep_out_of_reports(std::string secret);

// `text` with every secret kept out of reports replaced by "REDACTED".
[[nodiscard]] std::string without_secrets(std::string text);

// `text` (UTF-8) with every C0 and C1 control character and DEL written as a
// visible escape ("\x1b", "\x7f", "\x9b" for U+009B), for console lines that
// show outside text.
[[nodiscard]] std::string visible(std::string_view text);

// Opens each of standard input, output and error that is closed on /dev/null,
// so that no file or socket the process opens later takes its number.
void open_standard_descriptors();
