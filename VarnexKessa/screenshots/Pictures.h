// How the app's pictures are drawn and named, shared by kessa-screenshots and the picture tests:
// a view laid out at its size and grabbed at the screen's device pixel ratio, and the file
// <folder>/<state>-<light|dark>[@2x].png for the current appearance. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace varnex {

// A named state of kessa-screenshots: its name and what makes its view, ready to draw.
using ScreenshotState = std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>;

// `view` laid out (adjusted to its size hint unless it was resized) and drawn; a translucent one
// (the launcher's panel) over a desktop grey of the current appearance, as it is seen.
QImage drawPicture(QWidget& view);

// Runs Qt's events (which carry the posed views' tasks) until `done` holds or 10 s passed, and
// then a few rounds more for what those last events posted.
void settleEvents(const std::function<bool()>& done);

// <folder>/<state>-light.png or -dark.png, after the current appearance; at a device pixel
// ratio of 2, <state>-light@2x.png or -dark@2x.png.
std::filesystem::path pictureFile(const std::filesystem::path& folder, const std::string& state,
                                  int ratio = 1);

}  // namespace varnex
