// The movie decoder alone, built without the sanitizers so that valgrind can watch every write,
// those of FFmpeg's scaler among them (AddressSanitizer sees only what it compiled): prints the
// size of the first frame of each movie named on the command line, "none" when there is none.
#include <QFile>
#include <chrono>
#include <cstdio>

#include "VarnexKessa/previews/MovieFrameDecoder.h"

int main(int argc, char** argv) {
  varnex::MovieFrameDecoder::silence();
  for (int i = 1; i < argc; ++i) {
    QFile movie(argv[i]);
    if (!movie.open(QIODevice::ReadOnly)) return 2;
    const std::optional<QImage> frame = varnex::MovieFrameDecoder::firstFrame(
        movie, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (frame) {
      std::printf("%dx%d\n", frame->width(), frame->height());
    } else {
      std::printf("none\n");
    }
  }
  return 0;
}
