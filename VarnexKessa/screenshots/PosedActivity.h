// The activity cards posed with work on show, shared by kessa-screenshots and the workspace's
// view tests: two uploads (one on its way, one finished) at 2.4 MB/s, a download under way, and an
// import queue of a finished import, one sending and one refused. Main thread only.
#pragma once

#include "VarnexKessa/browser/view/BrowserWindowView.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/panels/view/ImportQueueView.h"

namespace varnex {

// Sets the model's uploads, their rate and the download.
void poseActivity(KessaModel& model);

// Replaces `window`'s import card with one over the posed queue, which shows all its rows while
// the panel stack scrolls, and returns it.
ImportQueueView* placePosedImports(KessaModel& model, BrowserWindowView& window);

}  // namespace varnex
