// The logic of the connection sheet, without Qt: the two fields as typed, and from them and the
// model's facts the connect button's title and whether it acts, the hints, and the request a
// press (or Return) makes; the view shows the model's error itself. The view applies it and
// forwards input. One owner; main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnex {

class ConnectionPresenter {
 public:
  // What the sheet reads of the model on each redraw.
  struct Facts {
    bool busy = false;
    bool driveMounted = false;  // some drive of the model is mounted (either transport)
    bool shortcutUnavailable = false;
  };
  // The model's connect(endpoint, token, persist: true, no journal binding).
  struct Request {
    std::string endpoint;  // exactly as typed
    std::string token;     // blanks and line breaks at either end removed
    friend bool operator==(const Request&, const Request&) = default;
  };

  static constexpr std::string_view kDevelopmentEndpoint = "http://127.0.0.1:8790";
  static constexpr std::string_view kTitle = "Connect your account.";
  static constexpr std::string_view kMountedHint = "Eject the current drive to change connections.";

  // The address the sheet starts with: the saved one (the last successful connection), else
  // the build's default (app.json), else the development address.
  static std::string initialEndpoint(const std::optional<std::string>& saved,
                                     const std::optional<std::string>& bundled);
  // `text` without blanks, tabs, line breaks and no-break spaces at either end.
  static std::string trimmed(std::string_view text);

  explicit ConnectionPresenter(std::string endpoint) : endpoint(std::move(endpoint)) {}

  // Edited by the view.
  std::string endpoint;
  std::string token;

  // "Connecting…" while busy, else "Connect".
  std::string connectTitle(const Facts& facts) const;
  // False while the key is blank, the model is busy or a drive is mounted; an empty address
  // does not stop it (the model's address check answers that).
  bool canConnect(const Facts& facts) const;
  // The hints under the fields, each shown only when it applies.
  std::optional<std::string> mountedHint(const Facts& facts) const;
  std::optional<std::string> shortcutHint(const Facts& facts) const;
  // The sentence under the key field, in its Linux wording: true because saving has no
  // fallback outside the keyring.
  static std::string keyringSentence();

  // The connect button or Return: the request to run (the view first clears the model's error),
  // or none while the button is disabled.
  std::optional<Request> connect(const Facts& facts) const;
};

}  // namespace varnex
