/*
 * Renders the landing page once and serves the stored result. NewLandingPage gathers its arguments
 * into a config, templateData turns that into mustache values, and the rendered text moves into an
 * immutable handler. ServeHTTP then only compares the path and copies the text, so template errors
 * surface at set-up and not during a request.
 */
#include "server/landing_page.h"

#include <fmt/format.h>

#include <kainjow/mustache.hpp>
#include <string_view>
#include <utility>

#include "http/target.h"
#include "server/landing_page_css.h"

namespace plumeter::server {
namespace {

namespace mustache = kainjow::mustache;

constexpr std::string_view kTemplateName = "landingPage";

// Triple braces insert a value unescaped; the values are the daemon's own configuration, and
// the style sheet would not survive HTML escaping.
constexpr std::string_view kLandingPageTemplate = R"(
<!DOCTYPE html>
<html>
<head>
	<meta charset="UTF-8">
	<meta name="viewport" content="width=device-width, initial-scale=1.0">
	<link rel="icon" type="image/x-icon" href="/favicon.ico">
	<title>{{{Name}}}</title>
	<style>{{{CSS}}}</style>
</head>
<body>
	<h1>
		{{{Name}}}
	</h1>
	<ul>
	{{#Links}}
		<li>
			<a href="{{{Address}}}">
				{{{Text}}}
			</a>
		</li>
	{{/Links}}
	</ul>
	<p class="version">
		Version: {{{Version}}}
	</p>
</body>
</html>
)";

// The keys must match the template's tags exactly: mustache renders an unknown tag as nothing,
// without an error. Address and Text are set per entry because the Links section looks them up in
// its current item; with no links the list stays empty and the ul has no items.
mustache::data templateData(const LandingPageConfig& config) {
  mustache::data links{mustache::data::type::list};
  for (const auto& link : config.Links) {
    mustache::data entry;
    entry.set("Address", link.Address);
    entry.set("Text", link.Text);
    links.push_back(entry);
  }
  mustache::data data;
  data.set("CSS", config.CSS);
  data.set("Name", config.Name);
  data.set("Links", links);
  data.set("Version", config.Version);
  return data;
}

}  // namespace

Result<std::shared_ptr<const LandingPageHandler>> NewLandingPage(
    std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version) {
  const LandingPageConfig config{
      .CSS = css.empty() ? std::string(kDefaultLandingPageCSS) : std::move(css),
      .Name = std::move(name),
      .Links = std::move(links),
      .Version = std::move(version),
  };
  mustache::mustache tmpl{std::string(kLandingPageTemplate)};
  // A template that does not parse is not rendered; rendering can fail too.
  std::string page = tmpl.is_valid() ? tmpl.render(templateData(config)) : std::string();
  // Checked after rendering, so one test catches both a parse error and a render error.
  if (!tmpl.is_valid()) {
    return Fail(fmt::format("template: {}: {}", kTemplateName, tmpl.error_message()));
  }
  // Uses new because make_shared cannot reach the private constructor, which this friend function
  // can.
  return std::shared_ptr<const LandingPageHandler>(new LandingPageHandler(std::move(page)));
}

http::Response LandingPageHandler::ServeHTTP(const http::Request& r) const {
  if (http::RequestPath(r) != "/") return http::NotFound();
  http::Response res;
  res.set(boost::beast::http::field::content_type, "text/html; charset=UTF-8");
  res.body() = landingPage_;
  return res;
}

}  // namespace plumeter::server
