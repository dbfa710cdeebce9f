/*
 * Maps a request path to a built-in page file with its content type. The match is exact, and an
 * unlisted path gives null.
 */
#include "assets.h"

#include "font/vga_font.h"

namespace web {

namespace assets {
extern const std::string_view kIndexHtml;
extern const std::string_view kPanelCss;
extern const std::string_view kPanelJs;
}  // namespace assets

const Asset* FindAsset(std::string_view path) {
  // Static, because callers get a pointer into this table that must stay valid after the return.
  static const Asset kAssets[] = {
      {"/", "text/html; charset=utf-8", assets::kIndexHtml},
      {"/panel.css", "text/css; charset=utf-8", assets::kPanelCss},
      {"/panel.js", "text/javascript; charset=utf-8", assets::kPanelJs},
      {"/vga-font.bin", "application/octet-stream",
       {reinterpret_cast<const char*>(font::kVgaFont.data()), font::kVgaFont.size()}},
  };
  for (const Asset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace web
