// End-to-end runs of two-factor login: a totp_secret in secrets.json against
// the stand-in's two-factor account (Lemmy 0.19, and 1.0's API v4): the
// code in the login, the next step's code after a refusal, the lines that
// say what to do, and the secret kept out of every report.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;

// The account's secret as Lemmy keeps it (40 hex digits), and as the
// otpauth URL shows it (base32 of those digits' bytes).
constexpr std::string_view lemmy_secret = "1234567890abcdef1234567890abcdef12345678";
constexpr std::string_view otpauth_secret =
    "GEZDGNBVGY3TQOJQMFRGGZDFMYYTEMZUGU3DOOBZGBQWEY3EMVTDCMRTGQ2TMNZY";
constexpr std::string_view other_secret = "GAYDAMBQGAYDAMBQMZTGMZTGMZTGMZTGGAYDAMBQGAYDAMBQMZTGMZTGMZTGMZTG";

const std::string missing_hint =
    "Login needs a two-factor code: add totp_secret to the lemmy record of secrets.json (the secret= of the "
    "otpauth URL that Lemmy showed when two-factor login was turned on)\n";
const std::string incorrect_hint =
    "Two-factor codes of two successive steps were refused: check totp_secret in secrets.json (the secret= "
    "of "
    "the otpauth URL that Lemmy showed) and this machine's clock (the codes change every 30 s)\n";

class TwoFactor : public Lemmy019 {
 protected:
  // The stand-in's account with two-factor login; `refusals` codes refused first.
  void start_account(const std::string& version, int refusals = 0) {
    json account = {{"username", user}, {"password", password}, {"totp_secret", lemmy_secret}};
    if (refusals > 0) account["totp_refusals"] = refusals;
    start_lemmy(version, {{"account", account}}, {});
  }

  // secrets.json with `totp_secret` in the lemmy record (none for nullopt).
  void write_secrets(std::optional<std::string_view> totp_secret) {
    json secrets = json::parse(secrets_json(user, password));
    if (totp_secret) secrets["lemmy"]["totp_secret"] = *totp_secret;
    write_file(work / "secrets.json", secrets.dump(2));
  }

  void one_feed() {
    write_file(work / "config.json", config_json({feed("a.json")}));
    put("a.json", "Feed A", {{"Chapter 1", u1}});
  }

  std::vector<LoggedRequest> logins(std::string_view path = "/api/v3/user/login") const {
    return standin->api("POST", path);
  }

  void expect_stop(const std::string& out, const std::string& err) {
    ASSERT_TRUE(bot->wait_exit(60s)) << bot->out();
    EXPECT_EQ(bot->exit_code(), 101);
    EXPECT_EQ(bot->out(), out);
    EXPECT_EQ(bot->err(), err);
  }
};

// The 30 s step of a request's arrival.
long step_of(const LoggedRequest& r) { return static_cast<long>(std::floor(r.time / 30)); }

// The login body with a code of six digits, as the settings for today's instances send it.
const std::regex login_with_code(
    R"(\{"username_or_email":"feedbot","password":".*","totp_2fa_token":"[0-9]{6}",)"
    R"("stay_logged_in":true\})");

struct ApiCase {
  std::string name;
  std::string version;           // the stand-in's Lemmy version
  std::vector<std::string> env;  // the settings of that API
  std::string login;             // the login's path
};
void PrintTo(const ApiCase& row, std::ostream* os) { *os << row.name; }

class TwoFactorApi : public TwoFactor, public testing::WithParamInterface<ApiCase> {};

// With the secret the login carries the code of the step, the instance takes
// it, and the bot goes on to post: on API v3 and on v4.
TEST_P(TwoFactorApi, LoginCarriesTheCodeOfTheSecret) {
  const ApiCase& c = GetParam();
  start_account(c.version);
  write_secrets(otpauth_secret);
  one_feed();
  bot.emplace(work, *standin, c.env);
  ASSERT_TRUE(bot->wait_until([&] { return posts_json() == pretty({{"Feed A", u1}}); }, 30s)) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->err(), "");
  const auto sent = logins(c.login);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::regex_match(sent[0].body, login_with_code)) << sent[0].body;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TwoFactorApi,
    testing::Values(ApiCase{"V3OfLemmy019",
                            "0.19",
                            {"FEEDPOSTER_TOKEN_HEADER=ON", "FEEDPOSTER_COMMUNITY_LOOKUP=name"},
                            "/api/v3/user/login"},
                    ApiCase{"V4OfLemmy10", "1.0", {"FEEDPOSTER_LEMMY_API=v4"}, "/api/v4/account/auth/login"}),
    [](const auto& row) { return row.param.name; });

// The instance refuses the first code (one taken at the edge of its step):
// the bot waits for the next step and logs in with its code, once.
TEST_F(TwoFactor, RefusedCodeIsFollowedByTheNextStepsCode) {
  start_account("0.19", 1);
  write_secrets(otpauth_secret);
  one_feed();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return posts_json() == pretty({{"Feed A", u1}}); }, 45s)) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->err(), "");
  const auto sent = logins();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(step_of(sent[1]), step_of(sent[0]) + 1);
  EXPECT_NE(json::parse(sent[0].body)["totp_2fa_token"], json::parse(sent[1].body)["totp_2fa_token"]);
}

// A secret of another key: the codes of two steps are refused, and the
// lines say what to check; the secret shows nowhere.
TEST_F(TwoFactor, WrongSecretStopsAfterTheNextStepsCodeWithWhatToCheck) {
  start_account("0.19");
  write_secrets(other_secret);
  one_feed();
  run_bearer_name_bot();
  expect_stop(std::string(user) + "\nError Code: 400\n",
              "Login was refused: status 400, incorrect_totp_token\n" + incorrect_hint +
                  "JWT Token could not be acquired\n");
  const auto sent = logins();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(step_of(sent[1]), step_of(sent[0]) + 1);
  EXPECT_EQ(count(bot->err() + bot->out(), other_secret), 0u);
}

// A stop signal during the wait for the next step ends the bot at once.
TEST_F(TwoFactor, StopSignalDuringTheWaitForTheNextStepEndsTheBot) {
  start_account("0.19", 2);
  write_secrets(otpauth_secret);
  one_feed();
  // Started early in a step, so that its wait lasts long enough to be cut.
  while (std::fmod(static_cast<double>(std::time(nullptr)), 30.0) > 5) std::this_thread::sleep_for(200ms);
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return logins().size() >= 1; }, 10s)) << bot->err();
  std::this_thread::sleep_for(500ms);
  bot->send_signal(SIGTERM);
  ASSERT_TRUE(bot->wait_exit(3s)) << bot->err();
  EXPECT_EQ(bot->exit_code(), 0);
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
  EXPECT_EQ(bot->err(), "Stopped by SIGTERM\n");
  EXPECT_EQ(logins().size(), 1u);
}

// An account with two-factor login and no secret in secrets.json: one
// login, refused, and the line that says what to add.
TEST_F(TwoFactor, MissingSecretStopsWithWhatToAdd) {
  start_account("1.0");
  write_secrets(std::nullopt);
  one_feed();
  run_bearer_name_bot();
  expect_stop(std::string(user) + "\nError Code: 400\n",
              "Login was refused: status 400, missing_totp_token\n" + missing_hint +
                  "JWT Token could not be acquired\n");
  ASSERT_EQ(logins().size(), 1u);
  EXPECT_EQ(logins()[0].body.find("totp_2fa_token"), std::string::npos);
}

// A secret that is no base32 stops the bot at start, before any request,
// with the parse report of secrets.json, which does not show it.
TEST_F(TwoFactor, MalformedSecretIsALoadFailureOfSecretsJson) {
  start_account("0.19");
  write_file(
      work / "secrets.json",
      R"({"lemmy":{"username":"feedbot","password":"pw","totp_secret":"otpauth://totp/x?secret=GEZDGNBV"},)"
      R"("reddit":{"app_id":"","app_secret":"","refresh_token":"","redirect_uri":""}})");
  one_feed();
  run_bearer_name_bot();
  expect_stop(
      "",
      "ERROR: secrets.json could not be parsed:\n\nError(\"invalid value: totp_secret is not base32: "
      "character 8 is not a base32 digit (A to Z, 2 to 7); expected the secret= of the otpauth URL that "
      "Lemmy showed\", line: 1, column: 95)\n");
  EXPECT_TRUE(standin->requests().empty());
}

// An answer that echoes the secret gets it masked like the password.
TEST_F(TwoFactor, SecretEchoedByTheInstanceIsMasked) {
  start_lemmy("0.19", {{"login", {{"status", 200}, {"raw", "\"" + std::string(otpauth_secret) + "\""}}}}, {});
  write_secrets(otpauth_secret);
  one_feed();
  run_bearer_name_bot();
  expect_stop(
      std::string(user) + "\n",
      "error decoding response body for url (https://lemmy.test/api/v3/user/login): "
      "Error(\"invalid type: string \\\"REDACTED\\\", expected struct LoginResponse\", line: 1, column: "
      "66)\n");
}

}  // namespace
