#pragma once
// SIGTERM and SIGINT as a request to stop: the bot ends within a second at
// the next point it can (a wait, a request, between two feeds), after putting
// back what it has not finished, with exit status 0.
#include <chrono>
#include <string_view>

// Installs the handlers; call once at start, before any thread is started.
void install_stop_handlers();

// True once SIGTERM or SIGINT has arrived.
[[nodiscard]] bool stop_requested();

// The name of the signal that asked to stop ("SIGTERM"), once one has.
[[nodiscard]] std::string_view stop_signal_name();

// Sleeps for `duration` or until a stop is requested, whichever comes first;
// false when a stop ended it.
bool pause_unless_stopped(std::chrono::milliseconds duration);
