// How the app's pictures are drawn and named, shared by kessa-screenshots and the picture tests:
// a view laid out at its size and grabbed at device pixel ratio 1, and the file
// <folder>/<state>-<light|dark>.png for the current appearance. Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

namespace varnex {

// `view` laid out (adjusted to its size hint unless it was resized) and drawn; a translucent one
// (the launcher's panel) over a desktop grey of the current appearance, as it is seen.
QImage drawPicture(QWidget& view);

// Runs Qt's events (which carry the posed views' tasks) until `done` holds or 10 s passed, and
// then a few rounds more for what those last events posted.
void settleEvents(const std::function<bool()>& done);

// <folder>/<state>-light.png or -dark.png, after the current appearance.
std::filesystem::path pictureFile(const std::filesystem::path& folder, const std::string& state);

}  // namespace varnex
