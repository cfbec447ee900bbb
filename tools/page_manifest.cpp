/*
 * Builds the page's slot contents and tab bar in one pass over the manifest, so the order of slots
 * and blocks there is the order of the output. File contents come only through the two callbacks,
 * which leaves paths and include expansion to the caller. Each block may add a tab button, markup,
 * a data island and a script element, in that order. A malformed entry throws, so no partly filled
 * result is returned.
 */
#include "page_manifest.hpp"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace velk::tools {

namespace {

using nlohmann::json;

// A missing field, a wrong type and an empty string all fail alike, so callers can paste the
// result into markup without checking for emptiness.
std::string string_field(const json& object, const char* name, const std::string& where) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
    throw std::runtime_error(where + ": \"" + name + "\" must be a non-empty string");
  return it->get<std::string>();
}

// One button of the tab bar, as the delivered markup has always written it: the first tab active.
std::string tab_button(const json& tab, bool first, const std::string& where) {
  const std::string route = string_field(tab, "route", where);
  // Without a pane, route "logs" targets "tab-logs". A pane that is present but empty throws
  // instead of using this default.
  const std::string pane = tab.contains("pane") ? string_field(tab, "pane", where) : "tab-" + route;
  return "    <li class=\"nav-item\" role=\"presentation\">\n        <button class=\"nav-link" +
         std::string(first ? " active" : "") + "\" id=\"tab-btn-" + route +
         "\" data-bs-toggle=\"tab\" data-bs-target=\"#" + pane + "\" data-route=\"" + route +
         "\" type=\"button\" role=\"tab\"><i class=\"bi " + string_field(tab, "icon", where) +
         " me-1\"></i>" + string_field(tab, "label", where) + "</button>\n    </li>\n";
}

}  // namespace

PageFill fill_page(const std::string& manifest_json,
                   const std::function<std::string(const std::string&)>& read,
                   const std::function<std::string(const std::string&)>& read_script) {
  const json manifest = json::parse(manifest_json);
  PageFill fill;
  fill.tab_bar = "<ul class=\"nav nav-tabs\" role=\"tablist\">\n";
  bool first_tab = true;
  for (const json& slot : manifest.at("slots")) {
    const std::string name = string_field(slot, "name", "a slot");
    if (fill.slots.contains(name)) throw std::runtime_error("slot " + name + " is listed twice");
    fill.slot_order.push_back(name);
    // Creates the entry even when the slot has no blocks, so a later lookup by name finds an empty
    // string.
    std::string& out = fill.slots[name];
    std::size_t index = 0;
    for (const json& block : slot.at("blocks")) {
      const std::string where = "slot " + name + ", block " + std::to_string(index++);
      if (block.contains("tab")) {
        fill.tab_bar += tab_button(block.at("tab"), first_tab, where);
        // The flag spans all slots, so one button at most in the whole bar is active.
        first_tab = false;
      }
      if (block.contains("markup")) out += read(string_field(block, "markup", where));
      if (block.contains("data")) {
        const json& data = block.at("data");
        out += "<script type=\"application/json\" id=\"" + string_field(data, "id", where) + "\">\n" +
               read(string_field(data, "file", where)) + "</script>\n";
      }
      // An empty scripts array counts as no scripts, so it yields no script element and can't
      // support a view.
      const bool has_scripts = block.contains("scripts") && !block.at("scripts").empty();
      if (block.contains("view") && !(block.contains("tab") && has_scripts))
        throw std::runtime_error(where + ": a view needs a tab and the scripts that define it");
      if (!has_scripts) continue;
      // The block's files share one element in listed order, and the declare call follows them
      // because it names the object they define.
      out += "<script>\n";
      for (const json& file : block.at("scripts")) {
        if (!file.is_string()) throw std::runtime_error(where + ": a script must be a file name");
        out += read_script(file.get<std::string>());
      }
      // The view's object exists now; PageViews wires its init, its onShow and its address.
      if (block.contains("view"))
        out += "PageViews.declare('" + string_field(block.at("tab"), "route", where) + "', " +
               string_field(block, "view", where) + ");\n";
      out += "</script>\n";
    }
  }
  fill.tab_bar += "</ul>\n";
  return fill;
}

}  // namespace velk::tools
