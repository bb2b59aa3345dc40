// instance-forward-for-testing <folder> [arguments...]: a later start of the app as far as the
// hand-off goes: forwards the app URLs among its arguments to the instance listening in
// <folder>, and exits 0 once answered, 1 otherwise.
#include <string>
#include <vector>

#include "VarnexKessa/app/InstanceForwarder.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  return varnex::InstanceForwarder::forward(argv[1], varnex::InstanceMessage::of(arguments)) ? 0
                                                                                             : 1;
}
