// Everything the app's model reaches outside itself, in one struct of injected services, so that
// a test can put a fake in any slot. The app fills it with the real ones (ModelServices::real in
// the shell); every referenced object must outlive the model. Plain struct.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/PreviewCache.h"
#include "KessaCore/client/KessaClient.h"
#include "KessaCore/drive/MountedDirectoryReader.h"
#include "KessaCore/network/NetworkPolicy.h"
#include "KessaCore/records/JournalAccountBinding.h"
#include "KessaCore/saved/SavedChangesStore.h"
#include "KessaCore/transfers/import/ImportQueue.h"
#include "VarnexKessa/app/AppInfo.h"
#include "VarnexKessa/app/DefaultPaths.h"
#include "VarnexKessa/app/MainExecutor.h"
#include "VarnexKessa/app/SettingsStore.h"
#include "VarnexKessa/app/Updater.h"
#include "VarnexKessa/model/AppActivity.h"
#include "VarnexKessa/model/Confirm.h"
#include "VarnexKessa/model/Desktop.h"
#include "VarnexKessa/model/FilePanels.h"
#include "VarnexKessa/model/PreviewPipeline.h"
#include "VarnexKessa/mount/IMountController.h"
#include "VarnexKessa/mount/MountRelease.h"
#include "VarnexKessa/mount/MountSystem.h"
#include "VarnexKessa/mount/NativeMount.h"
#include "VarnexKessa/mount/SidebarEntries.h"
#include "VarnexKessa/signin/BrowserSignIn.h"
#include "VarnexKessa/signin/SecretStore.h"
#include "platform/Clock.h"
#include "platform/TaskGroup.h"

namespace varnex {

// What a client of the session is made from.
struct ClientRequest {
  std::string endpoint;  // checked already (KessaClient::validatedURL)
  std::string token;
  std::optional<kessa::JournalAccountBinding> binding;
  std::filesystem::path policyFile;     // the support folder's network-policy.json
  std::filesystem::path supportFolder;  // the managed cache location's folder
};

struct ModelServices {
  // Makes the session's client; throws what the KessaClient initialisers throw (the binding's 409).
  using ClientFactory =
      std::function<std::shared_ptr<kessa::KessaClient>(const ClientRequest& request)>;
  // Makes one drive's mount controller (the real one: NativeMount over the app's MountContext).
  using MountControllerFactory =
      std::function<std::unique_ptr<IMountController>(MountRequest request)>;

  const kessa::Clock& clock;
  MainExecutor& executor;
  kessa::TaskGroup& workers;
  // The standard settings store, and the one the model was given for `setupCompleted`.
  SettingsStore& settings;
  SettingsStore& preferences;
  ClientFactory clients;
  const MountSystem& mountSystem;
  MountControllerFactory mountControllers;
  // Sign-out's sweep and renewal's detach (what connect asks of the mounts of the support folder).
  const MountRelease& mountRelease;
  const SidebarEntries& sidebar;
  kessa::ImportQueue& imports;
  // The stores the model builds on first use, over the support folder.
  std::function<std::shared_ptr<kessa::SavedChangesStore>(const std::filesystem::path& mounts)>
      savedChangesStore = [](const std::filesystem::path& mounts) {
        return std::make_shared<kessa::SavedChangesStore>(mounts);
      };
  std::function<std::unique_ptr<kessa::ContentCacheMaintenance>(const std::filesystem::path&)>
      cacheMaintenance = [](const std::filesystem::path& support) {
        return std::make_unique<kessa::ContentCacheMaintenance>(
            kessa::ContentCacheMaintenance::managed(support));
      };
  std::function<std::unique_ptr<kessa::PreviewCache>(const std::filesystem::path&)> previewCache =
      [](const std::filesystem::path& support) {
        return std::make_unique<kessa::PreviewCache>(support);
      };
  // The app's thumbnail service (the browser's adapter over its pipeline), whose memory the cache
  // operations also clear; none: no previews, and none held in this process.
  PreviewPipeline* previews = nullptr;
  // How a mounted folder is read again through the mounted volume (lists it and drops the list).
  kessa::MountedDirectoryReader::Enumerate listMountedFolder =
      kessa::MountedDirectoryReader::listFolder;
  // The user's secret store, under the stored credentials.
  SecretStore& credentials;
  // The app's one browser sign-in (its opener hands the page to the system browser).
  BrowserSignIn& browserSignIn;
  AppInfo appInfo;
  // Makes the app's updater when the shell starts updates; empty in a build without them.
  UpdaterFactory updaters = {};
  Desktop& desktop;
  Confirm& confirm;
  const AppActivity& activity;
  DefaultPaths paths;
  // The process environment's variable `name`; none when it is unset.
  std::function<std::optional<std::string>(const std::string& name)> environment =
      [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  // The file panels of downloads and of the cache location; none: no panel opens, and the
  // operations that need one do nothing.
  FilePanels* panels = nullptr;

  // The real factories: KessaClient over `environment` (its parts must outlive the clients), with
  // the request's binding when it has one, no metrics file and the managed cache of the support
  // folder; and NativeMount over `context`, which must outlive the controllers.
  static ClientFactory clientsOf(kessa::ClientEnvironment environment);
  static MountControllerFactory mountControllersOf(const MountContext& context);
};

}  // namespace varnex
