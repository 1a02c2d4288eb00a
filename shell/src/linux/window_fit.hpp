#pragma once
// The size a new window opens at: the configured one, made smaller where the screen is, so
// that the whole window, title bar included, lies inside the part of the screen the panels
// leave free. The minimum gives way too when even it does not fit.

namespace shell::gtk {

struct FitSize {
  int width = 0;
  int height = 0;
  bool operator==(const FitSize&) const = default;
};

struct WindowFit {
  FitSize size;
  FitSize minimum;
  bool operator==(const WindowFit&) const = default;
};

// `room` is what the window's content may take: the work area less the frame the desktop adds.
WindowFit fit_window(FitSize wanted, FitSize minimum, FitSize room);

}  // namespace shell::gtk
