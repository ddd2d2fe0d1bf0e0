/*
 * Turns the driver's settings into a Lemmy client, with the stop signal and the console's escaping
 * wired in as hooks, and the secrets record into the account that logs in.
 */
#include "driver/instance.h"

#include "driver/console.h"
#include "driver/stop_signal.h"

std::expected<Instance, std::string> connect(const Settings& settings) {
  lemmy::ClientOptions options{
      .instance_url = settings.instance_url,
      .api = settings.lemmy_api,
      .token_header = settings.token_header,
      .look_up_by_name = settings.community_lookup == CommunityLookup::name,
      .communities = settings.communities,
      .max_body_bytes = settings.max_body_bytes,
  };
  lemmy::ClientHooks hooks{
      .stop_requested = stop_requested,
      .pause = pause_unless_stopped,
      .stop_message = [] { return "Stopped by " + std::string(stop_signal_name()); },
      .shown = visible,
  };
  auto client = lemmy::Client::connect(std::move(options), std::move(hooks));
  if (!client) return std::unexpected(std::move(client.error()));
  // The Instance holds a pointer to the caller's settings, not a copy, so they must outlive it.
  return Instance{std::move(*client), &settings};
}

lemmy::Account account_of(const Secrets& secrets) {
  const auto& login = secrets.lemmy;
  std::optional<std::string> totp_key;
  if (login.totp_secret) totp_key = login.totp_secret->key;
  return {login.username, login.password, std::move(totp_key)};
}
