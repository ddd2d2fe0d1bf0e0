#pragma once
// The instance as the bot and feedposter-check talk to it: the Lemmy client
// built from the settings, and the settings that shape the driver's policy.
#include <expected>
#include <string>

#include "config/secrets.h"
#include "driver/settings.h"
#include "lemmy/client.h"

struct Instance {
  lemmy::Client lemmy;
  const Settings* settings = nullptr;
};

// The client of the settings' instance, with the stop signal and the
// console's escapes as its hooks, or the stop message ("build client: ...").
[[nodiscard]] std::expected<Instance, std::string> connect(const Settings& settings);

// The account of secrets.json's lemmy record.
[[nodiscard]] lemmy::Account account_of(const Secrets& secrets);
