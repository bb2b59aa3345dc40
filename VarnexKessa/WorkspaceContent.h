// The workspace window's content as a factory, so that the drive browser takes the placeholder's
// place without the app shell changing: it is called once, when the window is first made, with
// the model and the window's two actions. placeholderWorkspace() is the content until then: the
// sign-in panel (with "Connect with access key", which requests the connection sheet) while there
// is no session or the service asks for a new sign-in, else the drives (WorkspacePlaceholder).
// Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "VarnexKessa/account/view/SignInView.h"
#include "VarnexKessa/model/KessaModel.h"
#include "VarnexKessa/model/ModelServices.h"

namespace varnex {

struct WorkspaceActions {
  std::function<void()> search;       // show the search panel
  std::function<void()> setup;        // show the setup window
  std::function<void()> statusPanel;  // show the status panel (a desktop without a tray)
};

// Makes the content; the model, and what the factory captured, must outlive it.
using WorkspaceContent =
    std::function<std::unique_ptr<QWidget>(KessaModel& model, WorkspaceActions actions)>;

// `browserSignIn` and `openLink` must outlive every content made.
WorkspaceContent placeholderWorkspace(BrowserSignIn& browserSignIn,
                                      SignInView::LinkOpener openLink);

// The drive browser's window (DriveBrowser under its views), with the sign-in panel in its
// signed-out place; the browser's settings and work go to `services`' settings store, executor
// and workers. `services`, `browserSignIn` and `openLink` must outlive every content made.
WorkspaceContent browserWorkspace(ModelServices& services, BrowserSignIn& browserSignIn,
                                  SignInView::LinkOpener openLink);

}  // namespace varnex
