// The drive browser's named states for kessa-screenshots, over a scripted presenter: each makes
// the window (or the window with its open menu drawn over it) at its size, ready to grab.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varnex {

using ScreenshotState = std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>;

// browser-grid, browser-list, browser-empty-folder, browser-empty-pinned, browser-marquee,
// browser-context-menu, browser-location-menu, browser-signed-out, browser-loading,
// browser-error, browser-small (940 × 620).
std::vector<ScreenshotState> browserShots();

class BrowserWindowView;

// The window of browser-grid (1120 × 740) with `dress` applied to it (parts placed, the column
// scrolled) once it is laid out.
std::unique_ptr<QWidget> browserShot(const std::function<void(BrowserWindowView&)>& dress);

}  // namespace varnex
