// The journal primitives: notification datagrams on real sockets, the
// JOURNAL_STREAM match against real files, and the priority prefix.
#include "driver/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "files.h"

namespace {

using test_support::TempDir;

// The returned getter owns the map, so it stays usable after the caller's arguments are gone. A
// name missing from the map gives nullopt and a name mapped to "" gives an empty string, which
// lets the tests tell an unset variable from an empty one.
http::EnvGetter fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// A bound datagram socket standing in for the service manager's.
class Listener {
 public:
  // `name` is a path, or starts with a NUL for the abstract namespace.
  explicit Listener(const std::string& name) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy has no length check, so the name must fit sun_path. A NUL at its start is copied
    // like any other byte, since the size comes from the string and not from a terminator.
    std::memcpy(addr.sun_path, name.data(), name.size());
    // The length covers just the bytes of the name. In the abstract namespace every byte within
    // the length belongs to the name, so passing the size of the whole struct would bind a
    // different name, padded with NULs.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    // A constructor cannot report failure through ASSERT, so the result is kept for the test to
    // check with bound().
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), length) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool bound() const { return bound_; }

  // Every datagram waiting; a send on a local datagram socket has arrived when it returns.
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    char buffer[4096];
    // Each recv takes one datagram, so message boundaries survive as separate strings.
    // MSG_DONTWAIT makes an empty queue return -1 and end the loop instead of blocking, and an
    // empty datagram, length 0, still counts as a message.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;)
      out.emplace_back(buffer, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
  bool bound_ = false;
};

TEST(Notifier, SendsOneDatagramPerMessageToAPathAndAnAbstractName) {
  TempDir tmp;
  const std::string path = (tmp.path() / "notify").string();
  // Abstract names live outside the temporary directory, so the process id keeps test runs going
  // on at the same time apart.
  const std::string abstract = "feedposter-journal-test-" + std::to_string(::getpid());
  // Each pair is the name to bind and the NOTIFY_SOCKET value for it. A path is the same in both,
  // while the leading NUL of an abstract name is written as "@" in the variable. The NUL needs the
  // count constructor, because a "\0" literal would convert to an empty string.
  for (const auto& [socket_name, variable] :
       {std::pair{path, path}, std::pair{std::string(1, '\0') + abstract, "@" + abstract}}) {
    SCOPED_TRACE(variable);
    Listener listener(socket_name);
    ASSERT_TRUE(listener.bound()) << std::strerror(errno);
    const journal::Notifier notifier(fake_env({{"NOTIFY_SOCKET", variable}}));
    EXPECT_TRUE(notifier.active());
    notifier.ready();
    notifier.status("cycle 3: 2 posts\nnext at 12:00");
    // The line feed inside the status arrives as a space: in a notification a line feed separates
    // assignments, so the second half would otherwise be read as one of its own.
    EXPECT_EQ(listener.received(),
              (std::vector<std::string>{"READY=1", "STATUS=cycle 3: 2 posts next at 12:00"}));
  }
}

// Unset or unusable: nothing sent, nothing thrown; a socket nobody listens on
// is no error either.
TEST(Notifier, WithoutAUsableSocketSendsNothingAndGoesOn) {
  TempDir tmp;
  // In turn: unset, empty, an abstract marker with no name, a path that is not absolute, and a
  // path of 201 characters, more than sun_path holds.
  for (const auto& env : {fake_env({}), fake_env({{"NOTIFY_SOCKET", ""}}), fake_env({{"NOTIFY_SOCKET", "@"}}),
                          fake_env({{"NOTIFY_SOCKET", "relative/notify"}}),
                          fake_env({{"NOTIFY_SOCKET", "/" + std::string(200, 'x')}})}) {
    const journal::Notifier notifier(env);
    EXPECT_FALSE(notifier.active());
    notifier.ready();
  }
  // The address is well formed but nothing is bound there, so active() is true: it depends on the
  // variable's value, not on a listener. The failed sends must pass quietly.
  const journal::Notifier nobody(fake_env({{"NOTIFY_SOCKET", (tmp.path() / "gone").string()}}));
  EXPECT_TRUE(nobody.active());
  nobody.ready();
  nobody.status("still running");
}

TEST(JournalStream, MatchesOnlyTheDeviceAndInodeOfTheDescriptor) {
  TempDir tmp;
  test_support::write_file(tmp.path() / "a", "a");
  test_support::write_file(tmp.path() / "b", "b");
  const int a = ::open((tmp.path() / "a").c_str(), O_RDONLY | O_CLOEXEC);
  const int b = ::open((tmp.path() / "b").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(a, &st), 0);
  // The variable's form is device, colon, inode, both in decimal, built here from the status of a
  // alone.
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);

  EXPECT_TRUE(journal::is_journal_stream(a, fake_env({{"JOURNAL_STREAM", dev + ":" + ino}})));
  EXPECT_FALSE(journal::is_journal_stream(b, fake_env({{"JOURNAL_STREAM", dev + ":" + ino}})));
  EXPECT_FALSE(journal::is_journal_stream(a, fake_env({})));
  // Near misses of the matching value: either number off by one, something added after or before
  // it, a half or the colon left out, and text that is no number. The whole value has to match,
  // not just a leading part.
  for (const std::string& value :
       {dev + ":" + std::to_string(st.st_ino + 1), std::to_string(st.st_dev + 1) + ":" + ino,
        dev + ":" + ino + ":1", dev + ":" + ino + " ", "+" + dev + ":" + ino, dev + ":", ":" + ino, dev + ino,
        std::string("x:y")}) {
    EXPECT_FALSE(journal::is_journal_stream(a, fake_env({{"JOURNAL_STREAM", value}}))) << value;
  }
  // A closed descriptor matches nothing.
  ::close(b);
  EXPECT_FALSE(journal::is_journal_stream(b, fake_env({{"JOURNAL_STREAM", dev + ":" + ino}})));
  ::close(a);
}

TEST(WithPriority, PrefixesEveryLine) {
  // A prefix goes before each line, including empty ones in the middle, but not after a final line
  // feed, where no further line starts. Empty text therefore stays empty.
  const struct {
    std::string_view text, expected;
  } cases[] = {
      {"", ""},
      {"one", "<3>one"},
      {"one\n", "<3>one\n"},
      {"ERROR: feed could not be parsed:\n\nError(\"x\")\n",
       "<3>ERROR: feed could not be parsed:\n<3>\n<3>Error(\"x\")\n"},
      {"a\nb", "<3>a\n<3>b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(journal::with_priority(journal::priority_err, c.text), c.expected) << c.text;
  EXPECT_EQ(journal::with_priority(journal::priority_warning, "wait\n"), "<4>wait\n");
}

}  // namespace
