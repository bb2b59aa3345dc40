// How a scroll area shows to assistive technology: its viewport, the containers of its visible
// scroll bars and its visible corner widget, in that order, where an index outside that list
// names no child. A reader asks for a child by an index from a count it read earlier; Qt's own
// interface reads past its list when a scroll bar hid in between, and the program went down.
// install() once the QApplication exists, on the main thread; it covers every scroll area asked
// for after it.
#pragma once

namespace varnex {

class ScrollAreaAccessibility {
 public:
  static void install();
};

}  // namespace varnex
