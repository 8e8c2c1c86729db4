// The landing page served at "/": a small styled HTML page naming the daemon, linking to its
// metrics and showing its version. It is rendered once at set-up; every request gets the same
// bytes.
//
// Thread safety: NewLandingPage may be called from any thread. A LandingPageHandler never changes
// after construction, so ServeHTTP and page() may be called from any number of threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "http/message.h"
#include "utils/error.h"

namespace plumeter::server {

struct LandingPageLinks {
  std::string Address;  // link target, inserted unchanged
  std::string Text;
};

// The data of one rendering of the "landingPage" template.
struct LandingPageConfig {
  std::string CSS;  // the default style sheet when empty
  std::string Name;
  std::vector<LandingPageLinks> Links;
  std::string Version;
};

class LandingPageHandler {
 public:
  // "/" exactly gets the page; any other path that reaches this handler gets the standard 404.
  // The method and the query are not looked at.
  http::Response ServeHTTP(const http::Request& r) const;
  const std::string& page() const { return landingPage_; }

 private:
  explicit LandingPageHandler(std::string landingPage) : landingPage_(std::move(landingPage)) {}
  friend Result<std::shared_ptr<const LandingPageHandler>> NewLandingPage(
      std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version);

  const std::string landingPage_;
};

// Renders the page. An empty css selects the default style sheet. All values are inserted as
// they are, without HTML escaping: they come from the daemon's own configuration.
Result<std::shared_ptr<const LandingPageHandler>> NewLandingPage(
    std::string css, std::string name, std::vector<LandingPageLinks> links, std::string version);

}  // namespace plumeter::server
