/*
 * Clamps each axis on its own, the minimum before the size.
 */
#include "window_fit.hpp"

#include <algorithm>

namespace shell::gtk {

WindowFit fit_window(FitSize wanted, FitSize minimum, FitSize room) {
  const auto axis = [](int want, int least, int space) {
    if (space <= 0) return std::pair{want, least};  // nothing known of the screen
    const int min = std::min(least, space);
    // The outer max lifts a size below the minimum: 300 wanted, 400 least and 1000 of room give
    // 400 for both.
    return std::pair{std::max(std::min(want, space), min), min};
  };
  const auto [width, min_width] = axis(wanted.width, minimum.width, room.width);
  const auto [height, min_height] = axis(wanted.height, minimum.height, room.height);
  return {{width, height}, {min_width, min_height}};
}

}  // namespace shell::gtk
