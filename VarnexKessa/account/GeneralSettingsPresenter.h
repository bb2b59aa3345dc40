// The logic of the settings window's General page, without Qt: whether the Account group shows
// the sign-in panel (no connection, or its credential was refused) or its rows (the e-mail, or
// "Connected with an access key", and the session with "Sign out", enabled only while the model
// is idle: no operation runs and no import is unfinished), the Workspace's fixed name, and what an
// appearance press stores and asks the view to apply. The view applies them, shows the Updates
// section and calls the model; nothing here keeps state. Stateless; main thread (the settings
// store's).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "VarnexKessa/app/SettingsStore.h"

namespace varnex {

struct GeneralSettingsPresenter {
  static constexpr const char* kAccessKeyConnection = "Connected with an access key";
  static constexpr const char* kWorkspaceName = "Varnex Kessa";

  // What the Account group shows of the model.
  struct Facts {
    bool connected = false;  // the model has a client
    bool needsSignIn = false;
    std::optional<std::string> accountEmail = {};
    bool idle = true;  // no operation runs and no import is unfinished
  };

  struct Account {
    bool signIn = false;       // the sign-in panel in place of the rows below
    std::string email = {};    // the Email row's detail
    std::string session = {};  // the Session row's detail
    bool signOutEnabled = false;
    bool operator==(const Account&) const = default;
  };
  static Account account(const Facts& facts);
  // True when going from `shown` to `now` needs the group built again (the panel or the rows,
  // the e-mail); otherwise only the sign-out button's state changes.
  static bool rebuilds(const Account& shown, const Account& now);

  // The Theme row's detail.
  static std::string_view themeDetail();

  // An appearance press: the choice pressed and whether the app follows the desktop's
  // appearance with it (else it applies the choice itself).
  struct AppearancePress {
    std::string_view choice;
    bool followsSystem = false;
  };
  // Stores choice `index` (of AppearanceChoice::kChoices). When the store cannot be written the
  // stored choice stays as it was, and the press still applies to this run.
  static AppearancePress pressAppearance(SettingsStore& settings, std::size_t index);
};

}  // namespace varnex
