#include "feed/internal/xml_feed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "encoding/utf8.h"
#include "feed/internal/links.h"
#include "feed/plain_text.h"
#include "text/ascii.h"

namespace feed {

namespace {

using encoding::Encoding;

// The namespaces the reader knows.
namespace ns {
constexpr std::string_view atom_1_0 = "http://www.w3.org/2005/Atom";
constexpr std::string_view atom_0_3 = "http://purl.org/atom/ns#";
constexpr std::string_view rdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view rss_1_0 = "http://purl.org/rss/1.0/";
constexpr std::string_view rss_0_90 = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view dc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view content = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view xml = "http://www.w3.org/XML/1998/namespace";
bool is_media(std::string_view uri) {
  return uri == "http://search.yahoo.com/mrss/" || uri == "http://search.yahoo.com/mrss";
}
}  // namespace ns

// ---- Nodes

// Whether a handle names a node or an attribute, and whether two name the
// same node. A handle is one pointer, null when it names nothing; pugixml's
// own tests of it are calls into the library, made here for every node.
static_assert(sizeof(pugi::xml_node) == sizeof(void*) && sizeof(pugi::xml_attribute) == sizeof(void*));
template <class Handle>
bool present(Handle handle) {
  return std::bit_cast<const void*>(handle) != nullptr;
}
bool same(pugi::xml_node a, pugi::xml_node b) {
  return std::bit_cast<const void*>(a) == std::bit_cast<const void*>(b);
}

// ---- Text

bool is_text(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The next node after `node` in document order within `top`'s content,
// not entering `node`'s own content; null at the end. Calls leave(element)
// for every element whose content ends on the way.
template <class Leave>
pugi::xml_node next_outside(pugi::xml_node node, pugi::xml_node top, Leave&& leave) {
  while (!same(node, top) && !present(node.next_sibling())) {
    node = node.parent();
    if (!same(node, top)) leave(node);
  }
  return same(node, top) ? pugi::xml_node() : node.next_sibling();
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Whether `text` is `literal`, compared a byte at a time: inline, where the
// names of a feed's elements are told apart.
constexpr bool equals(std::string_view text, std::string_view literal) {
  if (text.size() != literal.size()) return false;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (text[i] != literal[i]) return false;
  }
  return true;
}

// Whether the name `name` (as pugixml keeps it, ending in a NUL) is `literal`:
// a byte at a time, as names are short and most differ at once.
constexpr bool named(const char* name, std::string_view literal) {
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (name[i] != literal[i]) return false;
  }
  return name[literal.size()] == '\0';
}

// The values of the attributes `names` of `element` (each as attribute()
// gives it), in one pass over its attributes.
template <std::size_t N>
std::array<std::string_view, N> attributes(pugi::xml_node element,
                                           const std::array<std::string_view, N>& names) {
  std::array<std::string_view, N> values{};
  std::array<bool, N> found{};
  for (pugi::xml_attribute a = element.first_attribute(); present(a); a = a.next_attribute()) {
    const char* const name = a.name();
    for (std::size_t i = 0; i < N; ++i) {
      if (!found[i] && named(name, names[i])) {
        values[i] = a.value();
        found[i] = true;
      }
    }
  }
  return values;
}

// The value of the attribute `name` of `element`; empty when it has none.
std::string_view attribute(pugi::xml_node element, std::string_view name) {
  return attributes<1>(element, {name})[0];
}

// What the reading needs to know of a document's text before its tree is
// built. Each search goes from one occurrence of a byte that is rare in feeds
// to the next ('#', 'x'), memchr's fastest way.
struct Marks {
  bool xhtml = false;     // "xhtml" anywhere: XHTML content may need the white space between elements
  bool xml_base = false;  // "xml:base" anywhere
  std::size_t xmlns = 0;  // how often "xmlns" stands anywhere
  // Every character reference ("&#") names a scalar value. pugixml writes
  // each as it is, so one that names a surrogate or no code point at all
  // gives a malformed sequence; without one, every text pugixml gives of
  // valid UTF-8 is valid UTF-8.
  bool references_valid = true;
};

bool reference_stays_valid(std::string_view text, std::size_t at) {
  std::size_t i = at + 2;
  const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  const std::size_t digits = i;
  std::uint32_t value = 0;
  for (; i < text.size() && i - digits < 8; ++i) {
    const int d = hex ? ascii::hex_value(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  return i - digits < 8 && !(value >= 0xD800 && value <= 0xDFFF) && value <= 0x10FFFF;
}

Marks find_marks(std::string_view text) {
  Marks marks;
  for (auto at = text.find('#', 1); at != std::string_view::npos; at = text.find('#', at + 1)) {
    if (text[at - 1] == '&' && !reference_stays_valid(text, at - 1)) {
      marks.references_valid = false;
      break;
    }
  }
  for (auto at = text.find('x'); at != std::string_view::npos; at = text.find('x', at + 1)) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("xmlns")) ++marks.xmlns;
    if (rest.starts_with("xhtml")) marks.xhtml = true;
    if (rest.starts_with("xml:base")) marks.xml_base = true;
  }
  return marks;
}

// The texts of a document's tree, as plain text. The document is parsed with
// pugi::parse_embed_pcdata: an element's first run of character data is its
// value, not a child. Every walk is iterative: nesting of any depth costs
// nothing more.
class Texts {
 public:
  // `valid`: every text of the tree is known to be valid UTF-8.
  explicit Texts(bool valid) : valid_(valid) {}

  // The character data of `element` and of every element inside it, in
  // document order: a view into the tree, or into a buffer valid until the
  // next call. Not checked as UTF-8.
  std::string_view raw(pugi::xml_node element) {
    pugi::xml_node node = element.first_child();
    // Most elements hold one run of text.
    if (!present(node)) return element.value();
    if (*element.value() == '\0' && !present(node.next_sibling()) && is_text(node) &&
        !present(node.first_child()))
      return node.value();
    scratch_ = element.value();
    while (present(node)) {
      if (is_text(node) || node.type() == pugi::node_element) scratch_ += node.value();
      if (present(node.first_child())) {
        node = node.first_child();
        continue;
      }
      node = next_outside(node, element, [](pugi::xml_node) {});
    }
    return scratch_;
  }

  // Text with white space collapsed.
  std::string plain(std::string_view text) const { return collapse_white_space(text, valid_); }
  std::string plain(pugi::xml_node element) { return plain(raw(element)); }

  // The text trimmed and nothing else (identifiers, dates), as valid UTF-8.
  std::string trimmed(pugi::xml_node element) {
    std::string text(ascii::trim(raw(element), ascii::ascii_whitespace));
    if (valid_ || encoding::is_valid_utf8(text)) return text;
    return encoding::decode(text, Encoding::utf_8);
  }

  // An RSS element's text: RSS puts HTML, escaped or in CDATA, into titles
  // and descriptions alike.
  std::string rss(pugi::xml_node element) {
    return present(element) ? html_to_text(raw(element), valid_) : std::string();
  }

  // An Atom text construct (https://www.rfc-editor.org/rfc/rfc4287#section-3.1):
  // type "text" (the default), "html" or "xhtml"; Atom 0.3's MIME types and
  // modes too.
  std::string atom(pugi::xml_node element) {
    if (!present(element)) return {};
    const auto [type, mode] = attributes<2>(element, {"type", "mode"});
    if (mode == "base64") return {};
    if (ascii::iequals(type, "xhtml") || ascii::iequals(type, "application/xhtml+xml") || mode == "xml")
      return xhtml(element);
    if (ascii::iequals(type, "html") || ascii::iequals(type, "text/html"))
      return html_to_text(raw(element), valid_);
    return plain(element);
  }

  // An RSS author, "mail@example.org (Name)" by the format: the name when it
  // is given that way.
  std::string rss_author(pugi::xml_node element) {
    std::string text = plain(element);
    const auto open = text.find(" (");
    if (open != std::string::npos && text.back() == ')' && open + 3 < text.size())
      return text.substr(open + 2, text.size() - open - 3);
    return text;
  }

  // An element name, shown in a report.
  std::string name(std::string_view text) const {
    std::string out(text.substr(0, 64));
    if (text.size() > 64) out += "...";
    return encoding::is_valid_utf8(out) ? out : encoding::decode(out, Encoding::utf_8);
  }

 private:
  // The text an XHTML fragment shows: its character data, a space where a
  // block element begins or ends, white space collapsed.
  [[gnu::cold]] std::string xhtml(pugi::xml_node element) {
    scratch_ = element.value();
    const auto gap_if_block = [&](pugi::xml_node e) {
      if (is_block_element(local_name(e.name()))) scratch_ += '\n';
    };
    pugi::xml_node node = element.first_child();
    while (present(node)) {
      if (is_text(node)) scratch_ += node.value();
      if (node.type() == pugi::node_element) {
        gap_if_block(node);
        scratch_ += node.value();
        if (present(node.first_child())) {
          node = node.first_child();
          continue;
        }
      }
      node = next_outside(node, element, gap_if_block);
    }
    return plain(std::string_view(scratch_));
  }

  bool valid_;
  std::string scratch_;
};

// ---- Names

struct Name {
  std::string_view ns;
  std::string_view local;
  // Whether the name is in the namespace `uri`. The names of a document
  // mostly share their namespace's declaration, and so its very view.
  bool in(std::string_view uri) const {
    return ns.size() == uri.size() && (ns.data() == uri.data() || ns.empty() || ns == uri);
  }
  bool is(std::string_view n, std::string_view l) const { return equals(local, l) && in(n); }
  // Whether the name is an element's: a text node's is empty, and so is the
  // local part of "p:", which no element the reader looks for has.
  bool of_element() const { return !local.empty(); }
};

// The namespace declarations in scope, innermost first; the default
// namespace has the empty prefix.
class Namespaces {
 public:
  // The declarations of `element` and of every element around it.
  static Namespaces at(pugi::xml_node element) {
    Namespaces scope;
    for (pugi::xml_node node = element; present(node); node = node.parent()) scope.add(node);
    return scope;
  }

  // Whether `element`, an element of this scope below the root, declares a
  // namespace.
  [[nodiscard]] bool declares(pugi::xml_node element) const {
    return !only_root_declares_ && declares_any(element);
  }

  // Known of the document: no element but the root declares a namespace.
  void only_the_root_declares() { only_root_declares_ = true; }

  // These with `element`'s declarations over them.
  [[gnu::cold]] [[nodiscard]] Namespaces inside(pugi::xml_node element) const {
    Namespaces scope;
    scope.add(element);
    scope.declared_.insert(scope.declared_.end(), declared_.begin(), declared_.end());
    scope.only_root_declares_ = only_root_declares_;
    return scope;
  }

  // The name of `element`, an element of this scope or a child of its
  // element (whose own declarations count first).
  [[nodiscard]] Name name_of(pugi::xml_node element) const {
    // Where the name's first ':' or its end stands, in one call.
    const char* const name = element.name();
    const char* const colon = strchrnul(name, ':');
    const std::string_view prefix =
        *colon == ':' ? std::string_view(name, static_cast<std::size_t>(colon - name)) : std::string_view();
    const std::string_view local = *colon == ':'
                                       ? std::string_view(colon + 1)
                                       : std::string_view(name, static_cast<std::size_t>(colon - name));
    if (prefix == "xml") return {ns::xml, local};
    if (!only_root_declares_ && present(element.first_attribute()) && declares_any(element)) {
      if (auto uri = declared_by(element, prefix)) return {*uri, local};
    }
    for (const auto& [p, uri] : declared_)
      if (p == prefix) return {uri, local};
    return {{}, local};
  }

 private:
  static bool declares_any(pugi::xml_node element) {
    for (pugi::xml_attribute a = element.first_attribute(); present(a); a = a.next_attribute()) {
      const char* const name = a.name();
      if (name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's') return true;
    }
    return false;
  }

  static std::optional<std::string_view> declared_by(pugi::xml_node element, std::string_view prefix) {
    for (pugi::xml_attribute a = element.first_attribute(); present(a); a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (prefix.empty()
              ? name == "xmlns"
              : (name.size() == prefix.size() + 6 && name.starts_with("xmlns:") && name.substr(6) == prefix))
        return std::string_view(a.value());
    }
    return std::nullopt;
  }

  void add(pugi::xml_node element) {
    for (pugi::xml_attribute a = element.first_attribute(); present(a); a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (name == "xmlns") {
        declared_.emplace_back(std::string_view(), a.value());
      } else if (name.starts_with("xmlns:")) {
        declared_.emplace_back(name.substr(6), a.value());
      }
    }
  }

  std::vector<std::pair<std::string_view, std::string_view>> declared_;
  bool only_root_declares_ = false;
};

// ---- Links

// What every link of a document resolves against.
struct LinkBase {
  const url::Url* document_url = nullptr;  // where the feed came from; null: links must be absolute
  bool xml_base = false;                   // whether the document says "xml:base" anywhere
  // The base of the last element resolved, and the xml:base attributes it
  // came from (innermost first): the entries of a feed mostly share theirs.
  mutable std::vector<const char*> last_bases;
  mutable std::optional<url::Url> last_base;
  mutable std::vector<const char*> bases;  // the xml:base attributes at the element being resolved
};

// A document being read: its links' base and its texts.
struct Context {
  LinkBase links;
  Texts texts{true};
};

// `reference` resolved against the base URL in force at `element`: the
// document's URL with every enclosing xml:base applied, outermost first.
// Kept when it is an http(s) URL.
std::optional<url::Url> resolve(pugi::xml_node element, std::string_view reference,
                                const LinkBase& link_base) {
  // An empty reference would be the base itself: no link of the entry's own.
  if (ascii::trim(reference, ascii::c_space).empty()) return std::nullopt;
  if (!link_base.xml_base) return web_url(reference, link_base.document_url);
  std::vector<const char*>& bases = link_base.bases;
  bases.clear();
  for (pugi::xml_node node = element; present(node); node = node.parent()) {
    for (pugi::xml_attribute a = node.first_attribute(); present(a); a = a.next_attribute()) {
      if (named(a.name(), "xml:base")) {
        bases.push_back(a.value());
        break;
      }
    }
  }
  if (bases.empty()) return web_url(reference, link_base.document_url);
  if (bases != link_base.last_bases) {
    std::optional<url::Url> base;
    if (link_base.document_url) base = *link_base.document_url;
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
      if (auto next = url::parse(*it, base ? &*base : nullptr)) base = std::move(next);
    }
    link_base.last_bases.swap(bases);
    link_base.last_base = std::move(base);
  }
  return web_url(reference, link_base.last_base ? &*link_base.last_base : nullptr);
}

std::optional<std::string> resolved_link(pugi::xml_node element, std::string_view reference,
                                         const LinkBase& link_base) {
  auto link = resolve(element, reference, link_base);
  if (!link) return std::nullopt;
  return std::string(link->href());
}

bool is_image_type(std::string_view type) {
  return type.size() > 6 && ascii::iequals(type.substr(0, 6), "image/");
}

// The picture among media RSS elements (https://www.rssboard.org/media-rss):
// a thumbnail, else content of an image medium or type; a media:group's too.
struct MediaImages {
  pugi::xml_node thumbnail;
  pugi::xml_node content;
  void look_at(pugi::xml_node element, std::string_view local, const Namespaces& scope) {
    if (equals(local, "thumbnail")) {
      if (!thumbnail && !attribute(element, "url").empty()) thumbnail = element;
    } else if (equals(local, "content")) {
      if (!content && !attribute(element, "url").empty() &&
          (attribute(element, "medium") == "image" || is_image_type(attribute(element, "type"))))
        content = element;
    } else if (equals(local, "group")) {
      const Namespaces inner = scope.declares(element) ? scope.inside(element) : scope;
      for (pugi::xml_node child = element.first_child(); present(child); child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const Name name = inner.name_of(child);
        if (ns::is_media(name.ns) && name.local != "group") look_at(child, name.local, inner);
      }
    }
  }
};

// The first of `candidates` (elements with a url attribute) that resolves to an http(s) URL.
std::optional<std::string> first_image(std::initializer_list<pugi::xml_node> candidates,
                                       const char* attribute_name, const LinkBase& link_base) {
  for (pugi::xml_node candidate : candidates) {
    if (!present(candidate)) continue;
    if (auto link = resolved_link(candidate, attribute(candidate, attribute_name), link_base)) return link;
  }
  return std::nullopt;
}

// ---- Entries

// Elements of one kind among an entry's children, in document order: most
// entries have a few, kept without an allocation.
class NodeList {
 public:
  void push_back(pugi::xml_node node) {
    if (size_ < first_.size()) {
      first_[size_] = node;
    } else {
      more_.push_back(node);
    }
    ++size_;
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] pugi::xml_node operator[](std::size_t i) const {
    return i < first_.size() ? first_[i] : more_[i - first_.size()];
  }

 private:
  std::array<pugi::xml_node, 8> first_;
  std::size_t size_ = 0;
  std::vector<pugi::xml_node> more_;
};

struct Channel {
  std::string title;
  std::string home_page_url;
  std::string description;
  std::string author;
};

// One RSS item (RSS 0.9x, 2.0 and 1.0: `core` is the namespace of the
// format's own elements) into `entry`: all of it, or (not `all_texts`, for
// EntryTexts::on_request) its link, title and tags; false when it has no
// web link.
bool rss_item(pugi::xml_node item, std::string_view core, const Namespaces& outer, const Channel& channel,
              Context& context, bool all_texts, FeedEntry& entry) {
  const bool declares = outer.declares(item);
  const Namespaces local_scope = declares ? outer.inside(item) : Namespaces();
  const Namespaces& scope = declares ? local_scope : outer;
  pugi::xml_node title, link, guid, description, encoded, published, dc_date, author, creator, enclosure;
  NodeList categories;
  MediaImages media;
  for (pugi::xml_node child = item.first_child(); present(child); child = child.next_sibling()) {
    const Name name = scope.name_of(child);
    if (!name.of_element()) continue;
    auto first = [&](pugi::xml_node& slot) {
      if (!present(slot)) slot = child;
    };
    if (name.in(core)) {
      if (equals(name.local, "title"))
        first(title);
      else if (equals(name.local, "link"))
        first(link);
      else if (equals(name.local, "guid"))
        first(guid);
      else if (equals(name.local, "description"))
        first(description);
      else if (equals(name.local, "pubDate"))
        first(published);
      else if (equals(name.local, "category"))
        categories.push_back(child);
      else if (equals(name.local, "author"))
        first(author);
      else if (equals(name.local, "enclosure") && !present(enclosure) &&
               is_image_type(attribute(child, "type")))
        enclosure = child;
    } else if (name.ns == ns::dc) {
      if (equals(name.local, "creator"))
        first(creator);
      else if (equals(name.local, "date"))
        first(dc_date);
      else if (equals(name.local, "subject"))
        categories.push_back(child);
    } else if (name.is(ns::content, "encoded")) {
      first(encoded);
    } else if (ns::is_media(name.ns)) {
      media.look_at(child, name.local, scope);
    }
  }

  // The link: <link>, else a <guid> that is a permalink and an http(s) URL.
  std::optional<url::Url> href;
  if (present(link)) href = resolve(link, context.texts.raw(link), context.links);
  if (!href && present(guid)) {
    const std::string_view permalink = attribute(guid, "isPermaLink");
    if (permalink.empty() || ascii::iequals(permalink, "true"))
      href = web_url(context.texts.raw(guid), nullptr);
  }
  if (!href) return false;

  entry.url = std::move(*href).take_href();
  entry.title = context.texts.rss(title);
  EntryDetails& details = entry.details;
  if (categories.size() != 0) details.tags.reserve(categories.size());
  for (std::size_t i = 0; i < categories.size(); ++i) {
    std::string tag = context.texts.plain(categories[i]);
    if (!tag.empty()) details.tags.push_back(std::move(tag));
  }
  // The rest when asked for, but at once for an entry whose title comes from it.
  if (!all_texts && !entry.title.empty()) return true;
  entry.id = present(guid) ? context.texts.trimmed(guid) : std::string();
  if (entry.id.empty()) entry.id = entry.url;
  entry.date_published = context.texts.trimmed(present(published) ? published : dc_date);
  entry.summary = context.texts.rss(description);
  details.content = entry.summary.empty() ? context.texts.rss(encoded) : entry.summary;
  if (present(author)) details.author = context.texts.rss_author(author);
  if (details.author.empty() && present(creator)) details.author = context.texts.plain(creator);
  if (details.author.empty()) details.author = channel.author;
  details.image = first_image({enclosure, media.thumbnail, media.content}, "url", context.links);
  entry.image = details.image;
  // No title: its text cut at a word, else its link.
  if (entry.title.empty()) entry.title = fallback_title(details.content, entry.url);
  return true;
}

}  // namespace

// An RSS or Atom document's tree and what its entries are read with, kept by
// an EntryTexts::on_request reading for the texts it left (PendingTexts).
struct XmlReading {
  pugi::xml_document document;
  std::optional<url::Url> document_url;
  Context context;
  bool atom = false;
  std::string_view core;                // the namespace of the format's own elements
  Namespaces scope;                     // the declarations in force at the entries
  Channel channel;                      // RSS: the channel, whose author an item without one takes
  std::string feed_author;              // Atom: the feed's author
  std::vector<pugi::xml_node> entries;  // the element of each entry read, in order
};

namespace {

// ---- Formats

ReadFeed rss(pugi::xml_node root, pugi::xml_node channel, std::string_view core, std::string format,
             const Namespaces& root_scope, bool items_in_channel, Context& context, XmlReading* pending) {
  const bool declares = root_scope.declares(channel);
  const Namespaces channel_scope = declares ? root_scope.inside(channel) : Namespaces();
  const Namespaces& scope = declares ? channel_scope : root_scope;
  Channel about;
  pugi::xml_node title, link, description, creator, author, editor;
  for (pugi::xml_node child = channel.first_child(); present(child); child = child.next_sibling()) {
    const Name name = scope.name_of(child);
    if (!name.of_element()) continue;
    auto first = [&](pugi::xml_node& slot) {
      if (!present(slot)) slot = child;
    };
    if (name.in(core)) {
      if (equals(name.local, "title"))
        first(title);
      else if (equals(name.local, "link"))
        first(link);
      else if (equals(name.local, "description"))
        first(description);
      else if (equals(name.local, "author"))
        first(author);
      else if (equals(name.local, "managingEditor"))
        first(editor);
    } else if (name.is(ns::dc, "creator")) {
      first(creator);
    }
  }
  about.title = context.texts.rss(title);
  if (link) about.home_page_url = resolved_link(link, context.texts.raw(link), context.links).value_or("");
  about.description = context.texts.rss(description);
  if (creator) about.author = context.texts.plain(creator);
  if (about.author.empty() && author) about.author = context.texts.rss_author(author);
  if (about.author.empty() && editor) about.author = context.texts.rss_author(editor);

  ReadFeed read;
  read.format = std::move(format);
  FeedData& feed = read.feed;
  feed.version = read.format;
  feed.title = about.title;
  feed.home_page_url = about.home_page_url;
  feed.description = about.description;
  feed.author.name = about.author;
  // RSS 0.9x and 2.0 list the items in the channel, RSS 1.0 beside it.
  const pugi::xml_node list = items_in_channel ? channel : root;
  const Namespaces& list_scope = items_in_channel ? scope : root_scope;
  std::size_t elements = 0;
  for (pugi::xml_node child = list.first_child(); present(child); child = child.next_sibling()) ++elements;
  feed.items.reserve(elements);
  for (pugi::xml_node child = list.first_child(); present(child); child = child.next_sibling()) {
    if (!list_scope.name_of(child).is(core, "item")) continue;  // a text's name is empty
    if (!rss_item(child, core, list_scope, about, context, pending == nullptr, feed.items.emplace_back())) {
      feed.items.pop_back();
    } else if (pending != nullptr) {
      pending->entries.push_back(child);
    }
  }
  if (pending != nullptr) {
    pending->core = core;
    pending->scope = list_scope;
    pending->channel = std::move(about);
  }
  return read;
}

// The web link among an Atom element's <link>s: rel "alternate" or none,
// the first of type text/html, else the first. Also the first enclosure of
// an image type.
struct AtomLinks {
  std::optional<url::Url> alternate;
  pugi::xml_node image;
  bool html = false;
  void look_at(pugi::xml_node link, const LinkBase& link_base) {
    const auto [rel_value, type, href] = attributes<3>(link, {"rel", "type", "href"});
    const std::string_view rel = ascii::trim(rel_value, ascii::ascii_whitespace);
    if (rel.empty() || rel == "alternate" || rel == "http://www.iana.org/assignments/relation/alternate") {
      if (html) return;
      const bool is_html = ascii::iequals(type, "text/html");
      if (alternate && !is_html) return;
      if (auto resolved = resolve(link, href, link_base)) {
        alternate = std::move(resolved);
        html = is_html;
      }
    } else if (rel == "enclosure" && !image && is_image_type(type)) {
      image = link;
    }
  }
};

std::string atom_author(pugi::xml_node author, std::string_view core, const Namespaces& scope, Texts& texts) {
  const Namespaces inner = scope.declares(author) ? scope.inside(author) : scope;
  for (pugi::xml_node child = author.first_child(); present(child); child = child.next_sibling()) {
    if (child.type() == pugi::node_element && inner.name_of(child).is(core, "name"))
      return texts.plain(child);
  }
  return {};
}

// One Atom entry into `entry`: all of it, or (not `all_texts`, for
// EntryTexts::on_request) its link, title and tags; false when it has no web
// link.
bool atom_entry(pugi::xml_node element, std::string_view core, const Namespaces& outer,
                const std::string& feed_author, Context& context, bool all_texts, FeedEntry& entry) {
  const bool declares = outer.declares(element);
  const Namespaces local_scope = declares ? outer.inside(element) : Namespaces();
  const Namespaces& scope = declares ? local_scope : outer;
  pugi::xml_node title, id, published, updated, summary, content, author;
  NodeList categories;
  AtomLinks links;
  MediaImages media;
  for (pugi::xml_node child = element.first_child(); present(child); child = child.next_sibling()) {
    const Name name = scope.name_of(child);
    if (!name.of_element()) continue;
    auto first = [&](pugi::xml_node& slot) {
      if (!present(slot)) slot = child;
    };
    if (name.in(core)) {
      if (equals(name.local, "title"))
        first(title);
      else if (equals(name.local, "link"))
        links.look_at(child, context.links);
      else if (equals(name.local, "id"))
        first(id);
      else if (equals(name.local, "published") || equals(name.local, "issued"))
        first(published);
      else if (equals(name.local, "updated") || equals(name.local, "modified"))
        first(updated);
      else if (equals(name.local, "summary"))
        first(summary);
      else if (equals(name.local, "content"))
        first(content);
      else if (equals(name.local, "category"))
        categories.push_back(child);
      else if (equals(name.local, "author"))
        first(author);
    } else if (ns::is_media(name.ns)) {
      media.look_at(child, name.local, scope);
    }
  }
  if (!links.alternate) return false;

  entry.url = std::move(*links.alternate).take_href();
  entry.title = context.texts.atom(title);
  EntryDetails& details = entry.details;
  if (categories.size() != 0) details.tags.reserve(categories.size());
  for (std::size_t i = 0; i < categories.size(); ++i) {
    const pugi::xml_node category = categories[i];
    const auto [term, label] = attributes<2>(category, {"term", "label"});
    std::string tag = context.texts.plain(term);
    if (tag.empty()) tag = context.texts.plain(label);
    if (!tag.empty()) details.tags.push_back(std::move(tag));
  }
  // The rest when asked for, but at once for an entry whose title comes from it.
  if (!all_texts && !entry.title.empty()) return true;
  entry.id = present(id) ? context.texts.trimmed(id) : std::string();
  if (entry.id.empty()) entry.id = entry.url;
  entry.date_published = context.texts.trimmed(present(published) ? published : updated);
  entry.summary = context.texts.atom(summary);
  details.content = entry.summary.empty() ? context.texts.atom(content) : entry.summary;
  if (present(author)) details.author = atom_author(author, core, scope, context.texts);
  if (details.author.empty()) details.author = feed_author;
  details.image = first_image({links.image}, "href", context.links);
  if (!details.image) details.image = first_image({media.thumbnail, media.content}, "url", context.links);
  entry.image = details.image;
  // No title: its text cut at a word, else its link.
  if (entry.title.empty()) entry.title = fallback_title(details.content, entry.url);
  return true;
}

ReadFeed atom(pugi::xml_node root, std::string_view core, std::string format, const Namespaces& scope,
              Context& context, XmlReading* pending) {
  pugi::xml_node title, subtitle, author;
  AtomLinks links;
  std::vector<pugi::xml_node> entries;
  for (pugi::xml_node child = root.first_child(); present(child); child = child.next_sibling()) {
    const Name name = scope.name_of(child);
    if (!name.of_element() || !name.in(core)) continue;
    if (equals(name.local, "entry"))
      entries.push_back(child);
    else if (equals(name.local, "title") && !title)
      title = child;
    else if ((equals(name.local, "subtitle") || equals(name.local, "tagline")) && !subtitle)
      subtitle = child;
    else if (equals(name.local, "author") && !author)
      author = child;
    else if (equals(name.local, "link"))
      links.look_at(child, context.links);
  }
  ReadFeed read;
  read.format = std::move(format);
  FeedData& feed = read.feed;
  feed.version = read.format;
  feed.title = context.texts.atom(title);
  if (links.alternate) feed.home_page_url = links.alternate->href();
  feed.description = context.texts.atom(subtitle);
  if (author) feed.author.name = atom_author(author, core, scope, context.texts);
  feed.items.reserve(entries.size());
  for (pugi::xml_node element : entries) {
    if (!atom_entry(element, core, scope, feed.author.name, context, pending == nullptr,
                    feed.items.emplace_back())) {
      feed.items.pop_back();
    } else if (pending != nullptr) {
      pending->entries.push_back(element);
    }
  }
  if (pending != nullptr) {
    pending->atom = true;
    pending->core = core;
    pending->scope = scope;
    pending->feed_author = feed.author.name;
  }
  return read;
}

// "RSS " and the version attribute of <rss> when it is a version number.
std::string rss_format(std::string_view version) {
  version = ascii::trim(version, ascii::ascii_whitespace);
  const bool number =
      !version.empty() && version.size() <= 8 &&
      std::all_of(version.begin(), version.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
  return number ? "RSS " + std::string(version) : std::string("RSS");
}

// ---- Problems

std::string_view describe(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_unrecognized_tag:
      return "XML: unrecognized markup";
    case pugi::status_bad_pi:
      return "XML: malformed declaration or processing instruction";
    case pugi::status_bad_comment:
      return "XML: malformed comment";
    case pugi::status_bad_cdata:
      return "XML: malformed CDATA section";
    case pugi::status_bad_doctype:
      return "XML: malformed document type declaration";
    case pugi::status_bad_pcdata:
      return "XML: malformed character data";
    case pugi::status_bad_start_element:
      return "XML: malformed start tag";
    case pugi::status_bad_attribute:
      return "XML: malformed attribute";
    case pugi::status_bad_end_element:
      return "XML: malformed end tag";
    case pugi::status_end_element_mismatch:
      return "XML: an end tag that does not match its start tag, or an element not closed";
    case pugi::status_no_document_element:
      return "XML: no root element";
    case pugi::status_out_of_memory:
      return "XML: out of memory";
    default:
      return "XML: unreadable";
  }
}

// The report of a failure at `offset` of `text`, placed as the JSON reader
// places its own: the line from 1, the bytes of that line before it.
json::Error error_at(std::string_view text, std::size_t offset, std::string_view description) {
  offset = std::min(offset, text.size());
  json::Error error;
  error.description = description;
  const std::string_view before(text.data(), offset);
  error.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const auto line_start = before.rfind('\n');
  error.column = line_start == std::string_view::npos ? offset : offset - line_start - 1;
  return error;
}

FeedProblem not_a_feed(std::string what) {
  FeedProblem problem;
  problem.kind = FeedProblem::Kind::not_a_feed;
  problem.what = std::move(what);
  return problem;
}

}  // namespace

std::optional<ReadFeed> read_xml_feed(std::string_view text, std::string_view base_url, FeedProblem& problem,
                                      EntryTexts texts) {
  // The tree takes about 64 bytes a node: a document of more markup than
  // that is refused before it is built.
  if (text.size() > max_xml_markup) {
    std::size_t count = 0;
    for (const char* p = text.data();
         (p = static_cast<const char*>(
              std::memchr(p, '<', static_cast<std::size_t>(text.data() + text.size() - p)))) != nullptr;
         ++p) {
      if (++count > max_xml_markup) {
        problem.kind = FeedProblem::Kind::unreadable;
        problem.error = error_at(text, static_cast<std::size_t>(p - text.data()),
                                 "XML: more than " + std::to_string(max_xml_markup) + " elements");
        return std::nullopt;
      }
    }
  }
  // No document type declaration is processed (pugi::parse_doctype is not
  // set): pugixml skips it, expands no entity it declares and reads nothing
  // it names. An element's first character data is its value (a node less
  // per element: the parse takes a third of the time). Line ends stay as
  // they are: every text is collapsed or trimmed. White space between
  // elements is kept only where XHTML content may need it between words.
  // Comments and processing instructions are not kept either: the tree holds
  // elements and texts only, so a node with a name is an element
  // (Name::of_element).
  const Marks marks = find_marks(text);
  unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_embed_pcdata;
  if (marks.xhtml) options |= pugi::parse_ws_pcdata;
  // The tree, and what the entries are read with: kept after the reading
  // when it leaves texts for later.
  auto reading = std::make_shared<XmlReading>();
  pugi::xml_document& document = reading->document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    problem.kind = FeedProblem::Kind::unreadable;
    problem.error = error_at(text, static_cast<std::size_t>(parsed.offset), describe(parsed.status));
    return std::nullopt;
  }
  const pugi::xml_node root = document.document_element();
  Namespaces scope = Namespaces::at(root);
  // Every "xmlns" of the text in the names of the root's attributes: no
  // other element declares a namespace, and none needs a look for one.
  std::size_t root_xmlns = 0;
  for (pugi::xml_attribute a = root.first_attribute(); present(a); a = a.next_attribute()) {
    const std::string_view attribute_name = a.name();
    for (auto at = attribute_name.find("xmlns"); at != std::string_view::npos;
         at = attribute_name.find("xmlns", at + 1))
      ++root_xmlns;
  }
  if (root_xmlns == marks.xmlns) scope.only_the_root_declares();
  const Name name = scope.name_of(root);
  reading->document_url = url::parse(base_url);
  Context& base = reading->context;
  base.links.document_url = reading->document_url ? &*reading->document_url : nullptr;
  base.links.xml_base = marks.xml_base;
  base.texts = Texts(marks.references_valid);
  XmlReading* const pending = texts == EntryTexts::on_request ? reading.get() : nullptr;
  // The reading, with what it left when it left anything.
  const auto read = [&](ReadFeed feed) {
    if (pending != nullptr) feed.pending = PendingTexts(std::move(reading));
    return std::optional<ReadFeed>(std::move(feed));
  };

  if (equals(name.local, "rss")) {
    for (pugi::xml_node child = root.first_child(); present(child); child = child.next_sibling()) {
      if (child.type() == pugi::node_element && scope.name_of(child).is(name.ns, "channel"))
        return read(
            rss(root, child, name.ns, rss_format(attribute(root, "version")), scope, true, base, pending));
    }
    problem = not_a_feed("an RSS document without a channel");
    return std::nullopt;
  }
  if (name.is(ns::rdf, "RDF")) {
    for (pugi::xml_node child = root.first_child(); present(child); child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const Name child_name = scope.name_of(child);
      if (child_name.local != "channel") continue;
      if (child_name.ns == ns::rss_1_0)
        return read(rss(root, child, ns::rss_1_0, "RSS 1.0", scope, false, base, pending));
      if (child_name.ns == ns::rss_0_90)
        return read(rss(root, child, ns::rss_0_90, "RSS 0.90", scope, false, base, pending));
    }
    problem = not_a_feed("an RDF document that is not an RSS feed");
    return std::nullopt;
  }
  if (equals(name.local, "feed")) {
    if (name.ns == ns::atom_1_0 || name.ns.empty())
      return read(atom(root, name.ns, "Atom 1.0", scope, base, pending));
    if (name.ns == ns::atom_0_3) return read(atom(root, name.ns, "Atom 0.3", scope, base, pending));
  }
  if (ascii::iequals(name.local, "html")) {
    problem = not_a_feed("an HTML document");
    return std::nullopt;
  }
  problem = not_a_feed("an XML document whose root element is <" + base.texts.name(root.name()) + ">");
  return std::nullopt;
}

}  // namespace feed

void PendingTexts::complete(std::size_t index, FeedEntry& entry) {
  if (reading_ == nullptr || index >= reading_->entries.size()) return;
  feed::XmlReading& reading = *reading_;
  FeedEntry whole;
  const bool read = reading.atom ? feed::atom_entry(reading.entries[index], reading.core, reading.scope,
                                                    reading.feed_author, reading.context, true, whole)
                                 : feed::rss_item(reading.entries[index], reading.core, reading.scope,
                                                  reading.channel, reading.context, true, whole);
  if (read) entry = std::move(whole);
}
