#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Writes `text` to standard output at once, so that every line reaches a pipe,
// a file or a service log as soon as it is printed. A reader that is slow
// makes it wait; a write that fails (a closed pipe, a full disk, an I/O
// error) stops the process with a report on standard error and status 101.
void print(std::string_view text);

// How much a report matters: under systemd, the journal's priority of its
// lines (err, warning, info), given as a "<N>" prefix of each line.
enum class Severity : std::uint8_t { error, warning, info };

// Writes `line` and a line feed to standard error, for a failure the program
// reports and goes on after. Secrets are masked (keep_out_of_reports).
void report(std::string_view line, Severity severity = Severity::error);

// `text` (lines for standard error) as they are written there: with the
// priority prefix of `severity` on each line when standard error is the
// journal, unchanged otherwise.
[[nodiscard]] std::string for_standard_error(std::string text, Severity severity);

// Clears the terminal (the clear-screen sequence) unless standard output is
// the journal, which would store the line as binary data.
void clear_screen();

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

// The one way the program stops on a failure: flushes standard output, writes
// `message` and a line feed to standard error (secrets masked, with the
// journal's priority) and exits with status 101. Only the edges call it (file
// load/save, login, feed check, submission and the HTTP client's builder); the
// layers below return errors as values.
[[noreturn]] void fatal(std::string_view message);

// Exit status of a fatal stop.
inline constexpr int fatal_exit_status = 101;
