/*
 * Checks the asset server against the real embedded files and against a small damaged table,
 * calling serve() directly without a web view. The tests also tie together things kept in
 * different places: the window's first colours and the style sheet, and the injected scripts and
 * the policy that admits them by hash.
 */
#include "host/asset_server.h"

#include <gtest/gtest.h>

#include <string>

#include "host/page_scripts.h"
#include "ui/theme.h"

namespace host {
namespace {

TEST(AssetServer, ServesTheBuiltInPageWithMediaTypesAndPolicy) {
  AssetServer server(embeddedAssets(), "default-src 'self'");
  auto index = server.serve("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.mimeType, "text/html");
  EXPECT_NE(index.body.find("<title>Korvi</title>"), std::string::npos);
  // The policy passed to the constructor must come back unchanged on HTML; the files below must
  // carry none.
  EXPECT_EQ(index.contentSecurityPolicy, "default-src 'self'");

  struct Case {
    const char* path;
    const char* mimeType;
  } files[] = {{"/assets/main.js", "text/javascript"},
               {"/assets/main.css", "text/css"},
               {"/favicon.png", "image/png"}};
  for (const auto& file : files) {
    auto response = server.serve(file.path);
    EXPECT_EQ(response.status, 200) << file.path;
    EXPECT_EQ(response.mimeType, file.mimeType) << file.path;
    EXPECT_FALSE(response.body.empty()) << file.path;
    EXPECT_FALSE(response.contentSecurityPolicy) << file.path;
  }
  // The window icon: a 32 x 32 PNG, 8 bits per channel, RGBA (IHDR right after the signature).
  auto icon = server.serve("/favicon.png").body;
  // Stops the test before the fixed offsets below are read; the highest is 25.
  ASSERT_GT(icon.size(), 26u);
  EXPECT_EQ(icon.substr(1, 3), "PNG");
  // The signature takes 8 bytes and the chunk length 4, so the chunk's name starts at offset 12.
  EXPECT_EQ(icon.substr(12, 4), "IHDR");
  // The explicit length 8 is needed because the text contains zero bytes. Width and height are
  // big-endian, 0x20 = 32 each.
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
  EXPECT_EQ(icon[24], 8);
  EXPECT_EQ(icon[25], 6);

  // The path is only compared with the table's entries, never resolved on disk, so this is just
  // another unknown name.
  auto missing = server.serve("/../etc/passwd");
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.contentSecurityPolicy);
}

TEST(AssetServer, ThePageIsServedInTheStoredThemeWhoseBackgroundTheWindowShowsFirst) {
  AssetServer server(embeddedAssets(), "");
  EXPECT_NE(server.serve("/").body.find("<html lang=\"en\" data-theme=\"dark\">"),
            std::string::npos);
  std::string theme = "light";
  // Captured by reference, so the assignment to `theme` further down reaches the server without
  // setting it again.
  server.setPageTheme([&] { return theme; });
  EXPECT_NE(server.serve("/index.html").body.find("data-theme=\"light\""), std::string::npos);
  theme = "dark";  // asked at each request: a reload after a change gets the new one
  EXPECT_NE(server.serve("/").body.find("data-theme=\"dark\""), std::string::npos);

  // The window's first colour is the page's "background" role in each theme.
  const std::string css = server.serve("/assets/main.css").body;
  const auto light = css.find(":root[data-theme=\"light\"]");
  ASSERT_NE(light, std::string::npos);
  const std::string dark = "--color-background: " + std::string(ui::kDarkBackground) + ";";
  const std::string lightRule = "--color-background: " + std::string(ui::kLightBackground) + ";";
  // The dark value must come before the light block. Were it missing, find would give npos, the
  // largest value, and the check would fail.
  EXPECT_LT(css.find(dark), light);
  EXPECT_GT(css.find(lightRule, light), light);
  // The comparison above would also hold for npos, so the rule's presence is checked separately.
  EXPECT_NE(css.find(lightRule), std::string::npos);
}

TEST(AssetServer, DamagedDataIsAnErrorNotAShortFile) {
  static const unsigned char garbage[] = {1, 2, 3, 4};
  // Four bytes recorded as expanding to 100: whether the decoder rejects them or yields another
  // size, file() throws, and serve() lets the exception through.
  const EmbeddedAsset assets[] = {{"/index.html", "text/html", garbage, 100}};
  AssetServer server(assets, "");
  EXPECT_THROW(server.serve("/index.html"), std::runtime_error);
}

TEST(ContentSecurityPolicy, AdmitsExactlyTheInjectedScripts) {
  // SHA-256 of the empty text, base64.
  EXPECT_EQ(scriptHashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  auto scripts = pageScripts("KEY-KEY-KEY-KEY-KEY-");
  // The indexes 0 to 2 used below depend on this count, so a mismatch ends the test here.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].find("\"KEY-KEY-KEY-KEY-KEY-\""), std::string::npos);

  std::vector<std::string> hashes;
  for (const auto& script : scripts) hashes.push_back(scriptHashSource(script));
  // The whole policy is compared, so an additional source, a different order of hashes or a
  // changed directive fails the test.
  EXPECT_EQ(contentSecurityPolicy(hashes), "default-src 'self'; script-src 'self' " + hashes[0] +
                                               " " + hashes[1] + " " + hashes[2] +
                                               "; style-src 'self' 'unsafe-inline'; img-src 'self' "
                                               "data: https:; connect-src 'self'; object-src "
                                               "'none'; base-uri 'self'; frame-ancestors 'none'");
}

}  // namespace
}  // namespace host
