/*
 * Derives the General page's contents from the facts passed in and stores an appearance press. The
 * view compares two account() results with rebuilds() to choose between a new group and a button
 * update.
 */
#include "VarnexKessa/account/GeneralSettingsPresenter.h"

#include <exception>

#include "VarnexKessa/account/AppearanceChoice.h"
#include "VarnexKessa/app/LinuxTexts.h"

namespace varnex {

GeneralSettingsPresenter::Account GeneralSettingsPresenter::account(const Facts& facts) {
  // A refused credential wins over an existing connection.
  if (!facts.connected || facts.needsSignIn) return {.signIn = true};
  return {.signIn = false,
          .email = facts.accountEmail.value_or(kAccessKeyConnection),
          .session = std::string(LinuxTexts::kSignedInOnThisMac.onLinux),
          .signOutEnabled = facts.idle};
}

bool GeneralSettingsPresenter::rebuilds(const Account& shown, const Account& now) {
  // signOutEnabled is left out, so going from idle to busy does not rebuild the rows.
  return shown.signIn != now.signIn || shown.email != now.email || shown.session != now.session;
}

std::string_view GeneralSettingsPresenter::themeDetail() {
  return LinuxTexts::kFollowYourMac.onLinux;
}

GeneralSettingsPresenter::AppearancePress GeneralSettingsPresenter::pressAppearance(
    SettingsStore& settings, std::size_t index) {
  // Outside the try, so an index past the choices throws to the caller.
  const std::string_view pressed = AppearanceChoice::kChoices.at(index);
  try {
    AppearanceChoice::press(settings, pressed);
  } catch (const std::exception&) {
    // A preference: the choice still holds for this run.
  }
  return {pressed, pressed == AppearanceChoice::kChoices[0]};
}

}  // namespace varnex
