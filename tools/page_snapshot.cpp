// Writes the landing page (as index.html) and the icon (as favicon.ico) into a folder, so that
// they can be served by any static file server and looked at in a browser without the daemon.
//
// Usage: page_snapshot <folder> [name] [metrics path] [version]
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/favicon.h"
#include "server/landing_page.h"

namespace {

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    fmt::print(stderr, "cannot write {}\n", path.string());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    fmt::print(stderr, "usage: {} <folder> [name] [metrics path] [version]\n", argv[0]);
    return 2;
  }
  std::filesystem::path folder = argv[1];
  std::string name = argc > 2 ? argv[2] : "plumeter";
  std::string metricsPath = argc > 3 ? argv[3] : "/metrics";
  std::string version = argc > 4 ? argv[4] : "1.0.0";

  auto page = plumeter::server::NewLandingPage("", name, {{metricsPath, "Metrics"}}, version);
  if (!page) {
    fmt::print(stderr, "Failed to create landing page: {}\n", page.error());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    fmt::print(stderr, "cannot create {}: {}\n", folder.string(), ec.message());
    return 1;
  }
  bool ok = writeFile(folder / "index.html", page.value()->page()) &&
            writeFile(folder / "favicon.ico", plumeter::server::NewFavicon()->body());
  return ok ? 0 : 1;
}
