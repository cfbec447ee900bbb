// Build-time generator for the program's built-in bytes.
//
//   embed_assets <assets-dir> <scripts-dir> <out-dir> <name>...
//
// Every <name> (a path relative to <assets-dir>, such as "css/dashboard.css") becomes one entry of
// the asset table; a file made by an earlier build step is given as <name>=<file>, served as
// <name> and read from <file>. The page template assets/index.html is expanded: each line that
// holds only
//   <!-- @slot name -->      is replaced by that slot's blocks from assets/page/manifest.json,
//                            whose scripts are read from <scripts-dir> (the build's copies of
//                            assets/page/'s scripts without comments and white space, written by
//                            tools/minify-page-scripts.mjs under the same names),
//   <!-- @tab-bar -->        by the tab bar made from the blocks' tab declarations,
//   <!-- @include page/f --> by that file's bytes,
// and the result is cut at the two "{{BASE_PATH}}" markers into three fixed parts. The bytes are
// pulled into the image with `.incbin`, so nothing is copied into generated C++ source; the C++
// side only gets names, symbols and sizes.
//
// Text (style sheets, scripts, SVG) is also kept gzip-compressed, for clients that accept it: an
// asset as one gzip file, the page's three parts as deflate blocks that the server joins around
// the escaped base path into one gzip file per request (http/page_gzip.hpp). Fonts are left
// alone: WOFF and WOFF2 are compressed already.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gzip_build.hpp"
#include "page_manifest.hpp"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed_assets: " << message << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_if_changed(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == bytes) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) die("cannot write " + path.string());
  out << bytes;
  if (!out) die("cannot write " + path.string());
}

// Expands the directive lines of the page template and of the files it includes. Included files
// are taken verbatim; a trailing line feed of the included file is kept so that the line structure
// stays as written. Every slot of the manifest is filled once, in the manifest's order.
class PageExpander {
 public:
  PageExpander(fs::path assets_dir, fs::path scripts_dir)
      : assets_dir_(std::move(assets_dir)), scripts_dir_(std::move(scripts_dir)) {
    try {
      fill_ = velk::tools::fill_page(
          read_file(assets_dir_ / "page/manifest.json"),
          [this](const std::string& rel) { return expand(read_page_file(rel), 1); },
          [this](const std::string& rel) { return read_script(rel); });
    } catch (const std::exception& e) {
      die(std::string("page/manifest.json: ") + e.what());
    }
  }

  std::string page() {
    std::string out = expand(read_file(assets_dir_ / "index.html"), 0);
    if (next_slot_ != fill_.slot_order.size())
      die("index.html lacks the slot " + fill_.slot_order[next_slot_]);
    return out;
  }

 private:
  static const std::string& inside_page(const std::string& rel) {
    if (rel.find("..") != std::string::npos) die("page/manifest.json names a file outside page/: " + rel);
    return rel;
  }

  std::string read_page_file(const std::string& rel) {
    return read_file(assets_dir_ / "page" / inside_page(rel));
  }

  // A script of the page as the page holds it: the build's minified copy.
  std::string read_script(const std::string& rel) { return read_file(scripts_dir_ / inside_page(rel)); }

  std::string slot(const std::string& name) {
    if (next_slot_ == fill_.slot_order.size() || fill_.slot_order[next_slot_] != name)
      die("index.html's slot " + name + " is not the manifest's next slot");
    ++next_slot_;
    return fill_.slots.at(name);
  }

  std::string expand(const std::string& text, int depth) {
    if (depth > 4) die("include nesting too deep");
    static const std::string kOpen = "<!-- @";
    static const std::string kClose = " -->";
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t eol = text.find('\n', pos);
      std::size_t line_end = eol == std::string::npos ? text.size() : eol + 1;
      std::string_view line(text.data() + pos, line_end - pos);
      std::string_view trimmed = line;
      while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
        trimmed.remove_prefix(1);
      while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
        trimmed.remove_suffix(1);
      if (trimmed.starts_with(kOpen) && trimmed.ends_with(kClose)) {
        const std::string directive(
            trimmed.substr(kOpen.size(), trimmed.size() - kOpen.size() - kClose.size()));
        if (directive.starts_with("include page/"))
          out += expand(read_page_file(directive.substr(13)), depth + 1);
        else if (directive.starts_with("slot ") && depth == 0)
          out += slot(directive.substr(5));
        else if (directive == "tab-bar" && depth == 0)
          out += fill_.tab_bar;
        else
          die("unknown or misplaced directive: " + directive);
      } else {
        out.append(line);
      }
      pos = line_end;
    }
    return out;
  }

  fs::path assets_dir_;
  fs::path scripts_dir_;
  velk::tools::PageFill fill_;
  std::size_t next_slot_ = 0;
};

// Whether a built-in file is text that compresses.
bool compressible(const std::string& name) {
  for (const std::string_view ext : {".css", ".js", ".svg"})
    if (name.ends_with(ext)) return true;
  return false;
}

std::string symbol_for(std::size_t index) { return "velk_embedded_" + std::to_string(index); }

// A double-quoted string literal, as both the assembler and C++ read it: quotes and backslashes
// escaped (the names and paths quoted hold no other special characters).
std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: embed_assets <assets-dir> <scripts-dir> <out-dir> <name>...");
  const fs::path assets_dir = fs::absolute(argv[1]);
  const fs::path scripts_dir = fs::absolute(argv[2]);
  const fs::path out_dir = fs::absolute(argv[3]);
  fs::create_directories(out_dir);

  // Each asset's name and the file its bytes come from, sorted by name in byte order
  // (std::string compares as unsigned chars).
  std::vector<std::pair<std::string, fs::path>> assets;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      assets.emplace_back(arg, assets_dir / arg);
    } else {
      assets.emplace_back(arg.substr(0, eq), fs::absolute(arg.substr(eq + 1)));
    }
  }
  std::sort(assets.begin(), assets.end());
  std::vector<std::string> names;
  for (const auto& asset : assets) names.push_back(asset.first);
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) die("duplicate asset name");

  // The page: expanded, then cut at the two insertion points.
  const std::string page = PageExpander(assets_dir, scripts_dir).page();
  static const std::string kMarker = "{{BASE_PATH}}";
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = page.find(kMarker, start)) != std::string::npos; start = at + kMarker.size())
    parts.push_back(page.substr(start, at - start));
  parts.push_back(page.substr(start));
  if (parts.size() != 3) die("index.html must hold exactly two {{BASE_PATH}} markers");

  struct Blob {
    fs::path path;
    std::size_t size;
  };
  std::vector<Blob> blobs;
  // Writes `bytes` to the output directory as `file` and adds it to the blobs; returns its index.
  auto add_generated = [&](const std::string& file, const std::string& bytes) {
    const fs::path path = out_dir / file;
    fs::create_directories(path.parent_path());
    write_if_changed(path, bytes);
    blobs.push_back({path, bytes.size()});
    return blobs.size() - 1;
  };
  // Blob order: the assets, the page's parts, then the compressed forms that exist.
  for (const auto& [name, file] : assets) blobs.push_back({file, fs::file_size(file)});
  for (std::size_t i = 0; i < parts.size(); ++i)
    add_generated("page_part" + std::to_string(i) + ".html", parts[i]);

  std::vector<std::optional<std::size_t>> asset_gzip(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!compressible(names[i])) continue;
    const std::string packed = velk::tools::gzip(read_file(assets[i].second));
    if (packed.size() < blobs[i].size) asset_gzip[i] = add_generated("gzip/" + names[i] + ".gz", packed);
  }
  std::vector<std::size_t> page_gzip;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string packed = velk::tools::deflate_part(parts[i], i + 1 == parts.size());
    if (i == 0) packed.insert(0, velk::tools::gzip_header());
    page_gzip.push_back(add_generated("gzip/page_part" + std::to_string(i) + ".deflate", packed));
  }

  std::ostringstream s;
  s << "/* Generated by embed_assets. Do not edit. */\n"
    << "\t.section .rodata.velk_embedded,\"a\",@progbits\n";
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    s << "\t.balign 64\n\t.globl " << symbol_for(i) << "\n\t.type " << symbol_for(i) << ", @object\n"
      << symbol_for(i) << ":\n\t.incbin " << quote(blobs[i].path.string()) << "\n\t.size " << symbol_for(i)
      << ", " << blobs[i].size << "\n";
  }
  s << "\t.section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out_dir / "embedded_assets.S", s.str());

  auto view_of = [&](std::size_t blob) {
    return "std::string_view(" + symbol_for(blob) + ", " + std::to_string(blobs[blob].size) + ")";
  };
  std::ostringstream c;
  c << "// Generated by embed_assets. Do not edit.\n#include \"http/embedded.hpp\"\n\n";
  for (std::size_t i = 0; i < blobs.size(); ++i) c << "extern \"C\" const char " << symbol_for(i) << "[];\n";
  c << "\nnamespace velk::http::embedded {\n\nconstinit const std::array<Entry, " << names.size()
    << "> kAssets = {{\n";
  for (std::size_t i = 0; i < names.size(); ++i)
    c << "    {" << quote(names[i]) << ", " << view_of(i) << ", "
      << (asset_gzip[i] ? view_of(*asset_gzip[i]) : "std::string_view()") << "},\n";
  c << "}};\n\nconstinit const std::array<PagePart, 3> kPageParts = {{\n";
  for (std::size_t i = 0; i < 3; ++i)
    c << "    {" << view_of(names.size() + i) << ", " << view_of(page_gzip[i]) << ", "
      << velk::tools::crc32_of(parts[i]) << "u},\n";
  c << "}};\n\n}  // namespace velk::http::embedded\n";
  write_if_changed(out_dir / "embedded_assets.cpp", c.str());
  return 0;
}
