// Scrolling the drive browser's grid of 10,000 cells, offscreen, against a stock QListView.
// The scroll region is the one of the workspace window at 1120 × 740 (the window less the
// sidebar, its line and the breadcrumb bar: 919 × 702). Each workload makes 300 steps of three
// rows down from the top; a step sets the scroll position and then paints the region into a
// QImage, and its time is kept. The report prints each workload's median and 95th percentile per
// step and the ratio of the medians against the baseline (aims: median at most 1.2 × the
// baseline, 95th percentile at most 16 ms).
// Workloads, each stepping the grid and its baseline in turn (a grid step, then a baseline step),
// so that both see the same load of a shared machine:
// - ScrollSymbols: FileAreaView in a QScrollArea, every cell drawing its symbol (no previews)
//   ("GridSymbols"), beside a QListView in icon mode over a QStandardItemModel of 10,000 items
//   with the same cell size, the same symbol pixmaps as icons and uniform item sizes
//   ("ListViewSymbols").
// - ScrollPreviews: the same with previews answered at once from a filled PreviewMemoryCache,
//   and the same preview images as the list view's icons ("GridPreviews", "ListViewPreviews").
// Each workload checks that the step moved the region (a changed scroll value) and that the
// painted cells asked for previews only while previews are on.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VarnexKessa/browser/view/FileAreaView.h"
#include "VarnexKessa/browser/view/FileSymbol.h"
#include "VarnexKessa/browser/view/IconRegistry.h"
#include "VarnexKessa/previews/PreviewMemoryCache.h"
#include "VarnexKessa/shell/Theme.h"
#include "bench/BenchProgram.h"
#include "bench/RatioReporter.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace kessa {
namespace {

using varnex::FileAreaView;
using varnex::PreviewMemoryCache;

constexpr int kCells = 10'000, kSteps = 300, kRowsPerStep = 3;
constexpr int kPreviewKinds = 100;  // distinct previews, all held by the memory cache
const QSize kRegion(919, 702);

struct Fixture {
  std::vector<FileEntry> entries;
  PreviewMemoryCache cache;
  std::map<std::string, std::vector<double>> steps;  // workload → milliseconds per step
  int asked = 0;
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

std::string previewKey(const std::string& path) {
  return "p" + std::to_string(std::hash<std::string>{}(path) % kPreviewKinds);
}

void setUp() {
  static int argc = 1;
  static char name[] = "DriveBrowserScrollBench";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  new QApplication(argc, argv);
  varnex::Theme::setResourceFolder(KESSA_SHELL_RESOURCES);
  if (!varnex::Theme::registerFonts()) failBenchmark("the Inter font is missing from the build");
  varnex::IconRegistry::useAdwaita();
  Fixture& f = fixture();
  const char* kinds[] = {".jpg", ".png", ".pdf", ".txt", ".mp3", ".mov"};
  for (int i = 0; i < kCells; ++i) {
    FileEntry entry;
    entry.drive = "d1";
    entry.path = "/file " + std::to_string(i) + kinds[i % 6];
    entry.inode = std::to_string(i);
    entry.kind = i % 17 == 0 ? "directory" : "file";
    entry.head = "h";
    entry.size = 1000 + i * 37;
    entry.modified = 1'765'000'000 - i * 60.0;
    f.entries.push_back(entry);
  }
  for (int k = 0; k < kPreviewKinds; ++k) {
    QImage preview(240, 160, QImage::Format_RGB32);
    preview.fill(QColor::fromHsv(k * 3 % 360, 120, 200));
    f.cache.insert("p" + std::to_string(k), preview, std::nullopt);
  }
  if (f.cache.count() != static_cast<std::size_t>(kPreviewKinds))
    failBenchmark("the memory cache did not keep every preview");
}

// One step of `scroll` (shown at the region's size): three rows further down, then painted into
// `canvas`. Returns its time in milliseconds.
double step(QAbstractScrollArea& scroll, int pitch, QImage& canvas, const std::string& workload) {
  const auto start = std::chrono::steady_clock::now();
  const int before = scroll.verticalScrollBar()->value();
  scroll.verticalScrollBar()->setValue(before + kRowsPerStep * pitch);
  QPainter painter(&canvas);
  scroll.render(&painter);
  painter.end();
  const double took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (scroll.verticalScrollBar()->value() == before)
    failBenchmark(workload + ": a step did not scroll");
  return took;
}

// The browser's file area in a scroll area, as the window holds it.
struct Grid {
  explicit Grid(bool previews) {
    Fixture& f = fixture();
    varnex::PreviewSource source;
    if (previews)
      source = [&f](const FileEntry& entry,
                    varnex::PreviewDelivery deliver) -> std::unique_ptr<varnex::PreviewTicket> {
        ++f.asked;
        if (auto found = f.cache.find(previewKey(entry.path))) deliver(*found);
        return nullptr;
      };
    area = new FileAreaView({}, std::move(source));
    area->setEntries(f.entries);
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setWidgetResizable(true);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setWidget(area);
    scroll.resize(kRegion);
    scroll.show();
    QApplication::processEvents();
    pitch = static_cast<int>(area->layout().cellSize().height() + varnex::FileAreaLayout::kRowGap);
  }
  QScrollArea scroll;
  FileAreaView* area;
  int pitch;
};

// The stock list view in icon mode with the same cells and icons.
struct ListView {
  explicit ListView(bool previews) {
    Fixture& f = fixture();
    // The grid's cell at this width, as the list view's grid.
    const varnex::FileAreaLayout layout(true, kRegion.width() - 16, f.entries.size(), 16, 14);
    const QSize cell = layout.cellSize().toSize();
    const QColor muted = varnex::Theme::current().muted;
    std::map<std::string, QIcon> icons;
    for (const FileEntry& entry : f.entries) {
      const std::string key =
          previews ? previewKey(entry.path) : std::string(varnex::FileSymbol::of(entry));
      auto icon = icons.find(key);
      if (icon == icons.end()) {
        QIcon made = previews ? QIcon(QPixmap::fromImage(*f.cache.find(key)))
                              : QIcon(varnex::IconRegistry::pixmap(key, muted, 30));
        icon = icons.emplace(key, made).first;
      }
      model.appendRow(new QStandardItem(icon->second, QString::fromStdString(entry.name())));
    }
    view.setViewMode(QListView::IconMode);
    view.setUniformItemSizes(true);
    view.setMovement(QListView::Static);
    view.setResizeMode(QListView::Adjust);
    view.setGridSize(cell + QSize(static_cast<int>(varnex::FileAreaLayout::kColumnGap),
                                  static_cast<int>(varnex::FileAreaLayout::kRowGap)));
    view.setIconSize(
        QSize(cell.width() - 12, static_cast<int>(varnex::FileAreaLayout::kThumbnailHeight)));
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.setModel(&model);
    view.resize(kRegion);
    view.show();
    QApplication::processEvents();
  }
  QStandardItemModel model;
  QListView view;
};

// The grid and its baseline step by step in turn, so that both see the same load of the machine.
void scroll(benchmark::State& state, bool previews) {
  Fixture& f = fixture();
  f.asked = 0;
  const std::string mode = previews ? "Previews" : "Symbols";
  Grid grid(previews);
  ListView list(previews);
  QImage canvas(kRegion, QImage::Format_ARGB32_Premultiplied);
  std::vector<double>& ours = f.steps["Grid" + mode];
  std::vector<double>& stock = f.steps["ListView" + mode];
  for (auto _ : state) {
    ours.clear();
    stock.clear();
    grid.scroll.verticalScrollBar()->setValue(0);
    list.view.verticalScrollBar()->setValue(0);
    for (int i = 0; i < kSteps; ++i) {
      ours.push_back(step(grid.scroll, grid.pitch, canvas, "Grid" + mode));
      stock.push_back(step(list.view, list.view.gridSize().height(), canvas, "ListView" + mode));
    }
  }
  if (previews != (f.asked > 0))
    failBenchmark("previews were asked for when they were not on, or never");
  // Only cells on screen hold requests; with an at-once source none is held.
  if (grid.area->thumbnails().requestsHeld() >
      static_cast<std::size_t>(grid.area->layout().columns() * 8))
    failBenchmark("cells off screen kept their preview requests");
}

// The time of the step at `share` (0.5: the median) of `workload`'s steps, in ms; 0 without steps.
double percentile(const std::string& workload, double share) {
  std::vector<double> times = fixture().steps[workload];
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[static_cast<std::size_t>(static_cast<double>(times.size()) * share)];
}

void report(RatioReporter& reporter) {
  for (const char* workload :
       {"GridSymbols", "ListViewSymbols", "GridPreviews", "ListViewPreviews"}) {
    if (percentile(workload, 0.5) == 0) continue;
    const bool grid = std::string(workload).starts_with("Grid");
    reporter.printFigure(std::string(workload) + " median per step (ms)", percentile(workload, 0.5),
                         Aim::none());
    reporter.printFigure(std::string(workload) + " 95th percentile per step (ms)",
                         percentile(workload, 0.95), grid ? Aim::atMost(16) : Aim::none());
  }
  for (const auto& [measured, baseline] :
       {std::pair{"GridSymbols", "ListViewSymbols"}, std::pair{"GridPreviews", "ListViewPreviews"}})
    if (percentile(baseline, 0.5) > 0 && percentile(measured, 0.5) > 0)
      reporter.printFigure(std::string("ratio ") + measured + " median per step",
                           percentile(measured, 0.5) / percentile(baseline, 0.5), Aim::atMost(1.2));
}

}  // namespace

BenchProgram benchProgram() {
  benchmark::RegisterBenchmark("ScrollSymbols", [](benchmark::State& s) { scroll(s, false); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ScrollPreviews", [](benchmark::State& s) { scroll(s, true); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  return {.interleaved = false, .setUp = setUp, .report = report};
}

}  // namespace kessa
