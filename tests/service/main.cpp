// kessa-test-service --port N --token T [--drive NAME]: runs the service double on 127.0.0.1
// until it is sent SIGINT or SIGTERM. Its first line on standard output is the port it listens
// on (useful with --port 0, which picks a free one), printed once it listens. With --drive, the
// account holds one drive called NAME with a folder and two small files, and a second line
// "drive <id>" follows.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/service/TestService.h"

int main(int argc, char** argv) {
  int port = -1;
  std::string token;
  std::string drive;
  bool known = argc % 2 == 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) {
      port = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--token") == 0) {
      token = argv[i + 1];
    } else if (std::strcmp(argv[i], "--drive") == 0 && argv[i + 1][0] != '\0') {
      drive = argv[i + 1];
    } else {
      known = false;
    }
  }
  if (port < 0 || port > 65535 || token.empty() || !known || argc < 5) {
    std::cerr << "usage: kessa-test-service --port N --token T [--drive NAME]\n";
    return 2;
  }

  // The signals are taken by sigwait below, not by a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    kessa::testing::TestService service(token, port);
    std::cout << service.port() << std::endl;
    if (!drive.empty()) {
      kessa::testing::ServiceModel& model = service.model();
      const std::string id = model.addDrive(drive);
      model.addFolder(id, "/Documents");
      model.addFile(id, "/Welcome.txt", kessa::bytesOf("Welcome to your drive.\n"));
      model.addFile(id, "/Documents/notes.txt", kessa::bytesOf("First notes.\n"));
      std::cout << "drive " << id << std::endl;
    }
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& error) {
    std::cerr << "kessa-test-service: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
