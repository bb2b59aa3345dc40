// kessa-smb-serve-folder --folder DIR --user U --password P [--port N]: serves DIR as the share
// "kessa" of an SMB server on 127.0.0.1 (the server alone, over the local-folder file system)
// until it is sent SIGINT or SIGTERM. Its first line on standard output is the port it listens
// on (useful with --port 0, the default, which picks a free one), printed once it listens. For
// tests with real clients (smbclient, smbtorture, impacket) and for benchmarks beside Samba.
#include <signal.h>

#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "tests/native-smb/folder/LocalFolderFilesystem.h"

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {{"--port", "0"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  const int port = std::atoi(options["--port"].c_str());
  if (argc % 2 == 0 || options["--folder"].empty() || options["--user"].empty() ||
      options.count("--password") == 0 || port < 0 || port > 65535) {
    std::cerr << "usage: kessa-smb-serve-folder --folder DIR --user U --password P [--port N]\n";
    return 2;
  }

  // The signals are taken by sigwait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    smb::Server server("LUMA", smb::dispatchChain);
    server.addUser(options["--user"], options["--password"]);
    server.share("kessa",
                 std::make_shared<kessa::testing::LocalFolderFilesystem>(options["--folder"]));
    kessa::UniqueFd listener = smb::Server::listenOnLoopback(static_cast<std::uint16_t>(port));
    std::cout << smb::Server::portOf(listener.get()) << std::endl;
    std::thread serving([&] { server.serve(std::move(listener)); });
    int received = 0;
    sigwait(&signals, &received);
    server.close();
    serving.join();
  } catch (const std::exception& error) {
    std::cerr << "kessa-smb-serve-folder: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
