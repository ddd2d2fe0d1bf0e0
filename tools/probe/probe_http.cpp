// get URL / post URL: one request through a client built as the program builds
// its own; the status line and the body as text on standard output, or the
// failure on standard error (status 101).
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "driver/console.h"
#include "http/client.h"
#include "http/client_options.h"
#include "http/environment.h"
#include "probe.h"

namespace {

int run(http::Request request) {
  auto client =
      http::build_client(http::ClientOptions{.secret_query_names = {"auth"}}, http::process_environment());
  if (!client) fatal("build client: " + client.error());
  auto response = (*client)->send(std::move(request));
  if (!response) fatal(response.error().message());
  auto body = response->text();
  if (!body) fatal(body.error().message());
  std::printf("HTTP %d\n", response->status());
  std::fwrite(body->data(), 1, body->size(), stdout);
  std::fflush(stdout);
  return 0;
}

int usage(const char* command) {
  std::fprintf(stderr, "usage: feedposter-probe %s URL\n", command);
  return 2;
}

}  // namespace

int probe_get(ProbeArgs args) {
  if (args.size() != 1) return usage("get");
  return run(http::Request::get(args[0]));
}

int probe_post(ProbeArgs args) {
  if (args.size() != 1) return usage("post");
  std::string body(std::istreambuf_iterator<char>(std::cin), {});
  return run(std::move(http::Request::post(args[0]).json_body(std::move(body))));
}
