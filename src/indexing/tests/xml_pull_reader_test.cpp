/*
 * Tests an XML pull reader that hands out one event per next() call, over a whole string or a
 * source callback that feeds bytes into a bounded window. Helpers turn each event stream into
 * short strings: events() for tag, text and reference order, namespaces() for prefix scoping, and
 * described() for depth, parent, attributes and the failure reason. The streaming tests read each
 * input once whole and then again through pieces_of(), with many window and piece sizes, and
 * expect identical results. They also cover failures: failures stick, tokens too large for the
 * window fail as beyond the bound, and a source error surfaces as the reader's error. Other tests
 * cover deep nesting without recursion or much memory, reference resolution and the UTF-8 validity
 * scan.
 */
#include "tarnwick/indexing/xml_pull_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "peak_memory.h"

namespace tarnwick {
namespace {

// The events of `xml` in a compact form: "<a", "</a", "<a/", "t:text",
// "&amp", "c:comment", "d:cdata", "?xml", "!doctype", or "ERROR".
std::vector<std::string> events(std::string_view xml, bool trim = true) {
  XmlPullReader reader(xml, trim);
  std::vector<std::string> out;
  // The guard caps the loop at 1000 events, so a reader that never yields End cannot hang the
  // test; the list just stops and the comparison fails.
  for (int guard = 0; guard < 1000; ++guard) {
    auto event = reader.next();
    // A failed next() ends the list with a single "ERROR", whatever the reason, so these cases pin
    // only where the failure occurs.
    if (!event) {
      out.push_back("ERROR");
      return out;
    }
    switch (event->kind) {
      case XmlEventKind::StartTag: out.push_back(fmt::format("<{}", event->name)); break;
      case XmlEventKind::EndTag: out.push_back(fmt::format("</{}", event->name)); break;
      case XmlEventKind::EmptyTag: out.push_back(fmt::format("<{}/", event->name)); break;
      case XmlEventKind::Text: out.push_back(fmt::format("t:{}", event->text)); break;
      case XmlEventKind::CData: out.push_back(fmt::format("d:{}", event->text)); break;
      case XmlEventKind::Comment: out.push_back(fmt::format("c:{}", event->text)); break;
      case XmlEventKind::Declaration: out.push_back(fmt::format("?{}", event->name)); break;
      // The name is the instruction's target: "<?pi data?>" gives "?pi:pi" and the data does not
      // appear.
      case XmlEventKind::ProcessingInstruction: out.push_back(fmt::format("?pi:{}", event->name)); break;
      case XmlEventKind::DocType: out.push_back("!doctype"); break;
      // The name carries neither the ampersand nor the semicolon, so "&lt;" shows as "&lt".
      case XmlEventKind::Reference: out.push_back(fmt::format("&{}", event->name)); break;
      // End adds nothing, so a well-formed input's list ends with its last real event.
      case XmlEventKind::End: return out;
    }
  }
  return out;
}

using Events = std::vector<std::string>;

struct SequenceCase {
  const char* name;
  std::string_view xml;
  Events expected;
};

// In the failing cases, the events before the fault still come out in order, then one ERROR.
// Character references that name no character are still Reference events here; only an unparseable
// reference or an undefined entity name fails.
const SequenceCase kSequenceCases[] = {
    {"declaration and nesting", "<?xml version=\"1.0\"?>\n<a><b x='1'>hi</b><c/></a>",
     {"?xml", "<a", "<b", "t:hi", "</b", "<c/", "</a"}},
    {"text is trimmed and blank runs vanish", "<a>  x y \n <b>\t</b>\r\n</a>", {"<a", "t:x y", "<b", "</b", "</a"}},
    {"references split text", "<t>a &lt; b</t>", {"<t", "t:a", "&lt", "t:b", "</t"}},
    {"character references", "<t>&#65;&#x42;</t>", {"<t", "&#65", "&#x42", "</t"}},
    {"comment, cdata, pi", "<a><!-- c > d --><![CDATA[<raw>]]><?pi data?></a>",
     {"<a", "c: c > d ", "d:<raw>", "?pi:pi", "</a"}},
    {"doctype with subset", "<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", {"!doctype", "<a/"}},
    {"prefixed names", "<w:t xml:space=\"preserve\"> </w:t>", {"<w:t", "</w:t"}},
    {"byte order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", {"<a", "t:\xC3\xA9", "</a"}},
    {"mismatched end tag", "<a><b>x</a></b>", {"<a", "<b", "t:x", "ERROR"}},
    {"unclosed root", "<a><b></b>", {"<a", "<b", "</b", "ERROR"}},
    {"invalid UTF-8 after text", "<a>ok</a><!-- \xFF -->", {"<a", "t:ok", "</a", "ERROR"}},
    {"invalid UTF-8 in text", "<a>ok<b>caf\xE9</b></a>", {"<a", "t:ok", "<b", "ERROR"}},
    {"unknown entity", "<a>&nbsp;</a>", {"<a", "ERROR"}},
    {"reference to a number that is no character", "<a>&#xD800;&#0;</a>", {"<a", "&#xD800", "&#0", "</a"}},
    {"malformed character reference", "<a>&#x;</a>", {"<a", "ERROR"}},
    {"upper-case hexadecimal mark", "<a>&#X41;</a>", {"<a", "ERROR"}},
    {"stray ampersand", "<a>Tom & Jerry</a>", {"<a", "t:Tom", "ERROR"}},
    {"text outside the root", "<a/>tail", {"<a/", "ERROR"}},
    {"two roots", "<a/><b/>", {"<a/", "ERROR"}},
    {"empty input", "", {"ERROR"}},
    {"unterminated tag", "<a", {"ERROR"}},
    {"unterminated comment", "<a><!-- x", {"<a", "ERROR"}},
    {"unquoted attribute", "<a x=1/>", {"ERROR"}},
    {"lt inside attribute", "<a x='<'/>", {"ERROR"}},
    {"end tag with space", "<a></a >", {"<a", "</a"}},
};

TEST(XmlPullReader, EventSequences) {
  // Every case is read with trimming on; streaming the last argument names the case that differs.
  for (const SequenceCase& c : kSequenceCases) EXPECT_EQ(events(c.xml), c.expected) << c.name;
}

constexpr std::string_view kUntrimmed = "<a> x <b> </b></a>";
constexpr std::string_view kAttributes = "<a name=\"A &amp; B\" v='&#x41;'><b/></a>";
constexpr std::string_view kPrefixedAttributes = "<sheet id='plain' ns1:id=\"rId7\" r:id='rId8'/>";
// Reused by FailureSticks and by all_inputs, so it is also read in pieces.
constexpr std::string_view kMismatched = "<a></b>";

// Builds all opening tags, then all closing ones: nested(2) is "<x><x></x></x>", which gives 2 ×
// levels tag events.
std::string nested(int levels) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<x>";
  for (int i = 0; i < levels; ++i) xml += "</x>";
  return xml;
}

TEST(XmlPullReader, UntrimmedTextKeepsWhiteSpace) {
  // Without trimming, the spaces around x and the single space inside b each become a Text event.
  EXPECT_EQ(events(kUntrimmed, false), (Events{"<a", "t: x ", "<b", "t: ", "</b", "</a"}));
}

TEST(XmlPullReader, AttributesAreUnescapedAndBelongToTheLastTag) {
  XmlPullReader reader(kAttributes, true);
  // The first event is the start of a, and the attribute queries answer for that tag with
  // references resolved: "&amp;" becomes "&" and "&#x41;" becomes "A".
  ASSERT_TRUE(reader.next());
  EXPECT_EQ(reader.attribute("name"), "A & B");
  EXPECT_EQ(reader.attribute("v"), "A");
  EXPECT_EQ(reader.attribute("missing"), std::nullopt);
  // prefixed_attribute skips names without a prefix, so the plain name attribute does not match
  // it.
  EXPECT_EQ(reader.prefixed_attribute("name"), std::nullopt);
  ASSERT_TRUE(reader.next());
  // After the next event, the empty tag b, a's attributes are gone because b has none named name.
  EXPECT_EQ(reader.attribute("name"), std::nullopt);
}

TEST(XmlPullReader, PrefixedAttributeMatchesAnyPrefix) {
  XmlPullReader reader(kPrefixedAttributes, true);
  ASSERT_TRUE(reader.next());
  // The unprefixed id is ignored here, and of the two prefixed ones ns1:id, which comes first, is
  // the one returned.
  EXPECT_EQ(reader.prefixed_attribute("id"), "rId7");
  EXPECT_EQ(reader.attribute("id"), "plain");
}

// Each tag with the namespace of its name and, for start tags, of its
// parent: "<p:b u2 in u1" ("-" for none).
Events namespaces(std::string_view xml) {
  XmlPullReader reader(xml, true);
  Events out;
  // Stops quietly at a failure or End, so a failing input would show only as a shortened list.
  for (auto event = reader.next(); event && event->kind != XmlEventKind::End; event = reader.next()) {
    const bool opens = event->kind == XmlEventKind::StartTag || event->kind == XmlEventKind::EmptyTag;
    if (!opens && event->kind != XmlEventKind::EndTag) continue;
    std::string line =
        fmt::format("{}{} {}", opens ? "<" : "</", event->name, reader.namespace_of(event->name).value_or("-"));
    if (opens) line += fmt::format(" in {}", reader.parent_namespace().value_or("-"));
    out.push_back(std::move(line));
  }
  return out;
}

TEST(XmlPullReader, NamesResolveToTheNamespaceDeclaredWhereTheyStand) {
  struct Case {
    const char* name;
    std::string_view xml;
    Events expected;
  };
  // Trace of the first case: p:b rebinds p to u2 on itself, so it resolves to u2 while its parent
  // a is in d. The unprefixed c then takes the default d and reports its parent p:b's u2. After
  // </p:b>, p:d sees u1 again.
  const Case cases[] = {
      {"declarations on the element itself and its ancestors",
       "<a xmlns='d' xmlns:p='u1'><p:b xmlns:p='u2'><c/><p:c/></p:b><p:d/></a>",
       {"<a d in -", "<p:b u2 in d", "<c d in u2", "<p:c u2 in u2", "</p:b u2", "<p:d u1 in d", "</a d"}},
      {"an end tag resolves as its start tag did",
       "<p:a xmlns:p='u'><p:b xmlns:p='v'>x</p:b></p:a>",
       {"<p:a u in -", "<p:b v in u", "</p:b v", "</p:a u"}},
      {"an empty element's declarations end with it",
       "<a><p:b xmlns:p='u'/><p:c/></a>",
       {"<a - in -", "<p:b u in -", "<p:c - in -", "</a -"}},
      {"the default namespace taken away",
       "<a xmlns='d'><b xmlns=''><c/></b></a>",
       {"<a d in -", "<b - in d", "<c - in -", "</b -", "</a d"}},
      {"references in a URI and the xml prefix",
       "<p:a xmlns:p='a&amp;b&#x41;'><xml:b/><q:c/></p:a>",
       {"<p:a a&bA in -", "<xml:b http://www.w3.org/XML/1998/namespace in a&bA", "<q:c - in a&bA", "</p:a a&bA"}},
      {"xmlnsfoo declares nothing", "<a xmlnsfoo='u' xmlns:p='v'><p:b/></a>", {"<a - in -", "<p:b v in -", "</a -"}},
      {"a prefix declared twice on one element: the last holds",
       "<p:a xmlns:p='u' xmlns:p='v'><p:b xmlns:p='w'/><p:c/></p:a>",
       {"<p:a v in -", "<p:b w in v", "<p:c v in v", "</p:a v"}},
      {"bindings come back as the elements that hid them close",
       "<a xmlns:p='u'><b xmlns:p='v'><c xmlns:p='w'><p:x/></c><p:y/></b><p:z/></a>",
       {"<a - in -", "<b - in -", "<c - in -", "<p:x w in -", "</c -", "<p:y v in -", "</b -", "<p:z u in -", "</a -"}},
  };
  for (const Case& c : cases) EXPECT_EQ(namespaces(c.xml), c.expected) << c.name;
}

TEST(XmlPullReader, FailureSticks) {
  // kMismatched gives the start of a; the second call fails on </b>, and the third must fail too
  // rather than carry on.
  XmlPullReader reader(kMismatched, true);
  ASSERT_TRUE(reader.next());
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.next());
}

TEST(XmlPullReader, DeepNestingNeedsNoRecursion) {
  // 100000 levels is deep enough that parsing with one call frame per level could exhaust the
  // stack; count excludes End, and 200000 is one start and one end per level.
  const std::string xml = nested(100000);
  XmlPullReader reader(xml, true);
  size_t count = 0;
  for (;;) {
    auto event = reader.next();
    ASSERT_TRUE(event);
    if (event->kind == XmlEventKind::End) break;
    ++count;
  }
  EXPECT_EQ(count, 200000u);
}

TEST(XmlPullReader, DeepNestingCostsItsNamesAndFourBytesALevel) {
  // A hostile part nests elements as deep as its size allows; a level used
  // to cost 16 bytes (32 MiB here, with the buffers the stack grew out of).
  const std::string xml = nested(1 << 20);
  // 1 << 20 levels at four bytes each is 4 MiB of stack; the input string itself, 7 bytes a level,
  // is built before measuring and not counted.
  const int growth = testing::peak_growth_mib([&] {
    XmlPullReader reader(xml, true);
    // Events are discarded; only the memory used while reading matters.
    for (auto event = reader.next(); event && event->kind != XmlEventKind::End; event = reader.next()) {
    }
  });
  EXPECT_LT(growth, 20);
}

TEST(XmlPullReader, ResolvesReferences) {
  // resolve_reference takes the text between & and ; and returns the UTF-8 of the character.
  EXPECT_EQ(resolve_reference("amp"), "&");
  EXPECT_EQ(resolve_reference("apos"), "'");
  EXPECT_EQ(resolve_reference("#233"), "\xC3\xA9");
  EXPECT_EQ(resolve_reference("#x1F600"), "\xF0\x9F\x98\x80");
  // Leading zeros are accepted: "#0000000065" is decimal 65, "A".
  EXPECT_EQ(resolve_reference("#0000000065"), "A");
  // Numbers that name no character stand for U+FFFD.
  for (std::string_view name : {"#0", "#x0", "#xD800", "#57343", "#x110000", "#99999999999999999999"})
    EXPECT_EQ(resolve_reference(name), "\xEF\xBF\xBD") << name;
  // Malformed numbers give nullopt instead of U+FFFD, and entity names are case-sensitive, so
  // "AMP" is unknown.
  EXPECT_EQ(resolve_reference("#12a"), std::nullopt);
  EXPECT_EQ(resolve_reference("#x"), std::nullopt);
  EXPECT_EQ(resolve_reference("#-1"), std::nullopt);
  EXPECT_EQ(resolve_reference("#"), std::nullopt);
  EXPECT_EQ(resolve_reference("AMP"), std::nullopt);
}

// first_invalid_utf8 returns the offset where the first bad sequence starts, or the full size when
// all is valid: "ok\xE2\x82" is cut off after two bytes and reports 2, and "a\xE9z" reports 1.
TEST(Utf8, FirstInvalidByte) {
  struct Case {
    std::string_view text;
    size_t expected;
  };
  const Case cases[] = {
      {"", 0},        {"abc", 3},          {"a\xC3\xA9", 3},     {"a\xE9z", 1},     {"\xC0\x80", 0},
      {"\xED\xA0\x80", 0}, {"\xF4\x90\x80\x80", 0}, {"ok\xE2\x82", 2}, {"\xF0\x9F\x98\x80", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(first_invalid_utf8(c.text), c.expected) << c.text;
  // Long ASCII runs are checked a word at a time: a bad or cut sequence at
  // every offset of a word, with valid characters on either side.
  for (std::string_view bad : {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\x80"}) {
    // Moving the bad sequence from offset 0 to 19 puts it at every alignment, and the prefix is
    // all 'a', so the expected offset is `at`.
    for (size_t at = 0; at < 20; ++at) {
      const std::string text = std::string(at, 'a') + std::string(bad) + "0123456789abcdef";
      EXPECT_EQ(first_invalid_utf8(text), at) << at;
      const std::string valid = std::string(at, 'a') + "\xC3\xA9\xF0\x9F\x98\x80" + std::string(at, 'b');
      EXPECT_EQ(first_invalid_utf8(valid), valid.size()) << at;
    }
  }
}

// A source of `xml` in pieces of at most `piece` bytes that checks the
// reader never asks for more than `window` bytes held at once.
XmlSource pieces_of(std::string_view xml, size_t piece, size_t window) {
  // The source holds a view of xml, so the caller's string must outlive it; `at` is the read
  // position carried across calls.
  return [xml, piece, window, at = size_t{0}](std::string& out, size_t max) mutable -> ExtractResult<size_t> {
    EXPECT_GT(max, 0u);
    // The reader's bytes already held plus what it asks for must fit in the window, which checks
    // that the reader honours its bound.
    EXPECT_LE(out.size() + max, window);
    // For example, with piece 7, max 5 and 20 bytes left, n is 5; once xml is used up, it appends
    // nothing and returns 0.
    const size_t n = std::min({piece, max, xml.size() - at});
    out.append(xml.substr(at, n));
    at += n;
    return n;
  };
}

// The events of `reader` with what they leave the reader knowing: depth,
// parent and some attributes after tags. Consecutive text events are
// joined (a source may cut a run); a failure shows its reason.
Events described(XmlPullReader& reader) {
  Events out;
  for (;;) {
    auto event = reader.next();
    if (!event) {
      // Failures keep their reason and flag: "BOUND:" for beyond_bound, otherwise "ERROR:", so
      // streamed failures must match whole-input ones in both.
      out.push_back((event.error().beyond_bound ? "BOUND:" : "ERROR:") + event.error().reason);
      return out;
    }
    // Depth is read after the event: start tags report their own level, and end tags the level
    // they return to, as in "<a depth 1" and "</a depth 0".
    const size_t depth = reader.depth();
    switch (event->kind) {
      case XmlEventKind::StartTag:
      case XmlEventKind::EmptyTag:
        out.push_back(fmt::format("<{}{} depth {} in {} x={} name={} v={} id={} :id={} ns={} in {}", event->name,
                                  event->kind == XmlEventKind::EmptyTag ? "/" : "", depth, reader.parent(),
                                  reader.attribute("x").value_or("-"), reader.attribute("name").value_or("-"),
                                  reader.attribute("v").value_or("-"), reader.attribute("id").value_or("-"),
                                  reader.prefixed_attribute("id").value_or("-"),
                                  reader.namespace_of(event->name).value_or("-"),
                                  reader.parent_namespace().value_or("-")));
        break;
      case XmlEventKind::EndTag:
        out.push_back(
            fmt::format("</{} depth {} ns={}", event->name, depth, reader.namespace_of(event->name).value_or("-")));
        break;
      case XmlEventKind::Text:
        // Joining makes a run split by windows or pieces compare equal to the same run read whole.
        if (!out.empty() && out.back().starts_with("t:"))
          out.back() += event->text;
        else
          out.push_back(fmt::format("t:{}", event->text));
        break;
      case XmlEventKind::End: return out;
      default:
        // Other kinds print as their numeric value with name and text, enough to compare both
        // readings exactly.
        out.push_back(fmt::format("{} {} {}", static_cast<int>(event->kind), event->name, event->text));
        break;
    }
  }
}

// Paragraphs as a word processor writes them, long enough that small
// windows move many times, every token shorter than 48 bytes.
std::string paragraphs() {
  // The document starts with a byte order mark, a declaration and a document type. Each of the 12
  // rounds adds prefixed attributes, references, multibyte text, a comment, CDATA, an instruction
  // and an empty tag, plus an element that rebinds w and the default namespace.
  std::string xml = "\xEF\xBB\xBF<?xml version='1.0'?>\n<!DOCTYPE w:document>\n<w:document xmlns:w='u'>";
  for (int i = 0; i < 12; ++i)
    xml += fmt::format(
        "<w:p w:id='{0}' x=\"a&amp;b\"><w:t>caf\xC3\xA9 {0} \xF0\x9F\x98\x80&#233;\xE6\x97\xA5</w:t>"
        "<!-- note {0} --><![CDATA[x<y]]><?pi {0}?><w:br/></w:p>\n<w:r xmlns:w='v{0}' xmlns='d'><t/></w:r>",
        i);
  return xml + "</w:document>\n";
}

// The inputs of the tests above, and cuts of a longer document at places
// that leave every kind of token unfinished.
std::vector<std::string> all_inputs() {
  std::vector<std::string> inputs;
  for (const SequenceCase& c : kSequenceCases) inputs.emplace_back(c.xml);
  for (std::string_view xml : {kUntrimmed, kAttributes, kPrefixedAttributes, kMismatched}) inputs.emplace_back(xml);
  inputs.push_back(nested(1000));
  const std::string document = paragraphs();
  inputs.push_back(document);
  // Prefixes cut every 23 bytes (1, 24, 47, …) end at shifting places inside the repeating
  // paragraphs, so most token kinds end unfinished.
  for (size_t cut = 1; cut < document.size(); cut += 23) inputs.push_back(document.substr(0, cut));
  return inputs;
}

TEST(XmlPullReader, ReadingInPiecesGivesTheEventsOfTheWholeInput) {
  for (const std::string& xml : all_inputs()) {
    for (bool trim : {true, false}) {
      // The whole-string reading is the reference, failures included, for both trim settings.
      XmlPullReader whole(xml, trim);
      const Events expected = described(whole);
      // Windows of 48 to 51 bytes hold the longest token of paragraphs() with little room to
      // spare, so tokens land at many offsets relative to each refill.
      for (size_t window : {48, 49, 50, 51, 4096}) {
        for (size_t piece : {1, 2, 3, 7, 4096}) {
          XmlPullReader reader(pieces_of(xml, piece, window), trim, window);
          EXPECT_EQ(described(reader), expected) << xml << " trim " << trim << " window " << window << " piece " << piece;
        }
      }
    }
  }
}

TEST(XmlPullReader, LongTextComesWholeAcrossEventsCutBetweenCharacters) {
  // Characters of 1 to 4 bytes, so that windows of successive sizes cut
  // inside each kind.
  std::string text;
  while (text.size() < 1000) text += "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 ";
  const std::string xml = "<a>" + text + "</a>";
  for (size_t window : {16, 17, 18, 19, 20, 64}) {
    for (size_t piece : {1, 3, 7, 4096}) {
      // Without trimming, a long run may come as several Text events, each no larger than the
      // window and never ending inside a character.
      XmlPullReader reader(pieces_of(xml, piece, window), false, window);
      std::string joined;
      int runs = 0;
      for (;;) {
        auto event = reader.next();
        ASSERT_TRUE(event) << event.error().reason;
        if (event->kind == XmlEventKind::End) break;
        if (event->kind != XmlEventKind::Text) continue;
        EXPECT_LE(event->text.size(), window);
        EXPECT_EQ(first_invalid_utf8(event->text), event->text.size()) << "cut inside a character";
        joined += event->text;
        ++runs;
      }
      EXPECT_EQ(joined, text) << "window " << window << " piece " << piece;
      // More than one run shows the text really was split.
      EXPECT_GT(runs, 1);
    }
  }
  // Trimming needs the whole run: within the window it is one event, past
  // it the run fails as beyond the bound.
  XmlPullReader roomy(pieces_of(xml, 7, 2048), true, 2048);
  EXPECT_EQ(described(roomy), (Events{"<a depth 1 in  x=- name=- v=- id=- :id=- ns=- in -",
                                      "t:" + text.substr(0, text.size() - 1), "</a depth 0 ns=-"}));
  XmlPullReader tight(pieces_of(xml, 7, 512), true, 512);
  EXPECT_EQ(described(tight).back(), "BOUND:XML token beyond the size cap");
}

TEST(XmlPullReader, InvalidUtf8InALongTextRunFails) {
  // Each bad sequence sits between 300-byte runs, longer than either window, so text events have
  // already been handed out before the fault is reached.
  std::string text(300, 'x');
  for (std::string_view bad : {"\xFF", "\xC3(", "\xF0\x9F\x98", "\xED\xA0\x80"}) {
    const std::string xml = "<a>" + text + std::string(bad) + text + "</a>";
    for (size_t window : {16, 64}) {
      XmlPullReader reader(pieces_of(xml, 5, window), false, window);
      Events got = described(reader);
      EXPECT_EQ(got.back(), "ERROR:invalid UTF-8") << window;
      // The text events before the fault join into one entry, which leaves the start tag, that
      // text and the failure.
      EXPECT_EQ(got.size(), 3u) << "the text before the bad byte, then the failure";
    }
  }
}

TEST(XmlPullReader, TokenLargerThanTheWindowFailsAsBeyondTheBound) {
  // A filler of 100 bytes: the last case's largest token is the end tag "</" + 100 + ">", 103
  // bytes, one more than its start tag.
  const std::string filler(100, 'v');
  // Each with the size of its largest token, where it holds more than one.
  const std::pair<std::string, size_t> tokens[] = {
      {"<b x='" + filler + "' name=\"n\"/>", 0},
      {"<!--" + filler + "-->", 0},
      {"<![CDATA[" + filler + "]]>", 0},
      {"<?pi " + filler + "?>", 0},
      {"&#" + std::string(60, '0') + "65;", 0},
      {"<" + filler + ">x</" + filler + ">", filler.size() + 3},
  };
  for (const auto& [token, largest] : tokens) {
    // A zero means the whole token is its largest, so the window is its length.
    const size_t size = largest == 0 ? token.size() : largest;
    const std::string xml = "<r>" + token + "</r>";
    XmlPullReader whole(xml, true);
    const Events expected = described(whole);
    // A failing reference reading would make the window comparisons pass vacuously.
    ASSERT_FALSE(expected.back().starts_with("ERROR")) << token;
    for (size_t piece : {1, 7, 4096}) {
      XmlPullReader fits(pieces_of(xml, piece, size), true, size);
      EXPECT_EQ(described(fits), expected) << token;
      // One byte less than the largest token must fail as beyond the bound, not as malformed.
      XmlPullReader too_small(pieces_of(xml, piece, size - 1), true, size - 1);
      EXPECT_EQ(described(too_small).back(), "BOUND:XML token beyond the size cap") << token;
    }
  }
  // The document type comes before the root; a tag of 300 KiB makes the
  // window grow past its first size.
  for (const std::string& xml : {"<!DOCTYPE r [" + filler + "]><r/>", "<r x='" + std::string(300 << 10, 'v') + "'/>"}) {
    XmlPullReader whole(xml, true);
    const Events expected = described(whole);
    // The first token runs up to the first '>', which the filler never contains: 13 + 100 + 2 =
    // 115 bytes for the document type, and 6 + 307200 + 3 = 307209 for the tag.
    const size_t size = xml.find('>') + 1;
    XmlPullReader fits(pieces_of(xml, 4096, size), true, size);
    EXPECT_EQ(described(fits), expected);
    XmlPullReader too_small(pieces_of(xml, 4096, size - 1), true, size - 1);
    EXPECT_EQ(described(too_small).back(), "BOUND:XML token beyond the size cap");
  }
}

TEST(XmlPullReader, FailureOfTheSourceIsTheReadersFailure) {
  const std::string xml = "<a><b>text</b></a>";
  // Fails once it has given `good` bytes: at the start, mid-way, and where
  // a damaged entry is known only once its content is whole.
  for (size_t good : {size_t{0}, size_t{8}, xml.size()}) {
    int calls_after_failure = 0;
    size_t at = 0;
    // Hands out 3 bytes at a time until `good` bytes are given, then fails on every later call and
    // counts them.
    XmlSource source = [&](std::string& out, size_t max) -> ExtractResult<size_t> {
      if (at == good) {
        ++calls_after_failure;
        return std::unexpected(ExtractFailure{"damaged entry", true, false});
      }
      const size_t n = std::min({size_t{3}, max, good - at});
      out.append(xml, at, n);
      at += n;
      return n;
    };
    // A window of 8 bytes makes the reader ask the source many times over the 18-byte input.
    XmlPullReader reader(source, true, 8);
    for (;;) {
      auto event = reader.next();
      // Even with good equal to the input size, where every byte was delivered, the failure on the
      // next request must come before End.
      ASSERT_TRUE(!event || event->kind != XmlEventKind::End) << "read to the end past a failed source";
      if (event) continue;
      EXPECT_EQ(event.error().reason, "damaged entry");
      EXPECT_TRUE(event.error().of_system);
      break;
    }
    // The failure sticks with the same reason, and the count shows the source was not asked again.
    auto again = reader.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().reason, "damaged entry");
    EXPECT_EQ(calls_after_failure, 1) << "a failed source is not asked again";
  }
}

}  // namespace
}  // namespace tarnwick
