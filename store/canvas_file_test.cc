/*
 * Checks both directions of the JSON Canvas conversion: serializeCanvasFile turns a session, its
 * atoms and its links into text, and readCanvasFile turns such text back into a session file plus
 * notes on what it dropped or could not keep. Exported text is judged twice, by canvasViolations,
 * which knows only the format's rules, and by exact comparisons on sample(). The round-trip tests
 * feed the writer's output to the reader, sometimes after editing the JSON as another program
 * might. The import tests use hand-written documents. Because nodes and atoms keep the same order
 * both ways, the tests pair them by index, while ids are new after each import.
 */
#include "store/canvas_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "model/syntactic_parser.h"

namespace store {
namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// --- An independent reader of the JSON Canvas 1.0 rules ----------------------------------
// Written from the format's own text, not from our writer: a document is an object with
// optional `nodes` and `edges` lists; a node has a unique string `id`, a `type` of text,
// file, link or group, integer `x`, `y`, `width`, `height` and an optional colour; a text
// node has a string `text`, a file node a string `file` (and an optional `subpath` starting
// with "#"), a link node a string `url`, a group an optional string `label`, `background`
// and a `backgroundStyle` of cover, ratio or repeat. An edge has a string `id`, `fromNode`
// and `toNode` naming nodes, optional `fromSide`/`toSide` (top, right, bottom, left),
// `fromEnd`/`toEnd` (none, arrow), a colour and a string `label`. A colour is "#" and six hex
// digits, or a preset "1" to "6".
std::vector<std::string> canvasViolations(const std::string& text) {
  // Faults pile up so that one failing export shows all of them together. Only a document or list
  // of the wrong shape returns at once, with that single message in place of whatever was gathered
  // before it.
  std::vector<std::string> faults;
  // With exceptions switched off, bad text gives a discarded value instead of a throw, so it is
  // reported as a fault like the others.
  const Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {"not a JSON object"};
  auto isColor = [](const Json& value) {
    if (!value.is_string()) return false;
    const std::string c = value.get<std::string>();
    // One character can only be a preset, so the answer is final here: "6" passes, "7" and "#"
    // fail.
    if (c.size() == 1) return c[0] >= '1' && c[0] <= '6';
    // The size is tested before c[0] is read, so an empty string is simply no colour. The short
    // form "#ABC" has four characters and fails too.
    return c.size() == 7 && c[0] == '#' &&
           std::all_of(c.begin() + 1, c.end(), [](char d) { return std::isxdigit(d) != 0; });
  };
  // An absent key is fine, but a key that is present must hold one of the allowed strings; a JSON
  // null counts as present and is a fault.
  auto optionalIn = [&](const Json& object, const char* key, std::set<std::string> allowed,
                        const std::string& where) {
    // Indexing a const Json object with a missing key is undefined, so contains() has to come
    // first here and in the checks below.
    if (!object.contains(key)) return;
    // get<std::string>() throws on any other JSON type, so the type test must stay on the left of
    // the ||.
    if (!object[key].is_string() || !allowed.contains(object[key].get<std::string>())) {
      faults.push_back(where + ": bad " + key);
    }
  };
  auto optionalString = [&](const Json& object, const char* key, const std::string& where) {
    if (object.contains(key) && !object[key].is_string()) faults.push_back(where + ": " + key);
  };
  // Filled by the node loop and read by the edge loop, so nodes have to be checked first. If the
  // document has no nodes, every edge end is a fault.
  std::set<std::string> nodeIds;
  if (doc.contains("nodes")) {
    if (!doc["nodes"].is_array()) return {"nodes is not an array"};
    for (const Json& node : doc["nodes"]) {
      if (!node.is_object() || !node.contains("id") || !node["id"].is_string()) {
        faults.push_back("node without a string id");
        // The later messages need the id, so the rest of this node is skipped. Its id is also
        // missing from nodeIds.
        continue;
      }
      const std::string where = "node " + node["id"].get<std::string>();
      // insert() reports false in second when the id is already there, which finds a duplicate in
      // the same step that records the id.
      if (!nodeIds.insert(node["id"].get<std::string>()).second)
        faults.push_back(where + ": id twice");
      for (const char* key : {"x", "y", "width", "height"}) {
        // The test looks at how the number is written: 60 is an integer, while 60.0 is parsed as a
        // floating-point value and fails. The writer must therefore emit real integers, not whole
        // doubles.
        if (!node.contains(key) || !node[key].is_number_integer()) {
          faults.push_back(where + ": " + key + " not an integer");
        }
      }
      if (node.contains("color") && !isColor(node["color"])) faults.push_back(where + ": colour");
      // A missing type becomes an empty string, which matches no branch below and ends as a type
      // fault.
      const std::string type = node.value("type", "");
      auto required = [&](const char* key) {
        if (!node.contains(key) || !node[key].is_string()) faults.push_back(where + ": " + key);
      };
      if (type == "text") {
        required("text");
      } else if (type == "file") {
        required("file");
        // A file node may leave subpath out; when it is there, "#Goals" passes and "Goals" does
        // not.
        if (node.contains("subpath") && (!node["subpath"].is_string() ||
                                         !node["subpath"].get<std::string>().starts_with("#"))) {
          faults.push_back(where + ": subpath");
        }
      } else if (type == "link") {
        required("url");
      } else if (type == "group") {
        optionalString(node, "label", where);
        optionalString(node, "background", where);
        optionalIn(node, "backgroundStyle", {"cover", "ratio", "repeat"}, where);
      } else {
        faults.push_back(where + ": type " + type);
      }
    }
  }
  if (doc.contains("edges")) {
    if (!doc["edges"].is_array()) return {"edges is not an array"};
    for (const Json& edge : doc["edges"]) {
      if (!edge.is_object() || !edge.contains("id") || !edge["id"].is_string()) {
        faults.push_back("edge without a string id");
        continue;
      }
      const std::string where = "edge " + edge["id"].get<std::string>();
      // Both ends must name a node seen above, so a link to an atom outside the exported set would
      // show up here.
      for (const char* key : {"fromNode", "toNode"}) {
        if (!edge.contains(key) || !edge[key].is_string() ||
            !nodeIds.contains(edge[key].get<std::string>())) {
          faults.push_back(where + ": " + key);
        }
      }
      for (const char* key : {"fromSide", "toSide"}) {
        optionalIn(edge, key, {"top", "right", "bottom", "left"}, where);
      }
      for (const char* key : {"fromEnd", "toEnd"}) optionalIn(edge, key, {"none", "arrow"}, where);
      if (edge.contains("color") && !isColor(edge["color"])) faults.push_back(where + ": colour");
      optionalString(edge, "label", where);
    }
  }
  return faults;
}

// Without a parent the atom is a root. Position and colour stay unset unless the test sets them,
// and the session id matches the one session() gives.
model::Atom atom(std::string id, std::string title, std::string body,
                 std::optional<std::string> parent = std::nullopt) {
  model::Atom a;
  a.id = std::move(id);
  a.title = std::move(title);
  a.body = std::move(body);
  a.parent_id = std::move(parent);
  a.session_id = "s";
  return a;
}

// The default title is the one the export test expects to find under the file's "korvi" object.
Session session(std::string title = "Plan") {
  Session s;
  s.id = "s";
  s.title = std::move(title);
  return s;
}

// A root with two children and a grandchild, a noise child, coloured in every notation the
// program stores, with two links (one with a note) and one pointing outside the session.
struct Sample {
  std::vector<model::Atom> atoms;
  std::vector<SkiaLink> links;
};

// The order matters: tests reach these atoms by index (0 root, 1 and 2 the children, 3 the
// grandchild, 4 the noise child), and exported nodes and parent edges follow it. Add new atoms at
// the end, or the indexes in several tests shift.
Sample sample() {
  Sample s;
  model::Atom root = atom("r", "Root", "The whole answer.\n\n- one\n- two");
  root.x = 370;
  root.y = 60;
  root.color = "#7a1a1a";
  model::Atom first = atom("c1", "First: C#", "", "r");
  // The fractions lie on either side of a half, so rounding shows both ways: 60.4 becomes 60 and
  // 190.6 becomes 191.
  first.x = 60.4;
  first.y = 190.6;
  // Written without blanks, this is exactly the text the reader rebuilds from a hex colour and an
  // alpha, so the export need not keep the original.
  first.color = "rgba(43,127,212,0.72)";
  model::Atom second = atom("c2", "Second", "Body of the second\nwith two lines", "r");
  second.x = -680;
  second.y = 190;
  // The same red, green and blue, but the blanks and ".5" could not be rebuilt from hex and alpha,
  // so this spelling has to travel along with the node.
  second.color = "rgba(43, 127, 212, .5)";
  model::Atom grand = atom("g", "Grandchild", "# Not a title\nlast", "c1");
  grand.x = 60;
  grand.y = 320;
  grand.color = "hsl(120, 50%, 50%)";
  model::Atom noise = atom("n", "Thanks for reading", "", "r");
  noise.noise = true;  // and no position
  s.atoms = {root, first, second, grand, noise};
  // No atom has the id "elsewhere", so the third link must not be exported: an edge may only name
  // nodes in the file.
  s.links = {{"l1", "c2", "g", "s", "why it matters"},
             {"l2", "r", "n", "s", std::nullopt},
             {"l3", "g", "elsewhere", "s", "dangling"}};
  return s;
}

// Throws on invalid JSON, which ends the calling test. Use it where the text is expected to parse,
// and canvasViolations where validity itself is under test.
Json parsed(const std::string& text) {
  return Json::parse(text);
}

// Allows lookup without relying on list order. A repeated id would silently keep the last item, so
// callers check the list's size as well.
std::map<std::string, Json> byId(const Json& list) {
  std::map<std::string, Json> out;
  for (const Json& item : list) out[item["id"].get<std::string>()] = item;
  return out;
}

TEST(CanvasExport, EveryFileFollowsTheJsonCanvasRules) {
  Sample s = sample();
  // The byte 0xFF cannot occur in UTF-8, which JSON text must be, so the writer cannot copy this
  // title through unchanged. If it did, the checker would not get a parsed object at all.
  model::Atom bad = atom("u", "Bad \xFF byte", "line\r\nbreak");
  // This value is far beyond every integer type, yet the checker still demands an integer for x.
  bad.x = 1e300;
  // Rounds to negative zero as a double, which must be written as an integer and not as -0.0.
  bad.y = -0.5;
  // An atom that is its own parent must still give a document in which every edge end names a
  // node.
  model::Atom selfParent = atom("p", "Own parent", "", "p");
  model::Atom empty = atom("e", "", "");
  // Three hex digits are no canvas colour, so this text cannot go into the node's color field as
  // it stands.
  empty.color = "#ABC";
  const PositionMap moved = {{"r", {1000.5, -20.25}}};
  // One height needs rounding and one is negative; both must still come out as integers.
  const std::unordered_map<std::string, double> heights = {{"c2", 121.2}, {"g", -3}};
  struct Case {
    const char* name;
    std::vector<model::Atom> atoms;
    std::vector<SkiaLink> links;
    // The cases hold pointers to moved and heights, so those two must be declared first and
    // outlive the array.
    CanvasGeometry geometry;
  };
  const Case cases[] = {
      {"empty session", {}, {}, {}},
      {"sample", s.atoms, s.links, {}},
      {"sample with positions and heights", s.atoms, s.links, {&moved, &heights, false}},
      {"odd atoms", {bad, selfParent, empty}, {{"x", "u", "u", "s", std::nullopt}}, {}},
  };
  // Each case goes through the same three checks: the format's rules, a final line break after the
  // closing brace, and a second run that must give identical bytes.
  for (const Case& c : cases) {
    const std::string text = serializeCanvasFile(session(), c.atoms, c.links, c.geometry);
    EXPECT_THAT(canvasViolations(text), IsEmpty()) << c.name << "\n" << text;
    EXPECT_TRUE(text.ends_with("}\n")) << c.name;
    EXPECT_EQ(text, serializeCanvasFile(session(), c.atoms, c.links, c.geometry))
        << c.name << ": the same session gives the same file";
  }
}

TEST(CanvasExport, WritesOneTextNodePerAtomAndEdgesForTheTreeAndTheLinks) {
  Sample s = sample();
  // The root's own position is (370, 60), so finding (401, 50) below proves that this map is
  // preferred over the atom's fields.
  const PositionMap positions = {{"r", {400.5, 50}}};
  const std::unordered_map<std::string, double> heights = {{"c2", 121.2}};
  const Json file =
      parsed(serializeCanvasFile(session(), s.atoms, s.links, {&positions, &heights, true}));

  // Fatal on purpose: the lookups that follow make sense only if all five nodes are there.
  ASSERT_EQ(file["nodes"].size(), 5u);
  std::vector<std::string> order;
  for (const Json& node : file["nodes"]) order.push_back(node["id"]);
  EXPECT_THAT(order, ElementsAre("r", "c1", "c2", "g", "n"));  // the atoms' order

  auto nodes = byId(file["nodes"]);
  // The title becomes a level-one heading, then a blank line and the body unchanged. An atom with
  // no body, such as c1, gives the heading alone.
  EXPECT_EQ(nodes["r"]["text"], "# Root\n\nThe whole answer.\n\n- one\n- two");
  EXPECT_EQ(nodes["c1"]["text"], "# First: C# #");  // the closing "#" keeps the title's own
  EXPECT_EQ(nodes["r"]["x"], 401);                  // the position of record, rounded
  EXPECT_EQ(nodes["r"]["y"], 50);
  EXPECT_EQ(nodes["c1"]["x"], 60);  // the atom's own position
  EXPECT_EQ(nodes["c1"]["y"], 191);
  EXPECT_EQ(nodes["n"]["x"], 0);  // no position at all
  for (auto& [id, node] : nodes) EXPECT_EQ(node["width"], 260) << id;
  EXPECT_EQ(nodes["c2"]["height"], 122);  // measured, rounded up

  EXPECT_EQ(nodes["r"]["color"], "#7a1a1a");
  EXPECT_FALSE(nodes["r"].contains("korvi"));
  // Each decimal part becomes two hex digits: 43 is 2b, 127 is 7f and 212 is d4. The hex form has
  // no place for the alpha, which goes under "korvi".
  EXPECT_EQ(nodes["c1"]["color"], "#2b7fd4");
  EXPECT_EQ(nodes["c1"]["korvi"], Json({{"alpha", 0.72}}));
  EXPECT_EQ(nodes["c2"]["color"], "#2b7fd4");  // the blanks are kept in the original text
  // The original is kept beside the hex form only when hex and alpha would not reproduce it:
  // rebuilding would give no blanks and 0.5 in place of .5.
  EXPECT_EQ(nodes["c2"]["korvi"], Json({{"alpha", 0.5}, {"color", "rgba(43, 127, 212, .5)"}}));
  EXPECT_FALSE(nodes["g"].contains("color"));  // no hex form: only the original is kept
  EXPECT_EQ(nodes["g"]["korvi"], Json({{"color", "hsl(120, 50%, 50%)"}}));
  EXPECT_EQ(nodes["n"]["korvi"], Json({{"noise", true}}));

  const Json& edges = file["edges"];
  ASSERT_EQ(edges.size(), 6u);  // four parent edges, two links (not the dangling one)
  // Tree edges come first and links after them. The tree edges have no arrowheads and carry a
  // parent flag, by which the reader tells them from links.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(edges[i]["fromEnd"], "none");
    EXPECT_EQ(edges[i]["toEnd"], "none");
    EXPECT_EQ(edges[i]["fromSide"], "bottom");
    EXPECT_EQ(edges[i]["toSide"], "top");
    EXPECT_EQ(edges[i]["korvi"], Json({{"parent", true}}));
  }
  // Tree edges follow the order of the child atoms. The root has none, so c1, c2, g and n give
  // edges 0 to 3, and edge 2 is the one from c1 to g.
  EXPECT_EQ(edges[0]["fromNode"], "r");
  EXPECT_EQ(edges[0]["toNode"], "c1");
  EXPECT_EQ(edges[2]["fromNode"], "c1");
  EXPECT_EQ(edges[2]["toNode"], "g");
  EXPECT_EQ(edges[4]["id"], "l1");
  EXPECT_EQ(edges[4]["fromNode"], "c2");
  EXPECT_EQ(edges[4]["toNode"], "g");
  EXPECT_EQ(edges[4]["toEnd"], "arrow");
  EXPECT_EQ(edges[4]["label"], "why it matters");
  // A link without a note gets no label key at all, rather than an empty label.
  EXPECT_FALSE(edges[5].contains("label"));
  EXPECT_EQ(file["korvi"]["title"], "Plan");
}

TEST(CanvasExport, EstimatesCardHeightsFromTheText) {
  const std::string twoLines(60, 'x');
  const std::string longBody(500, 'x');
  // The height of a card with a title only, against which the other estimates are compared. The
  // tests compare rather than fix pixel values, so the measures can change without breaking them.
  const int base = estimatedCardHeight("Short", "", 0, true);
  // The body equals the title once its outer blanks are ignored, so it adds nothing to the height.
  EXPECT_EQ(estimatedCardHeight("Short", " Short ", 0, true),
            base);                                             // no preview of a repeated title
  EXPECT_LT(estimatedCardHeight("Short", "", 2, true), base);  // smaller type, less padding
  EXPECT_GT(estimatedCardHeight("Short", twoLines, 0, true), base);
  EXPECT_EQ(estimatedCardHeight("Short", twoLines, 0, false), base);  // previews switched off
  EXPECT_GT(estimatedCardHeight("Short", longBody, 0, true),
            estimatedCardHeight("Short", twoLines, 0, true));
  // Both bodies are past the preview's limit, so ten times the text must not make the card taller.
  EXPECT_EQ(estimatedCardHeight("Short", longBody, 0, true),
            estimatedCardHeight("Short", std::string(5000, 'x'), 0, true))
      << "the preview stops at two lines and the \u00b7\u00b7\u00b7 line";
  // The title is cut at 60 characters, so a longer one is no taller.
  EXPECT_EQ(estimatedCardHeight(std::string(200, 't'), "", 0, true),
            estimatedCardHeight(std::string(61, 't'), "", 0, true));
}

TEST(CanvasRoundTrip, KeepsTitlesBodiesTreeLinksNotesColoursPositionsAndNoise) {
  Sample s = sample();
  // In Markdown, "#" signs at the end of a heading after a blank are a closing mark and not part
  // of it. This title survives only if the writer adds a closing mark of its own and the reader
  // removes just that one.
  s.atoms[3].title = "Ends with ##";
  // The title begins with "#" and the body has a "#" line inside a code fence. The reader must
  // take only the heading the writer put first and leave the rest alone.
  s.atoms.push_back(atom("x", "#hashtag title", "```\n# code, not a title\n```"));
  // Capital hex digits must come back as capitals, since the colour is compared as text.
  s.atoms.back().color = "#ABCDEF";
  // The title stored in the file must win over the "fallback" passed in by the caller.
  const CanvasImport back =
      readCanvasFile(serializeCanvasFile(session("Plan: Q3"), s.atoms, s.links), "fallback");
  // The dangling link was already left out on export, so the reader has nothing to report.
  EXPECT_THAT(back.notes, IsEmpty());
  EXPECT_EQ(back.file.session.title, "Plan: Q3");
  const std::vector<model::Atom>& atoms = back.file.atoms;
  // The loops below pair old and new atoms by index, which needs equal sizes.
  ASSERT_EQ(atoms.size(), s.atoms.size());

  std::map<std::string, std::string> oldOf;  // new id -> old id
  // The whole map is built before any comparison, so a parent can be translated wherever it stands
  // in the list.
  for (std::size_t i = 0; i < atoms.size(); ++i) oldOf[atoms[i].id] = s.atoms[i].id;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const model::Atom& was = s.atoms[i];
    const model::Atom& now = atoms[i];
    SCOPED_TRACE(was.id);
    EXPECT_NE(now.id, was.id);
    EXPECT_EQ(now.session_id, back.file.session.id);
    EXPECT_EQ(now.title, was.title);
    EXPECT_EQ(now.body, was.body);
    // Translates the new parent id back to the old one. A parent that is not among the imported
    // atoms would translate to an empty string and fail the comparison.
    EXPECT_EQ(now.parent_id ? std::optional(oldOf[*now.parent_id]) : std::nullopt, was.parent_id);
    EXPECT_EQ(now.color, was.color);
    EXPECT_EQ(now.noise, was.noise);
    // Positions are compared after rounding, as the file holds integers. Atoms without a position
    // come back at 0, not as unset.
    EXPECT_EQ(now.x, std::round(was.x.value_or(0)));
    EXPECT_EQ(now.y, std::round(was.y.value_or(0)));
    // Timestamps must rise strictly, because equal ones would leave the order of the atoms open.
    if (i > 0) EXPECT_LT(atoms[i - 1].timestamp, now.timestamp) << "file order is load order";
  }
  // The depth is worked out from the tree: r is 0, c1 is 1 and g is 2.
  EXPECT_EQ(atoms[3].depth, 2);
  EXPECT_TRUE(atoms[0].children_parsed);  // it has children
  EXPECT_FALSE(atoms[3].children_parsed);

  // Three links went in and the dangling one was dropped. The other two keep their order, so index
  // 0 is still the one with the note.
  ASSERT_EQ(back.file.skiaLinks.size(), 2u);
  EXPECT_EQ(oldOf[back.file.skiaLinks[0].from_id], "c2");
  EXPECT_EQ(oldOf[back.file.skiaLinks[0].to_id], "g");
  EXPECT_EQ(back.file.skiaLinks[0].note, "why it matters");
  EXPECT_EQ(back.file.skiaLinks[1].note, std::nullopt);
}

TEST(CanvasRoundTrip, ASectionCutFromAPageKeepsItsTextAsABody) {
  const std::string page =
      "<h1>Alpha</h1><p>First para text.</p><h2>Beta</h2><p>Second text here.</p>"
      "<p>And a second paragraph that runs on long enough to need a third line.</p>";
  std::vector<model::Atom> atoms{model::makeRootAtom("p.html", page, "s", "")};
  // The range is evaluated once before the loop starts, so atoms[0].id is read before push_back
  // can move the vector's storage.
  for (model::Atom& section :
       model::sectionsToAtoms(model::splitHtmlSections(page), "s", atoms[0].id)) {
    atoms.push_back(std::move(section));
  }
  const std::string file = serializeCanvasFile(session(), atoms, {});
  const Json nodes = parsed(file)["nodes"];
  ASSERT_EQ(nodes.size(), 3u);
  // The root stands for the whole page, but its markup is not written out: only the title appears,
  // and the text is carried by the sections.
  EXPECT_EQ(nodes[0]["text"], "# p.html");
  // The section's tags are gone, its heading is the title, and its paragraphs are separated by
  // blank lines.
  EXPECT_EQ(nodes[1]["text"], "# Alpha\n\nFirst para text.");
  const std::string betaBody =
      "Second text here.\n\nAnd a second paragraph that runs on long enough to need a third "
      "line.";
  EXPECT_EQ(nodes[2]["text"], "# Beta\n\n" + betaBody);
  // The estimate is the card's with that text as its body.
  EXPECT_EQ(nodes[2]["height"], estimatedCardHeight("Beta", betaBody, 2, true));
  // Shows that the body does add height here. Without this, the equality above would also hold if
  // the estimate ignored the body.
  EXPECT_GT(nodes[2]["height"], estimatedCardHeight("Beta", "", 2, true));

  const CanvasImport back = readCanvasFile(file, "x");
  ASSERT_EQ(back.file.atoms.size(), 3u);
  EXPECT_EQ(back.file.atoms[1].body, "First para text.");
  EXPECT_EQ(back.file.atoms[2].body, betaBody);
}

TEST(CanvasRoundTrip, AColourChangedInAnotherProgramWinsOverTheOneKeptBesideIt) {
  Sample s = sample();
  Json file = parsed(serializeCanvasFile(session(), s.atoms, s.links));
  // Nodes 0 to 3 are r, c1, c2 and g. Only the hex form changes here, so the alpha kept under
  // "korvi" is applied to the new colour: 11, 22 and 33 in hex are 17, 34 and 51.
  file["nodes"][1]["color"] = "#112233";  // was rgba(43,127,212,0.72): the alpha stays
  // The original text under "korvi" no longer matches the node's colour, so it must be ignored.
  // The expected result is the preset's plain hex, without the stored alpha of 0.5.
  file["nodes"][2]["color"] = "4";        // was rgba(43, 127, 212, .5)
  // This colour was stored under "korvi" alone, so erasing that object leaves nothing to read.
  file["nodes"][3].erase("korvi");        // hsl() and its note gone
  file["nodes"][0].erase("color");        // colour removed
  const CanvasImport back = readCanvasFile(file.dump(), "x");
  EXPECT_EQ(back.file.atoms[0].color, std::nullopt);
  EXPECT_EQ(back.file.atoms[1].color, "rgba(17,34,51,0.72)");
  EXPECT_EQ(back.file.atoms[2].color, "#25d366");  // preset 4, green
  EXPECT_EQ(back.file.atoms[3].color, std::nullopt);
}

// --- Import of other programs' canvases --------------------------------------------------

std::string nodeJson(const std::string& fields) {
  return "{" + fields + "}";
}

TEST(CanvasImport, ReadsEveryNodeTypeGroupsAndEdges) {
  // The outer group spans 0 to 1000 both ways, and the two equal groups span 10 to 510. So t1 lies
  // inside all three, t2 and f only inside the outer one, l far outside, and half reaches from 900
  // to 1100, past the outer edge.
  const std::string file = R"({
    "nodes": [
      {"id":"outer","type":"group","x":0,"y":0,"width":1000,"height":1000,"label":" Ideas "},
      {"id":"inner","type":"group","x":10,"y":10,"width":500,"height":500},
      {"id":"same","type":"group","x":10,"y":10,"width":500,"height":500,"label":"Same"},
      {"id":"t1","type":"text","x":20.7,"y":30.2,"width":200,"height":60,
       "text":"Intro line\n\n## The heading ##\n\nBody text\n","color":"3"},
      {"id":"t2","type":"text","x":600,"y":20,"width":200,"height":60,"text":"\n\n  First line  \nsecond"},
      {"id":"l","type":"link","x":2000,"y":0,"width":200,"height":60,"url":"https://example.org/page/"},
      {"id":"f","type":"file","x":700,"y":700,"width":100,"height":100,"file":"notes/Plan.md","subpath":"#Goals"},
      {"id":"half","type":"text","x":900,"y":900,"width":200,"height":200,"text":"sticks out","color":"red"}
    ],
    "edges": [
      {"id":"e1","fromNode":"t1","toNode":"l","label":"  see also  "},
      {"id":"e2","fromNode":"l","toNode":"t1","label":"back"},
      {"id":"e3","fromNode":"t2","toNode":"gone"},
      {"id":"e4","fromNode":"t2","toNode":"t2"},
      {"id":"e5","fromNode":"f","toNode":"t2","toEnd":"none"}
    ]
  })";
  const CanvasImport in = readCanvasFile(file, "My canvas");
  // The file carries no title of its own, so the name given by the caller is used.
  EXPECT_EQ(in.file.session.title, "My canvas");
  EXPECT_FALSE(in.file.session.pinned);
  EXPECT_EQ(in.file.session.origin, SessionOrigin::kInternal);
  const auto& atoms = in.file.atoms;
  ASSERT_EQ(atoms.size(), 8u);
  // Ids are new after import, so parents and link ends are compared by title, which is distinct
  // for each node here.
  std::map<std::string, std::string> titleOf;
  for (const model::Atom& a : atoms) titleOf[a.id] = a.title;
  auto parentTitle = [&](std::size_t i) {
    return atoms[i].parent_id ? titleOf[*atoms[i].parent_id] : std::string("(root)");
  };

  EXPECT_EQ(atoms[0].title, "Ideas");
  EXPECT_EQ(parentTitle(0), "(root)");
  EXPECT_EQ(atoms[1].title, "Group");  // no label
  EXPECT_EQ(parentTitle(1), "Ideas");
  EXPECT_EQ(parentTitle(2), "Group") << "of two equal rectangles the later one is inside";
  // A heading gives the title even when text stands before it. It loses its closing marks, and the
  // text on both sides is joined into the body with one blank line, while raw_content keeps the
  // node's text untouched.
  EXPECT_EQ(atoms[3].title, "The heading");
  EXPECT_EQ(atoms[3].body, "Intro line\n\nBody text");
  EXPECT_EQ(atoms[3].raw_content, "Intro line\n\n## The heading ##\n\nBody text\n");
  EXPECT_EQ(atoms[3].x, 20.7);           // geometry need not be whole
  EXPECT_EQ(atoms[3].color, "#c8861a");  // preset 3, yellow
  EXPECT_EQ(parentTitle(3), "Same");     // the innermost group around it
  EXPECT_EQ(atoms[3].depth, 3);
  // Without a heading, the first line that is not blank becomes the title, trimmed, and the rest
  // is the body.
  EXPECT_EQ(atoms[4].title, "First line");
  EXPECT_EQ(atoms[4].body, "second");
  EXPECT_EQ(parentTitle(4), "Ideas");
  // The title drops the scheme and the final slash for reading; the body keeps the full address.
  EXPECT_EQ(atoms[5].title, "example.org/page");
  EXPECT_EQ(atoms[5].body, "https://example.org/page/");
  EXPECT_EQ(parentTitle(5), "(root)");
  // The title is the last part of the path, and the body is the path with the subpath appended.
  EXPECT_EQ(atoms[6].title, "Plan.md");
  EXPECT_EQ(atoms[6].body, "notes/Plan.md#Goals");
  EXPECT_EQ(atoms[7].parent_id, std::nullopt) << "a node must lie wholly inside a group";
  // "red" is neither a preset nor a hex colour, so it is dropped and counted in the notes instead
  // of failing the import.
  EXPECT_EQ(atoms[7].color, std::nullopt);
  EXPECT_TRUE(atoms[0].children_parsed);
  EXPECT_FALSE(atoms[4].children_parsed);

  const auto& links = in.file.skiaLinks;
  // Of five edges two remain. e2 joins the same pair as e1 the other way round and counts as a
  // repeat, e3 names a missing node, and e4 starts and ends at t2.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(titleOf[links[0].from_id], "The heading");
  EXPECT_EQ(titleOf[links[0].to_id], "example.org/page");
  EXPECT_EQ(links[0].note, "see also");
  EXPECT_EQ(titleOf[links[1].from_id], "Plan.md");
  EXPECT_EQ(links[1].note, std::nullopt);
  // What the reader drops does not make the import fail; each kind is counted in a note. The order
  // of the notes is left open.
  EXPECT_THAT(in.notes,
              UnorderedElementsAre(HasSubstr("1 edge names a node that is not in the file"),
                                   HasSubstr("1 edge runs from a node to itself"),
                                   HasSubstr("1 edge repeats a link"),
                                   HasSubstr("1 colour is not a JSON Canvas colour")));
}

TEST(CanvasImport, OurParentEdgesThatCannotFormATreeBecomeLinks) {
  const std::string file = R"({"nodes":[
      {"id":"a","type":"text","text":"# A","x":0,"y":0,"width":1,"height":1},
      {"id":"b","type":"text","text":"# B","x":0,"y":0,"width":1,"height":1},
      {"id":"c","type":"text","text":"# C","x":0,"y":0,"width":1,"height":1}],
    "edges":[
      {"id":"1","fromNode":"a","toNode":"b","korvi":{"parent":true}},
      {"id":"2","fromNode":"b","toNode":"c","korvi":{"parent":true}},
      {"id":"3","fromNode":"c","toNode":"a","korvi":{"parent":true}},
      {"id":"4","fromNode":"a","toNode":"c","korvi":{"parent":true}}]})";
  // Edges are taken in file order: a→b and b→c build the chain, c→a would make a its own ancestor
  // and becomes a link, and a→c would give c a second parent. As a link, that last one joins the
  // pair already linked by c→a, so it is dropped and noted.
  const CanvasImport in = readCanvasFile(file, "x");
  const auto& atoms = in.file.atoms;
  EXPECT_EQ(atoms[0].parent_id, std::nullopt);
  EXPECT_EQ(atoms[1].parent_id, atoms[0].id);
  EXPECT_EQ(atoms[2].parent_id, atoms[1].id);
  EXPECT_EQ(atoms[2].depth, 2);
  ASSERT_EQ(in.file.skiaLinks.size(), 1u) << "c→a closes a cycle, a→c is a second parent";
  EXPECT_EQ(in.file.skiaLinks[0].from_id, atoms[2].id);
  EXPECT_EQ(in.file.skiaLinks[0].to_id, atoms[0].id);
  EXPECT_THAT(in.notes, ElementsAre(HasSubstr("1 edge repeats a link")));
}

TEST(CanvasImport, ABadFileNamesItsFirstFaultAndGivesNothing) {
  // Valid geometry shared by most cases, so that each document has just the one fault its message
  // names. The two geometry cases spell out their own fields instead.
  const std::string geometry = R"("x":0,"y":0,"width":10,"height":10)";
  auto node = [&](const std::string& fields) { return nodeJson(fields + "," + geometry); };
  // Messages count nodes and edges from 1. A node is named by its position until its id is known
  // and by its id after that; an edge is named by position throughout.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "Invalid canvas file: not valid JSON"},
      {"{\"nodes\":[]} trailing", "Invalid canvas file: not valid JSON"},
      {"[]", "Invalid canvas file: not a JSON Canvas document (an object of nodes and edges)"},
      {"{}", "Invalid canvas file: the canvas holds no nodes"},
      {R"({"nodes":[]})", "Invalid canvas file: the canvas holds no nodes"},
      {R"({"nodes":{}})", "Invalid canvas file: nodes is not a list"},
      {R"({"nodes":[1]})", "Invalid canvas file: node 1 is not an object"},
      {"{\"nodes\":[" + node(R"("type":"text","text":"")") + "]}",
       "Invalid canvas file: node 1 has no id"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"text","text":"")") + "," +
           node(R"("id":"a","type":"text","text":"")") + "]}",
       "Invalid canvas file: two nodes have the id \"a\""},
      {"{\"nodes\":[" + node(R"("id":"a","text":"")") + "]}",
       "Invalid canvas file: node \"a\" has no type"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"image")") + "]}",
       "Invalid canvas file: node \"a\" has the unknown type \"image\""},
      {R"({"nodes":[{"id":"a","type":"text","text":"","y":0,"width":1,"height":1}]})",
       "Invalid canvas file: node \"a\" has no number for x"},
      {R"({"nodes":[{"id":"a","type":"text","text":"","x":0,"y":0,"width":"1","height":1}]})",
       "Invalid canvas file: node \"a\" has no number for width"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"text","text":5)") + "]}",
       "Invalid canvas file: text node \"a\" has no text"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"link")") + "]}",
       "Invalid canvas file: link node \"a\" has no url"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"file")") + "]}",
       "Invalid canvas file: file node \"a\" has no file"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"group")") + "],\"edges\":{}}",
       "Invalid canvas file: edges is not a list"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"group")") + "],\"edges\":[[]]}",
       "Invalid canvas file: edge 1 is not an object"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"group")") + R"(],"edges":[{"toNode":"a"}]})",
       "Invalid canvas file: edge 1 has no fromNode"},
      {"{\"nodes\":[" + node(R"("id":"a","type":"group")") + R"(],"edges":[{"fromNode":"a"}]})",
       "Invalid canvas file: edge 1 has no toNode"},
  };
  for (const auto& [text, message] : cases) {
    try {
      readCanvasFile(text, "x");
      // Non-fatal, so the remaining cases still run. An exception of another type is not caught
      // here and fails the test.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const CanvasFileError& e) {
      // One side is a std::string, so this compares the characters and not the pointers.
      EXPECT_EQ(e.what(), message) << text;
    }
  }
}

TEST(CanvasImport, ReadsFiveThousandNodesInGroupsWithTheirEdges) {
  // 100 groups in a row, each holding 49 text nodes in a column; every node linked to the
  // next one of its group.
  Json file = {{"nodes", Json::array()}, {"edges", Json::array()}};
  for (int g = 0; g < 100; ++g) {
    // Groups are 280 wide and start 300 apart, which leaves a gap of 20, so no node can lie in two
    // groups.
    const int x = g * 300;
    file["nodes"].push_back({{"id", "g" + std::to_string(g)},
                             {"type", "group"},
                             {"x", x},
                             {"y", 0},
                             {"width", 280},
                             {"height", 49 * 100}});
    for (int n = 0; n < 49; ++n) {
      const std::string id = "n" + std::to_string(g) + "-" + std::to_string(n);
      // Each node lies wholly inside its group: x runs from 10 to 270 of 280, and the last node's
      // y from 4810 to 4890 of 4900.
      file["nodes"].push_back({{"id", id},
                               {"type", "text"},
                               {"text", "# Node " + id},
                               {"x", x + 10},
                               {"y", n * 100 + 10},
                               {"width", 260},
                               {"height", 80}});
      // The first node has no predecessor, so a group of 49 nodes has 48 edges.
      if (n > 0) {
        file["edges"].push_back(
            {{"id", "e" + id},
             {"fromNode", "n" + std::to_string(g) + "-" + std::to_string(n - 1)},
             {"toNode", id}});
      }
    }
  }
  const CanvasImport in = readCanvasFile(file.dump(), "big");
  // Each group counts with its 49 text nodes, so 100 times 50 gives 5000.
  ASSERT_EQ(in.file.atoms.size(), 5000u);
  EXPECT_EQ(in.file.skiaLinks.size(), 100u * 48);
  std::set<std::string> ids;
  for (const model::Atom& a : in.file.atoms) ids.insert(a.id);
  EXPECT_EQ(ids.size(), 5000u);
  // The last node of the last group hangs from that group.
  EXPECT_EQ(in.file.atoms.back().title, "Node n99-48");
  // Each group takes 50 places in the list, itself first, so group 99 stands at index 4950.
  EXPECT_EQ(in.file.atoms.back().parent_id, in.file.atoms[99 * 50].id);
  EXPECT_EQ(in.file.atoms.back().depth, 1);
  EXPECT_THAT(in.notes, IsEmpty());
}

}  // namespace
}  // namespace store
