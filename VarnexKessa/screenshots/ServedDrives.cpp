/*
 * Sets up a working model over a service double, so that the browser's pictures show listings and
 * previews that were really fetched and rendered. The constructor adds the drives and fills "Work"
 * before the model connects, then runs Qt's loop until the connection is done and the mounts have
 * settled. The model sees `services_`, which passes most of the base services through and replaces
 * the settings, mounts, preview cache and previews with ones owned here. Preview requests pass
 * through a counter, which tells when a picture can be taken.
 */
#include "VarnexKessa/screenshots/ServedDrives.h"

#include <QApplication>
#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRadialGradient>
#include <chrono>
#include <fstream>
#include <stdexcept>

#include "KessaCore/caches/PreviewCache.h"
#include "KessaCore/network/SharedMemoryBudget.h"
#include "KessaCore/records/FileEntry.h"
#include "VarnexKessa/browser/BrowserState.h"
#include "tests/VarnexKessa/previews/MovieFixtures.h"
#include "tests/VarnexKessa/previews/PreviewFixtures.h"
#include "tests/VarnexKessa/support/StandInMount.h"

namespace varnex {

namespace {

constexpr const char* kToken = "screenshots";

// A lake under hills at dusk: a picture with enough detail to tell a preview from a symbol.
QImage landscape(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are in a 300 by 200 space. The 3000 by 2000 photo scales them by 10, and
  // the 320 by 213 embedded preview by about 1.07, so both show the same scene.
  painter.scale(width / 300.0, height / 200.0);
  QLinearGradient sky(0, 0, 0, 120);
  sky.setColorAt(0, QColor(62, 92, 168));
  sky.setColorAt(1, QColor(246, 178, 122));
  painter.fillRect(QRectF(0, 0, 300, 200), sky);
  QRadialGradient sun(QPointF(210, 96), 26);
  sun.setColorAt(0, QColor(255, 236, 180));
  sun.setColorAt(1, QColor(255, 200, 120, 0));
  painter.setBrush(sun);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(210, 96), 26, 26);
  QPainterPath hills(QPointF(0, 120));
  hills.cubicTo(60, 70, 110, 80, 160, 112);
  hills.cubicTo(200, 90, 250, 84, 300, 116);
  hills.lineTo(300, 200);
  hills.lineTo(0, 200);
  painter.setBrush(QColor(44, 78, 70));
  painter.drawPath(hills);
  QLinearGradient water(0, 124, 0, 200);
  water.setColorAt(0, QColor(96, 132, 178));
  water.setColorAt(1, QColor(30, 52, 92));
  // Painted last, as the hills' shape runs down to y 200 and the water has to cover it from y 124.
  painter.fillRect(QRectF(0, 124, 300, 76), water);
  return image;
}

// A square of coloured tiles, as a screenshot or a chart would be.
QImage tiles(int side) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(QColor(250, 250, 248));
  QPainter painter(&image);
  const QColor colours[] = {{232, 96, 76}, {244, 180, 62}, {92, 170, 120}, {70, 130, 200}};
  const int cell = side / 4;
  // Cells whose row and column add up to 2 or 5 stay empty, which leaves 11 tiles of 16. With a
  // side of 400 a cell is 100 wide and its tile 88, with a margin of 6 on each side; a side under
  // 52 would leave no tile to paint.
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      if ((row + column) % 3 != 2)
        painter.fillRect(column * cell + 6, row * cell + 6, cell - 12, cell - 12,
                         colours[(row * 4 + column) % 4]);
  return image;
}

// A one-page report: a title, a chart and lines of text.
kessa::Bytes report() {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  {
    // The block ends the painter and then the writer before `bytes` is read, since the PDF is
    // complete only once painting has ended.
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one unit is one point, so an A4 page is about 595 by 842 and the last
    // text line, at 410 + 17 * 20 = 750, still fits.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    QFont title("Inter");
    title.setPixelSize(28);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QPointF(60, 90), "Quarterly report");
    const int heights[] = {90, 140, 110, 190, 160};
    for (int i = 0; i < 5; ++i)
      painter.fillRect(80 + i * 90, 360 - heights[i], 56, heights[i], QColor(70, 130, 200));
    QFont text("Inter");
    text.setPixelSize(12);
    painter.setFont(text);
    for (int line = 0; line < 18; ++line)
      painter.drawText(QPointF(60, 410 + line * 20),
                       "Sales grew in every region; the figures below show each month.");
  }
  return kessa::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

std::stop_source CountedPreviews::request(PreviewRequest request, Done done) {
  // Counted before the request is passed on, so an answer that comes at once cannot take the count
  // below zero. It is lowered before `done` runs, so `done` already sees its own request as
  // answered. A request that gets no answer stays counted.
  ++*pending_;
  return inner_.request(std::move(request),
                        [pending = pending_, done = std::move(done)](auto preview) {
                          --*pending;
                          done(std::move(preview));
                        });
}

// Members are initialised in the order the class declares them, and several depend on it: the
// mount table's file is created by the temporary stream before `mountSystem_` is given its path,
// and `services_` comes after the settings and previews it refers to. Its functions capture
// `this`, so the object must stay where it is; the class cannot be copied.
ServedDrives::ServedDrives(ModelServices& base, const std::filesystem::path& scratch)
    : base_(base),
      service_(kToken),
      table_(scratch / "mountinfo"),
      standIns_(scratch / "stand-ins"),
      mountSystem_((std::ofstream(table_), table_)),
      settings_(scratch / "served-settings"),
      decoder_(HelperDecoder::Options{.program = KESSA_THUMBNAILER}),
      previews_(pipeline_, base.executor),
      services_{.clock = base.clock,
                .executor = base.executor,
                .workers = base.workers,
                .settings = settings_,
                .preferences = settings_,
                .clients = base.clients,
                .mountSystem = mountSystem_,
                .mountControllers =
                    [this](MountRequest request) {
                      // Worked out before `request` is moved from in the next statement.
                      const std::filesystem::path point = standIns_ / request.drive;
                      return std::make_unique<testing::StandInMount>(std::move(request), point,
                                                                     table_, true);
                    },
                .mountRelease = base.mountRelease,
                .sidebar = base.sidebar,
                .imports = base.imports,
                // The previews' memory hears no pressure: the machine's own would purge a
                // render in flight, and a picture would show a symbol where a preview belongs.
                .previewCache =
                    [this](const std::filesystem::path& support) {
                      return std::make_unique<kessa::PreviewCache>(
                          support, kessa::SharedMemoryBudget::create(support, pressure_.source()));
                    },
                .previews = &counted_,
                .credentials = base.credentials,
                .browserSignIn = base.browserSignIn,
                .appInfo = base.appInfo,
                .desktop = base.desktop,
                .confirm = base.confirm,
                .activity = base.activity,
                .paths = base.paths,
                .panels = base.panels} {
  // Listed by id: "Work" first, the drive a first connection mounts.
  const char* names[] = {"Work", "Archive", "Family photos"};
  // The ids are 31 zeros followed by 1, 2 or 3, so sorting by id keeps the order of `names`.
  // fillWork and pinKey look "Work" up in the map filled here.
  for (int i = 0; i < 3; ++i)
    drives_[names[i]] = service_.model().addDrive(names[i], std::string(31, '0') + char('1' + i));
  fillWork();
  model_ = std::make_unique<KessaModel>(services_,
                                        ModelOptions{.supportDirectory = scratch / "served-support",
                                                     .mountRoot = scratch / "served-mounts"});
  model_->catalog.mountAvailable.set(true);
  // The task runs on Qt's loop, so it moves on only while settleUntil runs events. A timeout and a
  // failed connection both throw; as the constructor has not finished, the destructor's body is
  // then not run, only those of the members.
  MainTask connecting = model_->connect(service_.url(), kToken, false, std::nullopt);
  connecting.start(base.executor, base.workers);
  if (!settleUntil([&] { return connecting.done(); }) || connecting.failure())
    throw std::runtime_error("the model did not connect to the service double");
  // Waits for mounts under way, so that pictures do not catch a drive halfway. The result is not
  // used: a mount still busy after 30 seconds does not fail the constructor.
  settleUntil([&] {
    for (const auto& [drive, controller] : model_->catalog.mounts())
      if (controller->mounting()) return false;
    return true;
  });
}

ServedDrives::~ServedDrives() {
  // As the last member the model would go first anyway; resetting it by hand leaves room to
  // deliver its posted events while the other members still exist.
  model_.reset();
  // What the model's last tasks posted back runs before the parts it uses go.
  QApplication::sendPostedEvents();
}

// Throws std::out_of_range for a name that was not served.
const std::string& ServedDrives::drive(const std::string& name) const { return drives_.at(name); }

// Reads the entry from the service and builds the key with the browser's own function, so it
// follows any change to how keys are made.
std::string ServedDrives::pinKey(const std::string& path) {
  return BrowserState::pinKey(
      kessa::FileEntry::fromJson(service_.model().entry(drives_.at("Work"), path)));
}

void ServedDrives::fillWork() {
  kessa::testing::ServiceModel& served = service_.model();
  const std::string& work = drives_.at("Work");
  served.addFolder(work, "/Projects");
  served.addFolder(work, "/Receipts");
  served.addFile(work, "/Receipts/March.pdf", report());
  // Filler bytes of a chosen length: the listing gets a believable size, but the content is no
  // real spreadsheet. The notes and the song below are filler too.
  served.addFile(work, "/Budget 2026.xlsx", kessa::Bytes(48'213, 'x'));
  served.addFile(work, "/draft.txt", kessa::bytesOf("To do: the pictures.\n"));
  served.addFile(work, "/meeting notes with a very long name.txt", kessa::Bytes(1'532, 'n'));
  served.addFile(work, "/song.mp3", kessa::Bytes(523'010, 0));
  // A camera's photo: the embedded preview is what a ranged render reads first.
  const QImage photo = landscape(3000, 2000);
  served.addFile(work, "/holiday.jpg",
                 testing::withSegment(
                     testing::encoded(photo, "jpeg", 85),
                     testing::exifSegment(1, testing::encoded(landscape(320, 213), "jpeg", 85))));
  served.addFile(work, "/tiles.png", testing::encoded(tiles(400), "png"));
  served.addFile(work, "/Report.pdf", report());
  served.addFile(work, "/clip.mov",
                 testing::movie({.extension = "mov", .width = 640, .height = 360}));
}

bool settleUntil(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the clock, so one that comes true during the last round of
  // events still counts.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace varnex
