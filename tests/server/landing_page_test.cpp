/*
 * Checks the HTML landing page and the handler that serves it. Most tests render a page through
 * pageOf with chosen style sheet, name, links and version, then search the text for pieces, in
 * order where order matters. One test inspects the built-in style sheet by counting substrings,
 * and the last sends requests to the handler and compares each response with the page it holds.
 */
#include "server/landing_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/landing_page_css.h"

namespace plumeter::server {
namespace {

using boost::beast::http::field;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Builds a handler and returns its page. A failed build is recorded as a test failure and yields
// an empty string, so the caller runs on and its own searches fail too; ASSERT_TRUE can't be used
// here because it needs a function returning void.
std::string pageOf(std::string css, std::string name, std::vector<LandingPageLinks> links,
                   std::string version) {
  auto handler =
      NewLandingPage(std::move(css), std::move(name), std::move(links), std::move(version));
  EXPECT_TRUE(handler.has_value()) << (handler.has_value() ? "" : handler.error().message());
  return handler.has_value() ? handler.value()->page() : std::string();
}

// The empty style sheet argument selects kDefaultLandingPageCSS.
std::string defaultPage() { return pageOf("", "plumeter", {{"/metrics", "Metrics"}}, "1.2.3"); }

// Each piece must appear after the one before it.
void expectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
  // The search resumes behind each match, so a piece listed twice must occur twice: "plumeter" in
  // the title can't also stand for the one in the heading. Other text may lie between pieces. A
  // missing piece ends this helper, but not the test that called it.
  std::size_t from = 0;
  for (const auto& piece : pieces) {
    auto at = text.find(piece, from);
    ASSERT_NE(at, std::string::npos) << "missing after offset " << from << ": " << piece;
    from = at + piece.size();
  }
}

TEST(LandingPage, HasTheDocumentStructureInOrder) {
  std::string page = defaultPage();
  EXPECT_THAT(page, StartsWith("\n<!DOCTYPE html>\n<html>"));
  expectInOrder(page, {
                          "<head>",
                          "<meta charset=\"UTF-8\">",
                          "<meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1.0\">",
                          "<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">",
                          "<title>plumeter</title>",
                          "<style>" + std::string(kDefaultLandingPageCSS) + "</style>",
                          "</head>",
                          "<body>",
                          "<h1>",
                          "plumeter",
                          "</h1>",
                          "<ul>",
                          "<li>",
                          "<a href=\"/metrics\">",
                          "Metrics",
                          "</a>",
                          "</li>",
                          "</ul>",
                          "<p class=\"version\">",
                          "Version: 1.2.3",
                          "</p>",
                          "</body>",
                          "</html>",
                      });
}

TEST(LandingPage, GivenStyleSheetReplacesTheDefaultUnchanged) {
  std::string css = "body { color: red; } /* <keep> & \"as is\" */";
  std::string page = pageOf(css, "plumeter", {}, "1");
  EXPECT_THAT(page, HasSubstr("<style>" + css + "</style>"));
  // This animation name occurs in the default sheet, so its absence shows that the given sheet
  // replaced the default instead of being added to it.
  EXPECT_THAT(page, Not(HasSubstr("gradientShift")));
}

// Name, address, link text and version reach the page byte for byte, so whoever configures them
// may use markup and must do any escaping themselves.
TEST(LandingPage, ValuesAreInsertedUnescaped) {
  struct Case {
    const char* what;
    std::string name, address, text, version;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"markup",
       "<b>plu&meter</b>",
       "/m?a=1&b=\"2\"",
       "<i>Metrics</i>",
       "1.0 <beta> & 'rc'",
       {"<title><b>plu&meter</b></title>", "<a href=\"/m?a=1&b=\"2\"\">", "<i>Metrics</i>",
        "Version: 1.0 <beta> & 'rc'"}},
      // Template syntax inside a value is text, never expanded again.
      {"template syntax",
       "{{Version}}",
       "{{{Address}}}",
       "{{#Links}}x{{/Links}}",
       "{{Name}}",
       {"<title>{{Version}}</title>", "<a href=\"{{{Address}}}\">", "{{#Links}}x{{/Links}}",
        "Version: {{Name}}"}},
      {"non-ASCII",
       "plümeter ✓",
       "/métriques",
       "Métriques",
       "2.0-β",
       {"<title>plümeter ✓</title>", "<a href=\"/métriques\">", "Métriques", "Version: 2.0-β"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page = pageOf("", c.name, {{c.address, c.text}}, c.version);
    for (const auto& piece : c.expected) EXPECT_THAT(page, HasSubstr(piece));
    // These searches cover the whole page, default style sheet included, so that sheet must not
    // contain the entities either.
    EXPECT_THAT(page, Not(HasSubstr("&lt;")));
    EXPECT_THAT(page, Not(HasSubstr("&amp;")));
    EXPECT_THAT(page, Not(HasSubstr("&quot;")));
  }
}

TEST(LandingPage, LinksFollowTheConfiguredPathsInOrder) {
  std::string page = pageOf("", "plumeter", {{"/custom/scrape", "Metrics"}}, "1");
  EXPECT_THAT(page, HasSubstr("<a href=\"/custom/scrape\">"));
  // With another path configured, the usual one must appear nowhere, which rules out an address
  // fixed in the template.
  EXPECT_THAT(page, Not(HasSubstr("/metrics")));

  page = pageOf("", "plumeter", {{"/a", "First"}, {"/b", "Second"}, {"/c", "Third"}}, "1");
  // Ending with the closing tag shows that the third link is still inside the list.
  expectInOrder(page, {"<a href=\"/a\">", "First", "<a href=\"/b\">", "Second", "<a href=\"/c\">",
                       "Third", "</ul>"});

  page = pageOf("", "plumeter", {}, "1");
  // Without links the list element stays, but empty.
  EXPECT_THAT(page, Not(HasSubstr("<li>")));
  expectInOrder(page, {"<ul>", "</ul>", "<p class=\"version\">"});
}

TEST(LandingPage, DefaultStyleSheetCarriesBothDesigns) {
  std::string_view css = kDefaultLandingPageCSS;
  EXPECT_GT(css.size(), 5000u);
  EXPECT_LT(css.size(), 7500u);
  // Counts occurrences, moving on by one character after each match, so overlapping ones would
  // count as well.
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (auto at = css.find(needle); at != std::string_view::npos; at = css.find(needle, at + 1)) {
      ++n;
    }
    return n;
  };
  // Every rule twice: the entrance set, then the looping set.
  for (std::string_view rule :
       {"\nbody {", "\nh1 {", "\nh2 {", "\nul {", "\nli {", "\nli:hover {", "\na {", "\na:hover {",
        "\np {", "\n.version {", "\nbutton {", "\nbutton:hover {", "@media (max-width: 768px)"}) {
    // The leading newline in most of these needles ties the selector to the start of a line, so an
    // indented rule, or one where another selector comes first, isn't counted.
    EXPECT_EQ(count(rule), 2) << rule;
  }
  for (std::string_view used :
       {"animation: gradientShift 8s ease-in-out infinite;",
        "animation: bounce 3s ease-in-out infinite;",
        "animation: fadeInUp 2s ease-in-out infinite alternate;",
        "animation: float 5s ease-in-out infinite alternate;",
        "animation: pulse 3s ease-in-out infinite;", "animation: pulse 4s ease-in-out infinite;",
        "@keyframes fadeInDown", "@keyframes gradientShift", "@keyframes bounce",
        "@keyframes float", "@keyframes pulse", "linear-gradient(45deg, #00b5e2, #6e7dff)"}) {
    EXPECT_EQ(count(used), 1) << used;
  }
  // Unlike the keyframes above, this animation is defined in both sets, so it must be found twice.
  EXPECT_EQ(count("@keyframes fadeInUp"), 2);
  // Both body rules and the start of gradientShift.
  EXPECT_EQ(count("linear-gradient(45deg, #6e7dff, #00b5e2)"), 3);
  // Equal totals catch a comment or block cut short; they don't check order or nesting.
  EXPECT_EQ(count("/*"), count("*/"));
  EXPECT_EQ(count("{"), count("}"));
}

// The path alone decides: the method and the query string make no difference, and a path that
// isn't exactly "/" gets the plain-text 404.
TEST(LandingPageHandler, ServesThePageOnlyAtTheRoot) {
  auto handler = NewLandingPage("", "plumeter", {{"/metrics", "Metrics"}}, "1.2.3");
  ASSERT_TRUE(handler.has_value());
  const std::string& page = handler.value()->page();
  // Without this, an empty page would match an empty body below.
  ASSERT_FALSE(page.empty());

  struct Case {
    std::string method, path, rawQuery;
    bool servesPage;
  };
  // The last two rows fix the edges: a double slash isn't collapsed to the root, and an empty
  // target isn't taken for it.
  std::vector<Case> cases = {
      {"GET", "/", "", true},
      {"POST", "/", "", true},
      {"HEAD", "/", "", true},
      {"DELETE", "/", "", true},
      {"GET", "/", "x=1&y=<2>", true},
      {"GET", "/metrics/", "", false},
      {"GET", "/index.html", "", false},
      {"POST", "/nothing/here", "a=b", false},
      {"GET", "//", "", false},
      {"GET", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + "?" + c.rawQuery);
    http::Request r;
    r.method_string(c.method);
    // The question mark is added only with a query, as in "/?x=1&y=<2>"; the other targets are the
    // bare path.
    r.target(c.rawQuery.empty() ? c.path : c.path + "?" + c.rawQuery);
    const http::Response w = handler.value()->ServeHTTP(r);
    if (c.servesPage) {
      EXPECT_EQ(w.result_int(), 200u);
      EXPECT_EQ(w[field::content_type], "text/html; charset=UTF-8");
      EXPECT_EQ(w.body(), page);
    } else {
      EXPECT_EQ(w.result_int(), 404u);
      EXPECT_EQ(w[field::content_type], "text/plain; charset=utf-8");
      EXPECT_EQ(w["X-Content-Type-Options"], "nosniff");
      EXPECT_EQ(w.body(), "404 page not found\n");
    }
  }
}

}  // namespace
}  // namespace plumeter::server
