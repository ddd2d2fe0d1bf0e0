/*
 * Turns the findings of a check into text, either a table in sections or one JSON document. The
 * table grows from top to bottom in a single string owned by Table: render_text writes a heading,
 * then rows with a state word and detail lines under them, and takes the string at the end. The
 * words and tones are derived here from the states in the findings. Optional members such as a
 * report or a title are dereferenced on the strength of the state beside them, so whoever fills
 * the findings must set the two together.
 */
#include "check/render.h"

#include <algorithm>

#include "driver/console.h"
#include "json/writer.h"

namespace check {

namespace {

// Picks only the colour of a state word. The word is passed beside it, so a row says the same with
// colour off.
enum class Tone { good, bad, note };

// Renders the state column and the indentation of continuation lines.
class Table {
 public:
  explicit Table(bool colour) : colour_(colour) {}

  // The blank line goes before a heading and not after a section, so the output neither starts nor
  // ends with one.
  void heading(std::string_view text) {
    if (!out_.empty()) out_ += '\n';
    out_ += text;
    out_ += '\n';
  }

  // "  WORD    first line" with further lines of `text` under the first.
  void row(std::string_view indent, std::string_view word, Tone tone, std::string_view text) {
    out_ += indent;
    std::string padded(word);
    // Six columns for the word: "ok" gets four spaces, "FAIL" gets two, and a longer word would be
    // kept whole.
    padded.resize(std::max<std::size_t>(padded.size(), 6), ' ');
    if (colour_) {
      // Green, bold red or yellow. The codes are added around the padded word and not counted in
      // its width, so columns agree with and without colour.
      out_ += tone == Tone::good ? "\x1b[32m" : tone == Tone::bad ? "\x1b[1;31m" : "\x1b[33m";
      out_ += padded;
      out_ += "\x1b[0m";
    } else {
      out_ += padded;
    }
    // Continuation lines start where the first line's text does: an indent of 2, a word of 6 and
    // one space give 9 columns.
    lines(std::string(indent.size() + padded.size() + 1, ' '), text, true);
  }

  // `text` under the state column.
  void detail(std::string_view indent, std::string_view text) {
    // The 7 is the word's six columns and the space after it. It must change together with the
    // padding in row(), or details no longer line up with the row above.
    lines(std::string(indent.size() + 7, ' '), text, false);
  }

  // Moves the text out, so it is the last call on a table.
  std::string take() { return std::move(out_); }

 private:
  // Writes `text` line by line, each closed with a line feed. Empty text still gives one line,
  // which is what ends a row that has only a word. With `first_follows_word` the first line
  // continues the row already begun and gets a space instead of the indent.
  void lines(const std::string& indent, std::string_view text, bool first_follows_word) {
    bool first = true;
    while (true) {
      const auto end = text.find('\n');
      // Without a further line feed `end` is npos, and substr then takes all that is left.
      const std::string_view line = text.substr(0, end);
      if (first && first_follows_word) {
        if (!line.empty()) out_ += ' ';
      } else if (!line.empty()) {
        out_ += indent;
      }
      out_ += line;
      out_ += '\n';
      first = false;
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  bool colour_;
  std::string out_;
};

std::string quoted(std::string_view text) { return "\"" + visible(text) + "\""; }

// A report as the table shows it: its lines kept, control characters within
// them (from a feed's or an instance's text) made visible.
std::string report_lines(std::string_view text) {
  // Line feeds are split off first and put back by hand, so visible() only gets the text between
  // them and the report keeps its lines.
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    out += visible(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}

// Only exactly 1 takes the singular: "1 feed", but "0 feeds".
std::string count_text(std::int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Gives "feed 3" or "feeds 1, 4". An empty list would leave the bare word "feeds", so the caller
// tests for that first.
std::string feed_list(const std::vector<std::int64_t>& feeds) {
  std::string out = feeds.size() == 1 ? "feed " : "feeds ";
  for (std::size_t i = 0; i < feeds.size(); ++i) out += (i ? ", " : "") + std::to_string(feeds[i]);
  return out;
}

std::string record_text(const RecordFinding& record) {
  std::string out = "record " + std::to_string(record.position) + " " + quoted(record.title);
  if (record.written_by) out += " (written by feed " + std::to_string(*record.written_by) + " this cycle)";
  return out;
}

// The post a feed would make: its title, its other members on one line, and
// the first lines of its body.
void post_lines(Table& t, const std::string& pad, const PostFinding& post) {
  t.detail(pad, "post    " + quoted(post.title));
  // The code and the id are independent: "language de (id 5)" with both, "language (id not looked
  // up)" with neither.
  std::string members =
      "language " + (post.language ? visible(*post.language) + " " : "") +
      (post.language_id ? "(id " + std::to_string(*post.language_id) + ")" : "(id not looked up)");
  if (post.nsfw) members += ", nsfw";
  if (post.thumbnail) members += ", thumbnail " + visible(*post.thumbnail);
  t.detail(pad, "        " + members);
  if (!post.body) {
    t.detail(pad, "        no body");
    return;
  }
  constexpr std::size_t shown = 5;
  std::string_view rest = *post.body;
  for (std::size_t line = 0; !rest.empty() || line == 0; ++line) {
    if (line == shown) {
      // Reached only when text is left after five lines. With eight lines joined by seven line
      // feeds, the rest holds two line feeds, and 2 + 1 gives "3 more lines".
      const auto more = static_cast<std::int64_t>(std::count(rest.begin(), rest.end(), '\n') + 1);
      t.detail(pad, "        ... (" + count_text(more, "more line", "more lines") + ")");
      break;
    }
    const auto end = rest.find('\n');
    t.detail(pad, std::string(line == 0 ? "body    " : "        ") + "| " + visible(rest.substr(0, end)));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

// The sections come in a fixed order. Service and Languages appear only when the findings hold
// them; the others always print their heading.
std::string render_text(const Findings& f, bool colour) {
  Table t(colour);
  t.heading("feedposter-check: instance " + f.instance);

  if (f.service) {
    t.heading("Service");
    t.row("  ", "ok", Tone::good,
          "run as the service runs: user " + f.service->user + ", in " + f.service->directory +
              ", settings from " + f.service->settings_file);
    for (const auto& note : f.service->notes) t.row("  ", "note", Tone::note, visible(note));
  }

  t.heading("Settings");
  for (const auto& setting : f.settings)
    t.row("  ", "", Tone::note, setting.name + "=" + visible(setting.value));
  if (f.unknown_settings)
    for (const auto& line : *f.unknown_settings) t.row("  ", "note", Tone::note, visible(line));

  t.heading("Files");
  for (const auto& file : f.files) {
    std::string text = file.file;
    // The outbox differs from the other files in two ways: its absence is fine, and posts in it
    // are worth a remark.
    const bool outbox = file.file == "outbox.json";
    if (file.state == FileState::ok && file.count)
      text += "  " + (file.file == "config.json" ? count_text(*file.count, "feed", "feeds")
                      : outbox                   ? count_text(*file.count, "post", "posts")
                                                 : count_text(*file.count, "record", "records"));
    if (outbox && file.state == FileState::ok && file.count.value_or(0) > 0)
      text += " waiting from an earlier run: the bot sends them first";
    if (file.state == FileState::missing)
      text += outbox ? "  missing: nothing waiting" : "  missing: the bot would create it empty";
    // The report starts on a new line, so row() sets it under the file's name.
    if (file.state == FileState::error) text += "\n" + report_lines(*file.report);
    // A missing outbox is the usual state: nothing waiting.
    const bool fine = file.state == FileState::ok || (outbox && file.state == FileState::missing);
    t.row("  ",
          file.state == FileState::error ? "FAIL"
          : fine                         ? "ok"
                                         : "note",
          file.state == FileState::error ? Tone::bad
          : fine                         ? Tone::good
                                         : Tone::note,
          text);
  }
  // The modes, for the owner of the working directory (the bot's user).
  const std::string bot_user =
      "the bot's user (uid " +
      (f.working_directory.owner ? std::to_string(*f.working_directory.owner) : "?") + ")";
  // A second pass over the same files, so that problems of access follow the complete list. The
  // tests are independent: one file can give both a FAIL and a note here, even when its row above
  // says "ok".
  for (const auto& file : f.files) {
    const std::string modes =
        " (owner uid " + std::to_string(file.owner.value_or(-1)) + ", mode " + file.mode.value_or("?") + ")";
    // "+=" binds more weakly than "+", so the modes are appended to the finished text before the
    // row gets it.
    if (file.access == Access::unreadable)
      t.row("  ", "FAIL", Tone::bad, file.file + ": " + bot_user + " cannot read it" += modes);
    if (file.access == Access::unwritable)
      t.row("  ", "FAIL", Tone::bad, file.file + ": " + bot_user + " cannot write it" += modes);
    if (file.exposed)
      t.row("  ", "note", Tone::note,
            file.file + ": its group or others may read it (mode " + file.mode.value_or("?") +
                "): chmod 600 " + file.file);
  }
  if (f.working_directory.access == Access::unwritable)
    t.row("  ", "FAIL", Tone::bad,
          "working directory: " + bot_user + ", its owner, cannot write in it (mode " +
              f.working_directory.mode.value_or("?") + ")");
  // Has no heading of its own and follows the rows about files.
  if (f.client_report) t.row("  ", "FAIL", Tone::bad, "HTTP client\n" + report_lines(*f.client_report));

  t.heading("Login (API " + f.login.api + ")");
  {
    std::string text = f.login.user ? visible(*f.login.user) : "(no user)";
    // The three tests compare the same member, so at most one remark is added. Any other value
    // adds none.
    if (f.login.token == "kept") text += "  with the token kept in token.json (no login sent)";
    if (f.login.token == "saved") text += "  token kept in token.json for the bot";
    if (f.login.token == "not saved")
      text += "  token not kept: token.json is written only as the bot's user (--service)";
    // Stands apart from the outcome: the note is printed before it, whether the login worked,
    // failed or was skipped.
    if (f.login.token_note) t.row("  ", "note", Tone::note, visible(*f.login.token_note));
    if (f.login.state == StepState::ok) t.row("  ", "ok", Tone::good, text);
    if (f.login.state == StepState::error)
      t.row("  ", "FAIL", Tone::bad, text + "\n" + report_lines(*f.login.report));
    if (f.login.state == StepState::skipped) t.row("  ", "skip", Tone::note, "skipped: " + *f.login.report);
  }

  t.heading("Communities (lookup: " + f.directory.lookup + ")");
  if (f.directory.state == StepState::error)
    t.row("  ", "FAIL", Tone::bad, "directory\n" + report_lines(*f.directory.report));
  if (f.directory.state == StepState::skipped)
    t.row("  ", "skip", Tone::note, "not loaded: " + *f.directory.report);
  if (f.directory.state == StepState::ok) {
    for (const auto& c : f.communities) {
      std::string text = c.community;
      // Lines up the ids. The longest default name, "qivlightnovel", has 13 characters and so
      // keeps one space before its id.
      text.resize(std::max<std::size_t>(text.size(), 14), ' ');
      text += std::to_string(*c.id);
      if (!c.feeds.empty()) text += "  (" + feed_list(c.feeds) + ")";
      // Id 0 is the failure case and needs a note to explain it. The row is a FAIL only when some
      // feed uses the community; otherwise it is just a note.
      if (*c.id == 0) text += "\n" + *c.note;
      t.row("  ",
            *c.id != 0        ? "ok"
            : c.feeds.empty() ? "note"
                              : "FAIL",
            *c.id != 0        ? Tone::good
            : c.feeds.empty() ? Tone::note
                              : Tone::bad,
            text);
    }
  }

  if (f.languages) {
    t.heading("Languages");
    if (f.languages->state == StepState::ok)
      t.row("  ", "ok", Tone::good,
            count_text(*f.languages->count, "language", "languages") + " on the instance");
    if (f.languages->state == StepState::error)
      t.row("  ", "FAIL", Tone::bad, "the instance's languages\n" + report_lines(*f.languages->report));
    if (f.languages->state == StepState::skipped)
      t.row("  ", "skip", Tone::note, "not read: " + *f.languages->report);
  }

  t.heading("Feeds");
  // Finds config.json by its position, so the findings must list it second. The size test keeps a
  // shorter list from being read past its end.
  const bool config_read = f.files.size() > 1 && f.files[1].state == FileState::ok;
  if (!config_read) t.row("  ", "skip", Tone::note, "not checked: config.json could not be used");
  if (config_read && f.feeds.empty()) t.row("  ", "note", Tone::note, "none configured");
  for (const auto& feed : f.feeds) {
    // The details use blanks of the same width, so they stay under the URL whatever the number of
    // digits: position 3 makes an indent of 5, position 12 one of 6.
    const std::string indent = "  " + std::to_string(feed.position) + "  ";
    const std::string pad(indent.size(), ' ');
    std::string head = feed.feed_url;
    if (feed.status) head += "  " + std::to_string(*feed.status);
    if (feed.charset) head += " " + *feed.charset;
    // An id that was not looked up is unset, and an unset optional does not equal 0, so only a
    // known id of 0 counts as refused.
    const bool refused = feed.state == FeedState::post && feed.community_id == 0;
    const bool bad = feed.state == FeedState::error || refused;
    t.row(indent,
          bad                              ? "FAIL"
          : feed.state == FeedState::empty ? "note"
                                           : "ok",
          bad                              ? Tone::bad
          : feed.state == FeedState::empty ? Tone::note
                                           : Tone::good,
          head);
    // A failed feed ends here, as the lines below dereference a title and a newest entry.
    if (feed.state == FeedState::error) {
      if (feed.hint) t.detail(pad, visible(*feed.hint));
      t.detail(pad, report_lines(*feed.report));
      continue;
    }
    if (feed.format) t.detail(pad, "format  " + *feed.format);
    t.detail(pad, "title   " + quoted(*feed.title));
    if (feed.state == FeedState::empty) {
      t.detail(pad, "no items: nothing to post or record");
      continue;
    }
    if (feed.state == FeedState::filtered) {
      t.detail(pad, "no entry passes the filters (" +
                        count_text(feed.passed_over.value_or(0), "entry", "entries") +
                        " passed over): nothing to post or record");
      continue;
    }
    // Feeds in error, empty or filtered have left the loop body by now; in the states that remain,
    // the newest entry and the record must be set.
    t.detail(pad, "newest  " + quoted(feed.newest->title) + "  " + visible(feed.newest->url));
    std::string community =
        feed.community + " (" +
        (feed.community_id ? "id " + std::to_string(*feed.community_id) : "id not looked up") + ")";
    if (feed.state == FeedState::posted) {
      t.detail(pad, "already posted: " + record_text(*feed.record));
    } else {
      t.detail(pad, "would post to " + community);
      t.detail(pad, (feed.record->appended ? "would add " : "would update ") + record_text(*feed.record));
      if (refused) t.detail(pad, "community id 0: the instance would refuse the post");
      if (feed.post) post_lines(t, pad, *feed.post);
    }
    if (feed.passed_over && *feed.passed_over > 0)
      t.detail(pad, count_text(*feed.passed_over, "entry", "entries") + " passed over by the filters");
    // Compares with false on purpose: an unset value is not false and prints nothing.
    if (feed.history_known == false)
      t.detail(pad, "decided against no records: posts.json could not be used");
  }

  t.heading("Result");
  // Starting and succeeding are separate verdicts. The bot may start while a feed has a problem,
  // which gives an "ok" followed by FAIL rows.
  t.row("  ", f.bot_would_start ? "ok" : "FAIL", f.bot_would_start ? Tone::good : Tone::bad,
        f.bot_would_start ? "the bot would start" : "the bot would not start");
  for (const auto& problem : f.problems) t.row("  ", "FAIL", Tone::bad, problem);
  if (f.problems.empty()) t.row("  ", "ok", Tone::good, "every feed check would succeed");
  return t.take();
}

std::string render_json(const Findings& findings) { return json::write_pretty(findings) + "\n"; }

}  // namespace check
