// The kview browser under Qt's offscreen platform: the configuration from the file size, the
// slider per configuration, root-sum-of-squares against a float64 reference, window and
// level, the half-field-of-view phase, export pixels, the NIfTI export read back, drag and
// drop and recent files.

#include "config_guess.hpp"
#include "configurations.hpp"
#include "kview_browser.hpp"
#include "panel_rendering.hpp"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <zlib.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace kview {
namespace {

using Complex = std::complex<double>;

void write_bytes(const QString &path, const std::vector<std::complex<float>> &samples) {
  std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(samples[0])));
}

void write_zeros(const QString &path, std::size_t bytes) {
  write_bytes(path, std::vector<std::complex<float>>(bytes / 8));
}

// Coil c's image of a 2D object: an ellipse with a smooth phase, times a coil sensitivity
// whose gain falls off from one corner and whose phase turns with the coil.
Complex object_image(int c, int y, int x, int n) {
  const double u = (x - n / 2.0) / n, v = (y - n / 2.0) / n;
  const double inside = u * u / 0.16 + v * v / 0.1 < 1 ? 1.0 : 0.1;
  const double gain = 1.0 / (1.0 + 4.0 * ((u - 0.3 * c) * (u - 0.3 * c) + v * v));
  return inside * gain * std::polar(1.0, 2.0 * u + 1.5 * v * v + 0.7 * c);
}

// The file an acquisition centred on the field of view writes for `image` (N x N, row-major):
// its k-space is the unitary inverse DFT, sample (ky, kx) being frequency (ky - N/2, kx - N/2),
// computed in float64 one axis at a time.
std::vector<std::complex<float>> centred_kspace(const std::vector<Complex> &image, int n) {
  // out[line, f] = sum_p in[line, p] turn(f - n/2, p), with element p of a line at p * step.
  auto along = [n](const std::vector<Complex> &in, std::ptrdiff_t step, std::ptrdiff_t next) {
    std::vector<Complex> out(in.size());
    for (int line = 0; line < n; ++line)
      for (int f = 0; f < n; ++f) {
        Complex sum = 0;
        for (int p = 0; p < n; ++p)
          sum += in[line * next + p * step] *
                 std::polar(1.0 / std::sqrt(n), 2 * std::numbers::pi * (f - n / 2) * p / n);
        out[line * next + f * step] = sum;
      }
    return out;
  };
  const std::vector<Complex> k = along(along(image, 1, n), n, 1);
  return {k.begin(), k.end()};
}

struct Scan3 {
  std::vector<std::vector<Complex>> images; // per coil, N x N
  QStringList files;
};

Scan3 write_coil_scan(const QString &folder, int coils, int n) {
  Scan3 scan;
  for (int c = 0; c < coils; ++c) {
    std::vector<Complex> image(static_cast<std::size_t>(n) * n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        image[y * n + x] = object_image(c, y, x, n);
    const QString file = QStringLiteral("%1/coil%2.raw").arg(folder).arg(c);
    write_bytes(file, centred_kspace(image, n));
    scan.images.push_back(std::move(image));
    scan.files << file;
  }
  return scan;
}

// A NIfTI-1 file read back by the field offsets of the format's standard (not through the
// writer's header struct), gzip or not.
struct NiftiFile {
  std::vector<unsigned char> bytes; // uncompressed
  template <typename T> T at(std::size_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
  }
  short dim(int d) const { return at<short>(40 + 2 * d); }
  short datatype() const { return at<short>(70); }
  short bitpix() const { return at<short>(72); }
  float pixdim(int d) const { return at<float>(76 + 4 * d); }
  float vox_offset() const { return at<float>(108); }
  int xyzt_units() const { return bytes[123]; }
  QString descrip() const {
    return QString::fromLatin1(reinterpret_cast<const char *>(&bytes[148]));
  }
  short qform_code() const { return at<short>(252); }
  short sform_code() const { return at<short>(254); }
  float quatern(int q) const { return at<float>(256 + 4 * q); } // b, c, d
  float qoffset(int a) const { return at<float>(268 + 4 * a); } // x, y, z
  float srow(int r, int c) const { return at<float>(280 + 16 * r + 4 * c); }
  bool magic_single_file() const { return std::memcmp(&bytes[344], "n+1", 4) == 0; }
  float value(std::size_t i) const { return at<float>(352 + 4 * i); } // the i-th float of the data
};

NiftiFile read_nifti(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  const QByteArray stored = file.readAll();
  NiftiFile nifti;
  if (!path.endsWith(".gz")) {
    nifti.bytes.assign(stored.begin(), stored.end());
    return nifti;
  }
  z_stream stream{};
  inflateInit2(&stream, 15 + 16); // gzip
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stored.data()));
  stream.avail_in = static_cast<uInt>(stored.size());
  unsigned char chunk[1 << 16];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    nifti.bytes.insert(nifti.bytes.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END)
    nifti.bytes.clear();
  return nifti;
}

// The header kspace-recon writes for an M x M x Z volume of 1 mm voxels: the field-of-view
// centre at the origin, scanner axes, no rotation; and the file's length.
void verify_nifti_header(const NiftiFile &f, int m, int z, bool complex) {
  QVERIFY(f.bytes.size() >= 352);
  QCOMPARE(f.at<int>(0), 348);
  QVERIFY(f.magic_single_file());
  const short dims[8] = {
      3, static_cast<short>(m), static_cast<short>(m), static_cast<short>(z), 1, 1, 1, 1};
  for (int d = 0; d < 8; ++d)
    QCOMPARE(f.dim(d), dims[d]);
  QCOMPARE(f.datatype(), static_cast<short>(complex ? 32 : 16)); // complex64 : float32
  QCOMPARE(f.bitpix(), static_cast<short>(complex ? 64 : 32));
  QCOMPARE(f.vox_offset(), 352.0f);
  QCOMPARE(f.xyzt_units(), 2); // mm
  QCOMPARE(f.qform_code(), static_cast<short>(1));
  QCOMPARE(f.sform_code(), static_cast<short>(1));
  const float origin[3] = {-m / 2.0f, -m / 2.0f, -static_cast<float>(z / 2)};
  for (int r = 0; r < 3; ++r) {
    QCOMPARE(f.pixdim(r + 1), 1.0f);
    QCOMPARE(f.quatern(r), 0.0f);
    QCOMPARE(f.qoffset(r), origin[r]);
    for (int c = 0; c < 3; ++c)
      QCOMPARE(f.srow(r, c), r == c ? 1.0f : 0.0f);
    QCOMPARE(f.srow(r, 3), origin[r]);
  }
  const std::size_t floats = static_cast<std::size_t>(m) * m * z * (complex ? 2 : 1);
  QCOMPARE(f.bytes.size(), 352 + 4 * floats);
}

struct Reports {
  QStringList captions, texts;
};

// A browser whose reports and questions are recorded instead of shown.
struct QuietBrowser {
  KViewBrowser browser;
  Reports reports;
  QStringList asked; // the candidate names of each question
  std::optional<QString> answer;
  QuietBrowser() {
    browser.set_reporter([this](const QString &caption, const QString &text) {
      reports.captions << caption;
      reports.texts << text;
    });
    browser.set_config_chooser([this](const QStringList &names, const QString &) {
      asked = names;
      return answer;
    });
    browser.resize(1200, 560);
  }
};

QAction *view_entry(KViewBrowser &browser, const QString &text) {
  for (QAction *menu : browser.menuBar()->actions())
    if (menu->text() == "&View")
      for (QAction *entry : menu->menu()->actions())
        if (entry->text() == text)
          return entry;
  return nullptr;
}

QStringList names_of(const std::vector<NamedConfig> &entries) {
  QStringList names;
  for (const NamedConfig &e : entries)
    names << QString::fromUtf8(e.name.data(), static_cast<qsizetype>(e.name.size()));
  names.sort();
  return names;
}

} // namespace

class KViewBrowserTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    QVERIFY(work_.isValid());
    // Recent files go to a private settings folder, not the user's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, work_.filePath("settings"));
  }

  void config_guess_from_sizes_data() {
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("256 single images")
        << 524288ull << QStringList{"kview_256x256_FSE_PDW", "kview_256x256_FSE_T2W", "kview_2"};
    QTest::newRow("128 single images and EPI")
        << 131072ull
        << QStringList{"kview_128x128_2D_EPI", "kview_128x128_2D_Cartesian",
                       "kview_128x128_FSE_T2W", "kview_128x128_FSE_PDW"};
    QTest::newRow("256 multi-echo") << 8388608ull << QStringList{"kview_multiecho_256x256x16"};
    QTest::newRow("128 multi-echo") << 2097152ull << QStringList{"kview_128x128x16_2D_multiecho"};
    QTest::newRow("128 x 32 3D") << 4194304ull << QStringList{"kview_128x128x32_3D"};
    QTest::newRow("two 3D volumes")
        << 16777216ull << QStringList{"kview_256x256x32_3D", "kview_128x128x128_3D"};
    QTest::newRow("256 cubed") << 134217728ull << QStringList{"kview_256x256x256_3D"};
    QTest::newRow("one sample short") << 2097144ull << QStringList{};
    QTest::newRow("empty") << 0ull << QStringList{};
  }
  void config_guess_from_sizes() {
    QFETCH(qulonglong, bytes);
    QFETCH(QStringList, expected);
    expected.sort();
    QCOMPARE(names_of(configs_for_file_size(bytes)), expected);
  }

  // The browser takes the only fit without asking, asks among several fits (or all nineteen
  // when none fits), and a cancelled question opens nothing.
  void browser_asks_only_when_the_size_does_not_decide() {
    const QString unique = work_.filePath("multiecho.raw"), shared = work_.filePath("single.raw"),
                  odd = work_.filePath("odd.raw");
    write_zeros(unique, 2097152);
    write_zeros(shared, 524288);
    write_zeros(odd, 800);
    QuietBrowser q;
    QVERIFY(q.browser.open_files({unique}));
    QCOMPARE(q.browser.config_name(), QStringLiteral("kview_128x128x16_2D_multiecho"));
    QVERIFY(q.asked.isEmpty());

    QVERIFY(!q.browser.open_files({shared})); // asked among those that fit, by name; cancelled
    QCOMPARE(q.asked, (QStringList{"kview_2", "kview_256x256_FSE_PDW", "kview_256x256_FSE_T2W"}));
    QCOMPARE(q.browser.config_name(), QStringLiteral("kview_128x128x16_2D_multiecho"));

    q.answer = QStringLiteral("kview_256x256_FSE_T2W");
    QVERIFY(q.browser.open_files({shared}));
    QCOMPARE(q.browser.config_name(), QStringLiteral("kview_256x256_FSE_T2W"));
    q.asked.clear();
    QVERIFY(q.browser.open_files({shared})); // the current configuration fits: no question
    QVERIFY(q.asked.isEmpty());

    // Another configuration from the menu (sorted by name) reads the open scan again, without
    // a question.
    QStringList menu;
    for (QAction *action : q.browser.menuBar()->actions())
      if (action->text() == "&Configuration")
        for (QAction *entry : action->menu()->actions()) {
          menu << entry->text();
          if (entry->text() == "kview_2")
            entry->trigger();
        }
    QCOMPARE(menu.size(), 19);
    QStringList sorted = menu;
    sorted.sort();
    QCOMPARE(menu, sorted);
    QCOMPARE(q.browser.config_name(), QStringLiteral("kview_2"));
    QVERIFY(q.asked.isEmpty());

    // A size no configuration reads is refused without a question; a configuration given
    // reads it anyway, with the short file reported.
    q.asked.clear();
    QVERIFY(!q.browser.open_files({odd}));
    QVERIFY(q.asked.isEmpty());
    QCOMPARE(q.reports.captions, QStringList{"Cannot Open"});
    QVERIFY2(q.reports.texts.front().contains("800 bytes, which fits no configuration"),
             qPrintable(q.reports.texts[0]));
    QVERIFY(q.browser.open_files({odd}, &configs::kview_128x128_2D_Cartesian));
    QCOMPARE(q.reports.captions, (QStringList{"Cannot Open", "Short File"}));
    QVERIFY2(q.reports.texts[1].startsWith("short file:\""), qPrintable(q.reports.texts[1]));
  }

  // The slider runs through the configuration's slices, echoes or partitions and starts at
  // the one the nineteen programs show.
  void slider_ranges_per_configuration() {
    for (const NamedConfig &entry : catalogue()) {
      const ViewerConfig &c = *entry.config;
      const std::string_view axis = stack_axis_name(c);
      const std::string_view expected = c.depth == 1                     ? ""
                                        : c.layout == LineLayout::Volume ? "Partition"
                                        : entry.name.find("multiecho") != std::string_view::npos
                                            ? "Echo"
                                            : "Slice";
      QCOMPARE(QString::fromUtf8(axis.data(), axis.size()),
               QString::fromUtf8(expected.data(), expected.size()));
    }
    // Through the window for one configuration of each kind (a short file keeps it quick).
    const QString file = work_.filePath("tiny.raw");
    write_zeros(file, 64);
    struct Case {
      const ViewerConfig *config;
      int maximum, value;
      bool enabled;
      QString label;
    };
    const Case cases[] = {
        {&configs::kview_128x128_2D_Cartesian, 0, 0, false, ""},
        {&configs::kview_128x128x16_2D_multiecho, 15, 6, true, "Echo"},
        {&configs::kview_128x128x24_2D_multislice_FSE_PDW, 23, 6, true, "Slice"},
        {&configs::kview_128x128x32_3D, 31, 16, true, "Partition"},
    };
    QuietBrowser q;
    q.browser.show();
    for (const Case &k : cases) {
      QVERIFY(q.browser.open_files({file}, k.config));
      QCOMPARE(q.browser.stack_slider()->minimum(), 0);
      QCOMPARE(q.browser.stack_slider()->maximum(), k.maximum);
      QCOMPARE(q.browser.stack_slider()->value(), k.value);
      QCOMPARE(q.browser.stack_slider()->isEnabled(), k.enabled);
      QCOMPARE(q.browser.stack_label()->text().trimmed(), k.label);
      QApplication::processEvents();
      QCOMPARE(q.browser.stack_slider()->isVisibleTo(&q.browser), k.enabled);
    }
  }

  // Three coils of a centred acquisition: the combined magnitude is the root-sum-of-squares
  // of the float64 images, and the phase after the half-field-of-view shift is the object's
  // own (no checkerboard); unshifted, odd pixels are turned by pi.
  void coils_combine_by_root_sum_of_squares() {
    constexpr int n = 128;
    const Scan3 reference = write_coil_scan(work_.path(), 3, n);
    QuietBrowser q;
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    const CoilScan &scan = *q.browser.scan();
    QCOMPARE(scan.coil_count(), 3);
    QCOMPARE(q.browser.coil_box()->count(), 4);
    // The float32 transform of values of order 1 errs by a few epsilons per stage (14
    // stages): 2e-6 is far above that and far below any wrong combination.
    double worst = 0, worst_phase = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        double sum = 0;
        for (const auto &image : reference.images)
          sum += std::norm(image[y * n + x]);
        worst = std::max(worst,
                         std::abs(scan.combined_magnitude()[scan.index(0, y, x)] - std::sqrt(sum)));
        const double expected_phase = std::arg(reference.images[0][y * n + x]);
        const VoxelReadout shown = voxel_readout(scan, q.browser.settings(), 0, y, x);
        worst_phase =
            std::max(worst_phase,
                     std::abs(std::remainder(shown.phase - expected_phase, 2 * std::numbers::pi)));
      }
    QVERIFY2(worst < 2e-6, qPrintable(QString::number(worst)));
    // Magnitudes are at least 0.1 x 0.1: a phase error of 1e-4 is some 20 float epsilons.
    QVERIFY2(worst_phase < 1e-4, qPrintable(QString::number(worst_phase)));

    PanelSettings unshifted = q.browser.settings();
    unshifted.unshifted_phase = true;
    const double turned = voxel_readout(scan, unshifted, 0, 20, 41).phase -
                          std::arg(reference.images[0][20 * n + 41]);
    QVERIFY(std::abs(std::abs(std::remainder(turned, 2 * std::numbers::pi)) - std::numbers::pi) <
            1e-4);

    // One coil alone: its own magnitude.
    q.browser.coil_box()->setCurrentIndex(2); // coil 2 (index 1)
    const VoxelReadout one = voxel_readout(scan, q.browser.settings(), 0, 70, 50);
    QVERIFY(std::abs(one.magnitude - std::abs(reference.images[1][70 * n + 50])) < 2e-6);
  }

  void coils_of_different_sizes_are_refused() {
    const QString a = work_.filePath("a.raw"), b = work_.filePath("b.raw");
    write_zeros(a, 131072);
    write_zeros(b, 131064);
    QuietBrowser q;
    QVERIFY(!q.browser.open_files({a, b}, &configs::kview_128x128_2D_Cartesian));
    QVERIFY(!q.browser.open_files({work_.filePath("missing.raw")},
                                  &configs::kview_128x128_2D_Cartesian));
    QCOMPARE(q.reports.captions, QStringList({"Cannot Open", "Cannot Open"}));
    QVERIFY(q.reports.texts[0].startsWith("the coil files differ in size"));
    QCOMPARE(q.reports.texts[1], "cannot open file:\"" + work_.filePath("missing.raw") +
                                     "\": No such file or directory");
    QVERIFY(q.browser.scan() == nullptr);
  }

  void window_level_mapping_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("byte");
    // Window 2 around level 1: 0 is black, 2 is white.
    QTest::newRow("below") << -1.0 << 0;
    QTest::newRow("bottom") << 0.0 << 0;
    QTest::newRow("quarter") << 0.5 << 64;           // 63.75 rounds up
    QTest::newRow("middle") << 1.0 << 128;           // 127.5 rounds up
    QTest::newRow("just under top") << 1.999 << 255; // 254.87
    QTest::newRow("top") << 2.0 << 255;
    QTest::newRow("above") << 1e30 << 255;
    QTest::newRow("not a number") << std::nan("") << 0;
  }
  void window_level_mapping() {
    QFETCH(double, value);
    QFETCH(int, byte);
    QCOMPARE(static_cast<int>(window_level_byte(value, {2.0, 1.0})), byte);
  }

  // Typed entries and a right drag both set window and level, and the magnitude panel follows.
  void window_level_by_entry_and_drag() {
    const Scan3 reference = write_coil_scan(work_.path(), 1, 128);
    QuietBrowser q;
    q.browser.show();
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    const CoilScan &scan = *q.browser.scan();
    const float *magnitude = scan.combined_magnitude().data();
    const WindowLevel full = q.browser.settings().magnitude;
    const auto [lo, hi] = std::minmax_element(magnitude, magnitude + 128 * 128);
    QVERIFY(std::abs(full.window - (*hi - *lo)) < 1e-6 &&
            std::abs(full.level - (*hi + *lo) / 2) < 1e-6);

    q.browser.window_box()->setValue(0.5);
    q.browser.level_box()->setValue(0.25);
    QCOMPARE(q.browser.settings().magnitude.window, 0.5);
    QCOMPARE(q.browser.settings().magnitude.level, 0.25);
    const QImage shown = q.browser.panel(PanelKind::Magnitude)->picture();
    for (const QPoint p : {QPoint(64, 64), QPoint(10, 100), QPoint(90, 30)}) {
      const std::uint8_t expected =
          window_level_byte(magnitude[scan.index(0, p.y(), p.x())], {0.5, 0.25});
      QCOMPARE(qGray(shown.pixel(p)), static_cast<int>(expected));
    }

    ImagePanel *panel = q.browser.panel(PanelKind::Magnitude);
    const QPointF start(panel->width() / 2.0, panel->height() / 2.0);
    auto send = [panel](QEvent::Type type, QPointF at, Qt::MouseButton button,
                        Qt::MouseButtons held) {
      QMouseEvent event(type, at, panel->mapToGlobal(at), button, held, Qt::NoModifier);
      QApplication::sendEvent(panel, &event);
    };
    send(QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, start + QPointF(40, -20), Qt::NoButton, Qt::RightButton);
    send(QEvent::MouseButtonRelease, start + QPointF(40, -20), Qt::RightButton, Qt::NoButton);
    QVERIFY(std::abs(q.browser.settings().magnitude.window - 0.5 * std::exp(0.2)) < 1e-6);
    QVERIFY(std::abs(q.browser.settings().magnitude.level - (0.25 - 20 * 0.5 / 256)) < 1e-6);
    QVERIFY(std::abs(q.browser.window_box()->value() - 0.5 * std::exp(0.2)) < 1e-6);

    // Hovering reads out the pixel under the pointer.
    const QPointF over = panel->panel_point(QPointF(64.5, 70.5));
    send(QEvent::MouseMove, over, Qt::NoButton, Qt::NoButton);
    QVERIFY2(q.browser.readout_text().startsWith("x 64  y 70   magnitude "),
             qPrintable(q.browser.readout_text()));
  }

  // The panels grow with the window, and the wheel zooms about the pointer.
  void panels_scale_and_zoom() {
    const Scan3 reference = write_coil_scan(work_.path(), 1, 128);
    QuietBrowser q;
    q.browser.show();
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    ImagePanel *panel = q.browser.panel(PanelKind::Phase);
    auto picture_width = [panel] {
      return panel->panel_point(QPointF(128, 0)).x() - panel->panel_point(QPointF(0, 0)).x();
    };
    const double before = picture_width();
    q.browser.resize(2400, 1100);
    QApplication::processEvents();
    QVERIFY2(picture_width() > 1.5 * before, qPrintable(QString::number(picture_width())));

    const QPointF pointer = panel->panel_point(QPointF(30.5, 40.5));
    QWheelEvent wheel(pointer, panel->mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(panel, &wheel);
    QVERIFY(picture_width() > 1.3 * 1.5 * before);
    QCOMPARE(panel->pixel_at(pointer), std::optional<QPoint>(QPoint(30, 40)));
  }

  // The export holds the shown panels side by side at their own resolution, exactly the
  // pixels the panels draw; a hidden panel is left out.
  void export_pixels() {
    const Scan3 reference = write_coil_scan(work_.path(), 2, 128);
    QuietBrowser q;
    q.browser.show();
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    q.browser.set_window_level({0.6, 0.3});
    const QString path = work_.filePath("panels.png");
    QVERIFY(q.browser.export_png(path));
    QImage sheet(path);
    QCOMPARE(sheet.size(), QSize(3 * 128, 128));
    const CoilScan &scan = *q.browser.scan();
    for (int y = 0; y < 128; y += 7)
      for (int x = 0; x < 128; x += 5) {
        const std::size_t i = scan.index(0, y, x);
        QCOMPARE(qGray(sheet.pixel(x, y)),
                 static_cast<int>(window_level_byte(scan.combined_magnitude()[i], {0.6, 0.3})));
        const double phase = std::arg(reference.images[0][y * 128 + x]);
        const QRgb expected = phase_colour(phase, PhaseColours::Cyclic);
        const QRgb got = sheet.pixel(128 + x, y);
        // The shown phase is float32 arithmetic of the object's: a colour step at most.
        QVERIFY2(std::abs(qRed(got) - qRed(expected)) <= 1 &&
                     std::abs(qGreen(got) - qGreen(expected)) <= 1 &&
                     std::abs(qBlue(got) - qBlue(expected)) <= 1,
                 qPrintable(QStringLiteral("phase at %1, %2").arg(x).arg(y)));
      }
    QCOMPARE(sheet.pixel(256 + 64, 64),
             q.browser.panel(PanelKind::KSpace)->picture().pixel(64, 64));
    QCOMPARE(qGray(sheet.pixel(256 + 64, 64)), 255); // the k-space centre is its brightest

    q.browser.panel(PanelKind::KSpace)->hide();
    QVERIFY(q.browser.export_png(path));
    QCOMPARE(QImage(path).size(), QSize(2 * 128, 128));
    QVERIFY(!q.browser.export_png(work_.filePath("no such folder/p.png")));
    QCOMPARE(q.reports.captions, QStringList{"Cannot Export"});
  }

  // Every export read back against the float64 images of the object: the combined magnitude,
  // the complex image of the phase panel (its argument the object's own phase, checkerboard
  // removed), and one coil unshifted, as transformed.
  void nifti_export_reads_back_as_shown() {
    constexpr int n = 128;
    const Scan3 reference = write_coil_scan(work_.path(), 3, n);
    QuietBrowser q;
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    // Float32 transforms of values of order 1: 2e-6, as for the combination above.
    constexpr double tolerance = 2e-6;

    const QString magnitude_path = work_.filePath("magnitude.nii");
    QVERIFY(q.browser.export_nifti(magnitude_path, NiftiContent::Magnitude));
    const NiftiFile magnitude = read_nifti(magnitude_path);
    verify_nifti_header(magnitude, n, 1, false);
    if (QTest::currentTestFailed())
      return; // the data cannot be read where the header is wrong
    QVERIFY2(magnitude.descrip().contains("root-sum-of-squares of 3 coils"),
             qPrintable(magnitude.descrip()));
    double worst = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        double sum = 0;
        for (const auto &image : reference.images)
          sum += std::norm(image[y * n + x]);
        const float stored = magnitude.value(static_cast<std::size_t>(y) * n + x);
        worst = std::max(worst, std::abs(stored - std::sqrt(sum)));
        QCOMPARE(stored,
                 static_cast<float>(
                     voxel_readout(*q.browser.scan(), q.browser.settings(), 0, y, x).magnitude));
      }
    QVERIFY2(worst < tolerance, qPrintable(QString::number(worst)));

    // The phase panel's image; then coil 2 alone, unshifted: (-1)^(x+y) times its image.
    struct Case {
      int coil_entry; // 0: all coils
      bool unshifted;
      int coil;
      const char *file;
    };
    for (const Case &k : {Case{0, false, 0, "complex.nii.gz"}, Case{2, true, 1, "coil2.nii"}}) {
      q.browser.coil_box()->setCurrentIndex(k.coil_entry);
      view_entry(q.browser, "&Unshifted phase (checkerboard)")->setChecked(k.unshifted);
      const QString path = work_.filePath(k.file);
      QVERIFY(q.browser.export_nifti(path, NiftiContent::Complex));
      const NiftiFile complex = read_nifti(path);
      verify_nifti_header(complex, n, 1, true);
      if (QTest::currentTestFailed())
        return; // the data cannot be read where the header is wrong
      double worst_complex = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * n + x;
          const double sign = k.unshifted && (x + y) % 2 ? -1.0 : 1.0;
          const Complex expected = sign * reference.images[k.coil][i];
          const Complex stored(complex.value(2 * i), complex.value(2 * i + 1));
          worst_complex = std::max(worst_complex, std::abs(stored - expected));
        }
      QVERIFY2(worst_complex < tolerance,
               qPrintable(QStringLiteral("%1: %2").arg(k.file).arg(worst_complex)));
    }
    QVERIFY(q.reports.captions.isEmpty());
  }

  // A 3D volume: a single sample at the k-space centre is a constant image 1/sqrt(M x M x Z)
  // once the shift's sign (-1)^(x+y+z) is removed; the header places its partitions.
  void nifti_export_of_a_3d_volume() {
    constexpr int m = 128, z = 32;
    std::vector<std::complex<float>> kspace(static_cast<std::size_t>(m) * m * z);
    kspace[(static_cast<std::size_t>(z / 2) * m + m / 2) * m + m / 2] = 1.0f;
    const QString file = work_.filePath("centre3d.raw");
    write_bytes(file, kspace);
    QuietBrowser q;
    QVERIFY(q.browser.open_files({file}, &configs::kview_128x128x32_3D));
    const QString path = work_.filePath("centre3d.nii.gz");
    QVERIFY(q.browser.export_nifti(path, NiftiContent::Complex));
    const NiftiFile complex = read_nifti(path);
    verify_nifti_header(complex, m, z, true);
    if (QTest::currentTestFailed())
      return; // the data cannot be read where the header is wrong
    // A float32 transform of one unit sample errs by some epsilons of 1/724; a wrong sign or
    // placement errs by 2/724.
    const double expected = 1.0 / std::sqrt(double{m} * m * z);
    double worst = 0;
    for (std::size_t i = 0; i < kspace.size(); ++i)
      worst = std::max(worst, std::abs(Complex(complex.value(2 * i), complex.value(2 * i + 1)) -
                                       Complex(expected, 0)));
    QVERIFY2(worst < 1e-8, qPrintable(QString::number(worst)));
  }

  // Failures are reported once with the file's name and leave nothing behind.
  void nifti_export_failures_are_reported() {
    QuietBrowser q;
    QVERIFY(!q.browser.export_nifti(work_.filePath("none.nii"), NiftiContent::Magnitude));
    QCOMPARE(q.reports.texts, QStringList{"no scan is open"});

    const Scan3 reference = write_coil_scan(work_.path(), 1, 128);
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    const QString folder = work_.filePath("a folder.nii");
    QDir().mkpath(folder);
    for (const QString &path : {work_.filePath("no such folder/v.nii"), folder}) {
      q.reports = {};
      QVERIFY(!q.browser.export_nifti(path, NiftiContent::Complex));
      QCOMPARE(q.reports.captions, QStringList{"Cannot Export"});
      const QString &text = q.reports.texts.front();
      QVERIFY2(text.startsWith("cannot write NIfTI file:\"" + path + "\": ") && !text.endsWith(' '),
               qPrintable(text)); // with the reason
    }
    QVERIFY(QFileInfo(folder).isDir() && QDir(folder).isEmpty());
    QVERIFY(!QFileInfo::exists(work_.filePath("no such folder")));
  }

  // Both exports replace their file as the kit replaces every file: under a file-size limit
  // the export fails with the reason (the process is not killed by SIGXFSZ) and the previous
  // file stays whole with no temporary file beside it; a link's target is replaced; a FIFO is
  // written in place.
  void exports_replace_their_files() {
    const Scan3 reference = write_coil_scan(work_.path(), 1, 128);
    QuietBrowser q;
    QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    QTemporaryDir dir;
    const QDir folder(dir.path());
    const auto export_to = [&](const QString &name, bool png) {
      return png ? q.browser.export_png(folder.filePath(name))
                 : q.browser.export_nifti(folder.filePath(name), NiftiContent::Magnitude);
    };
    for (const bool png : {true, false}) {
      const QString name = png ? "kept.png" : "kept.nii";
      write_zeros(folder.filePath(name), 8);
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      rlimit limit = saved;
      limit.rlim_cur = 64;
      ::setrlimit(RLIMIT_FSIZE, &limit);
      q.reports = {};
      const bool exported = export_to(name, png);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      QVERIFY(!exported);
      QCOMPARE(q.reports.texts,
               QStringList{QStringLiteral("cannot write %1 file:\"%2\": write: File too large")
                               .arg(png ? "PNG" : "NIfTI", folder.filePath(name))});
      QCOMPARE(QFileInfo(folder.filePath(name)).size(), 8);
      QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden), QStringList{name});
      QVERIFY(QFile::remove(folder.filePath(name)));
    }
    QVERIFY(QFile::link("target.png", folder.filePath("link.png")));
    QVERIFY(export_to("link.png", true));
    QVERIFY(QFileInfo(folder.filePath("link.png")).isSymLink());
    QCOMPARE(QImage(folder.filePath("target.png")).size(), QSize(3 * 128, 128));
    const QByteArray fifo = QFile::encodeName(folder.filePath("fifo.nii"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    std::vector<char> received;
    std::thread reader([&] {
      std::ifstream in(fifo.toStdString(), std::ios::binary);
      received.assign(std::istreambuf_iterator<char>(in), {});
    });
    const bool into_fifo = export_to("fifo.nii", false);
    reader.join();
    QVERIFY(into_fifo);
    QCOMPARE(received.size(), std::size_t{352 + 128 * 128 * 4});
    QVERIFY(std::filesystem::is_fifo(fifo.toStdString()));
  }

  void nifti_dialog_offers_magnitude_then_complex() {
    std::unique_ptr<QFileDialog> dialog(make_nifti_export_dialog(nullptr, work_.path()));
    QCOMPARE(dialog->nameFilters(), QStringList({"NIfTI magnitude volume (*.nii *.nii.gz)",
                                                 "NIfTI complex image (*.nii *.nii.gz)"}));
    QCOMPARE(dialog->selectedNameFilter(), nifti_magnitude_filter);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("nii"));
  }

  void dropped_files_open_and_are_remembered() {
    const QString folder = work_.filePath("dropped");
    QDir().mkpath(folder);
    const Scan3 reference = write_coil_scan(folder, 2, 128);
    {
      QuietBrowser q;
      q.answer = QStringLiteral("kview_128x128_2D_Cartesian");
      QMimeData mime;
      mime.setUrls(
          {QUrl::fromLocalFile(reference.files[0]), QUrl::fromLocalFile(reference.files[1])});
      QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&q.browser, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&q.browser, &drop);
      QVERIFY(q.browser.scan() != nullptr);
      QCOMPARE(q.browser.scan()->coil_count(), 2);
    }
    // A new window offers the scan first in its recent files and reopens it as it was read.
    QuietBrowser later;
    const QList<QAction *> recent = later.browser.recent_menu()->actions();
    QVERIFY(!recent.isEmpty());
    QVERIFY2(recent.front()->text().contains("coil0.raw + 1 coils (kview_128x128_2D_Cartesian)"),
             qPrintable(recent.front()->text()));
    recent.front()->trigger();
    QVERIFY(later.asked.isEmpty());
    QCOMPARE(later.browser.config_name(), QStringLiteral("kview_128x128_2D_Cartesian"));
    QCOMPARE(later.browser.scan()->coil_count(), 2);
  }

  void open_dialog_lists_signal_files_first() {
    std::unique_ptr<QFileDialog> dialog(make_scan_open_dialog(nullptr, work_.path()));
    QCOMPARE(
        dialog->nameFilters(),
        QStringList({"Signal files (*.raw)", "MRD raw data (*.h5 *.mrd)",
                     "NIfTI volumes (*.nii *.nii.gz)", "Result files (*.flt)", "All files (*)"}));
    QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Signal files (*.raw)"));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
  }

  // Nothing is written beside the scan: the browser saves no result files.
  void writes_nothing_unless_asked() {
    const QString folder = work_.filePath("untouched");
    QDir().mkpath(folder);
    const Scan3 reference = write_coil_scan(folder, 1, 128);
    const QString here = QDir::currentPath();
    QDir::setCurrent(folder);
    {
      QuietBrowser q;
      QVERIFY(q.browser.open_files(reference.files, &configs::kview_128x128_2D_Cartesian));
    }
    QDir::setCurrent(here);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"coil0.raw"});
  }

private:
  QTemporaryDir work_;
};

} // namespace kview

QTEST_MAIN(kview::KViewBrowserTest)
#include "test_kview_browser.moc"
