// VarnexThumbnailer: decodes one preview at a time for the app, contained (docs/
// thumbnail-helper.md). The app starts it with a socket as descriptor 3 and nothing else to say;
// it limits itself, readies its decoders, locks itself to reading its fonts, installs its
// system-call filter and serves the socket.
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <vector>

#include "VarnexKessa/previews/PdfPreview.h"
#include "VarnexKessa/previews/PreviewDecoding.h"
#include "VarnexThumbnailer/HelperFonts.h"
#include "VarnexThumbnailer/HelperLandlock.h"
#include "VarnexThumbnailer/HelperLimits.h"
#include "VarnexThumbnailer/HelperServer.h"
#ifdef KESSA_THUMBNAILER_PROBE
#include "VarnexThumbnailer/ThumbnailerProbe.h"
#endif

namespace {

constexpr int kSocket = 3;

// Decoders report malformed files as warnings: for hostile input that is noise, not news.
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

int main() {
  const pid_t parent = ::getppid();
  struct stat facts {};
  if (::fstat(kSocket, &facts) != 0 || !S_ISSOCK(facts.st_mode)) return 2;
  qInstallMessageHandler(dropMessage);
  int landlockAbi = 0;
  try {
    varnex::thumbnailer::restrict(parent);
    varnex::PreviewDecoding::initialise();
    std::vector<std::filesystem::path> readable = varnex::thumbnailer::readyFonts();
    readable.emplace_back(varnex::PdfPreview::kDataFolder);
    landlockAbi = varnex::thumbnailer::lockFiles(readable);
    varnex::thumbnailer::filter();
  } catch (const std::exception&) {
    return 3;
  }
#ifdef KESSA_THUMBNAILER_PROBE
  const int status =
      varnex::thumbnailer::serve(kSocket, varnex::thumbnailer::probeHooks(landlockAbi));
#else
  (void)landlockAbi;
  const int status = varnex::thumbnailer::serve(kSocket);
#endif
  // Under the filter nothing is left to flush, and the exit handlers of some runtimes (the leak
  // checker of sanitizer builds) would need what the filter refuses.
  std::_Exit(status);
}
