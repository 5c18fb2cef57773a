#include "ui/layout.h"

namespace ui {

std::vector<store::Position> childPositions(store::Position parent, std::size_t count,
                                            ChildLayout layout) {
  std::vector<store::Position> out;
  out.reserve(count);
  const double n = static_cast<double>(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double step = static_cast<double>(i);
    if (layout == ChildLayout::kCluster) {
      out.push_back({parent.x + (step - (n - 1) / 2) * (CARD_WIDTH + kClusterGap),
                     parent.y + store::LEVEL_STEP});
    } else {
      out.push_back({parent.x, parent.y + store::LEVEL_STEP + step * store::ROW_STEP});
    }
  }
  return out;
}

}  // namespace ui
