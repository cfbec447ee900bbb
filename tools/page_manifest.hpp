// The page's script order (assets/page/manifest.json) turned into the markup that fills the slots
// of the page template: each slot's blocks (markup, data island, inline script of the listed files)
// and the tab bar made from the blocks' tab declarations.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace velk::tools {

struct PageFill {
  std::map<std::string, std::string> slots;  // slot name -> its markup and scripts, in manifest order
  std::vector<std::string> slot_order;       // the slots in manifest order
  std::string tab_bar;
};

// `read(rel)` returns the bytes of a markup or data file named relative to assets/page/ (markup is
// expanded by the caller's include rule), `read_script(rel)` those of a script as the page holds it
// (the build's minified copy). Throws std::runtime_error, naming the block, on a malformed manifest.
PageFill fill_page(const std::string& manifest_json,
                   const std::function<std::string(const std::string&)>& read,
                   const std::function<std::string(const std::string&)>& read_script);

}  // namespace velk::tools
