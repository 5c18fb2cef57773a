/*
 * Tests the rule as a table of modes and machines, and the directory scan on a temporary
 * directory, so that the result does not depend on the devices or environment of the machine
 * running it.
 */
#include "host/rendering.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/temp_dir.h"

namespace host {
namespace {

TEST(Rendering, PaintsOnTheCpuWithoutAGpuAndKeepsWebKitsChoicesWithOne) {
  const Rendering cpu{.cpuPainting = true, .canvasAcceleration = false};
  const Rendering webkit{};
  struct Case {
    std::optional<std::string_view> mode;
    bool renderNode;
    Rendering expected;
  };
  // "auto" and "something" are not known modes, so they must give what an unset mode gives for the
  // same machine.
  for (const Case& c : {Case{std::nullopt, false, cpu}, Case{std::nullopt, true, webkit},
                        Case{"auto", false, cpu}, Case{"cpu", true, cpu},
                        Case{"webkit", false, webkit}, Case{"something", true, webkit}}) {
    EXPECT_EQ(chooseRendering(c.mode, c.renderNode), c.expected)
        << (c.mode ? *c.mode : "unset") << " " << c.renderNode;
  }
}

TEST(Rendering, ARenderNodeIsARenderDEntryOfTheDeviceDirectory) {
  base::TempDir dir("korvi-rendering-test");
  EXPECT_FALSE(hasRenderNode(dir.path() / "absent"));
  // The unnamed stream creates an empty file and closes it at once.
  std::ofstream(dir.path() / "card0");
  EXPECT_FALSE(hasRenderNode(dir.path())) << "a display card alone renders nothing off-screen";
  std::ofstream(dir.path() / "renderD128");
  EXPECT_TRUE(hasRenderNode(dir.path()));
}

}  // namespace
}  // namespace host
