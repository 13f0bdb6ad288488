// The kview window under Qt's offscreen platform: titles, geometry, menu, the panels before
// and after a file, the labels, the open dialog and the message boxes.

#include "configurations.hpp"
#include "display.hpp"
#include "kview_window.hpp"
#include "open_dialog.hpp"
#include "reconstruction.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <complex>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace kview {
namespace {

constexpr QRgb grey_background = qRgb(192, 192, 192);

void write_samples(const QString &path, const std::vector<std::complex<float>> &samples) {
  std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(samples[0])));
}

// k-space of a bright off-centre rectangle plus noise, so that every panel has structure.
std::vector<std::complex<float>> test_samples(const ViewerConfig &c, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<std::complex<float>> s(c.sample_count());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double kx = static_cast<double>(i % c.matrix),
                 ky = static_cast<double>(i / c.matrix % c.matrix);
    s[i] = {static_cast<float>(std::cos(0.3 * kx + 0.7 * ky)) + noise(gen),
            static_cast<float>(std::sin(0.11 * kx * ky)) + noise(gen)};
  }
  return s;
}

// Runs `act` on the next modal widget of type W once it is up, from inside its event loop.
template <class W> void on_next_modal(std::function<void(W *)> act) {
  auto *timer = new QTimer;
  timer->setInterval(10);
  auto tries_left = std::make_shared<int>(500);
  QObject::connect(timer, &QTimer::timeout, [timer, act, tries_left] {
    auto *widget = qobject_cast<W *>(QApplication::activeModalWidget());
    if (widget || --*tries_left <= 0) {
      timer->stop();
      timer->deleteLater();
    }
    if (!widget)
      return;
    act(widget);
    // A dialog that `act` failed to close must not hang the suite: close it a little later,
    // and let the test's own checks report what went wrong.
    QTimer::singleShot(3000, widget, [widget] {
      if (widget->isVisible()) {
        qWarning("closing a dialog the test left open");
        static_cast<QDialog *>(widget)->done(QDialog::Rejected);
      }
    });
  });
  timer->start();
}

struct SeenMessage {
  QString caption, text;
  bool had_icon = true;
};

void answer_next_message(SeenMessage *seen) {
  on_next_modal<QMessageBox>([seen](QMessageBox *box) {
    seen->caption = box->windowTitle();
    seen->text = box->text();
    seen->had_icon = box->icon() != QMessageBox::NoIcon;
    box->button(QMessageBox::Ok)->click();
  });
}

QImage client_image(KViewWindow &window) {
  return window.panels()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

const QPoint panel_corners[4] = {window_layout::magnitude_panel, window_layout::phase_panel,
                                 window_layout::real_panel, window_layout::imaginary_panel};

bool panels_all_black(const QImage &image) {
  for (const QPoint &corner : panel_corners)
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x)
        if (image.pixel(corner + QPoint(x, y)) != qRgb(0, 0, 0))
          return false;
  return true;
}

// Dark pixels inside a label's 24-pixel line and none in the grey strip just left of it.
bool label_drawn(const QImage &image, QPoint at, int width) {
  int dark = 0;
  for (int y = at.y(); y < at.y() + 24; ++y)
    for (int x = at.x(); x < at.x() + width; ++x)
      dark += qGray(image.pixel(x, y)) < 64;
  for (int y = at.y(); y < at.y() + 24; ++y)
    if (image.pixel(at.x() - 4, y) != grey_background)
      return false;
  return dark > 50;
}

} // namespace

class KViewWindowTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    QVERIFY(work_.isValid());
    previous_dir_ = QDir::currentPath();
    QDir::setCurrent(work_.path()); // result files land in the working directory
  }
  void cleanupTestCase() { QDir::setCurrent(previous_dir_); }

  void every_program_has_its_title() {
    for (const NamedConfig &entry : catalogue()) {
      KViewWindow window(*entry.config);
      QCOMPARE(window.windowTitle(),
               QString::fromUtf8(entry.config->title.data(), entry.config->title.size()));
    }
  }

  void window_size_background_and_menu() {
    KViewWindow window(configs::kview_2);
    window.show();
    QCOMPARE(window.size(), QSize(580, 646));
    const QList<QAction *> top = window.menuBar()->actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("&File"));
    QVERIFY(top[0]->menu());
    QCOMPARE(top[0]->menu()->actions().size(), 1);
    QCOMPARE(top[0]->menu()->actions()[0], window.open_action());
    QCOMPARE(window.open_action()->text(), QStringLiteral("&Open"));
    QCOMPARE(window.open_action()->data().toInt(), 100);
    QCOMPARE(top[1], window.help_action());
    QCOMPARE(window.help_action()->text(), QStringLiteral("&Help"));
    QCOMPARE(window.help_action()->data().toInt(), 110);
    QCOMPARE(client_image(window).pixel(5, 5), grey_background);
    QCOMPARE(client_image(window).pixel(560, 600), grey_background);
  }

  void panels_black_and_labels_drawn_before_any_file() {
    for (const ViewerConfig *c : {&configs::kview_2, &configs::kview_128x128_FSE_PDW}) {
      KViewWindow window(*c);
      window.show();
      const QImage image = client_image(window);
      QVERIFY(panels_all_black(image));
      QVERIFY(label_drawn(image, {94, 276}, 120));
      QVERIFY(label_drawn(image, {392, 276}, 60));
      QVERIFY(label_drawn(image, {120, 560}, 45));
      QVERIFY(label_drawn(image, {360, 560}, 140));
      // Nothing drawn between the panels.
      QCOMPARE(image.pixel(280, 150), grey_background);
    }
  }

  void label_font_is_a_bold_24_pixel_sans() {
    const QFont font = PanelView::label_font();
    QCOMPARE(font.pixelSize(), 24);
    QCOMPARE(font.weight(), QFont::Bold);
    const QString family = QFontInfo(font).family();
    QVERIFY2(family == "Arial" || family == "Liberation Sans", qPrintable(family));
  }

  // After a file, every pixel of every panel is the display byte's grey, a 128 image as
  // 2 x 2 blocks and a 256 image one to one.
  void opened_file_shows_every_pixel_at_its_position_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("256") << "kview_2";
    QTest::newRow("128") << "kview_128x128_2D_Cartesian";
    QTest::newRow("128 multislice") << "kview_128x128x24_2D_multislice_FSE_T2W";
    QTest::newRow("EPI") << "kview_128x128_2D_EPI";
  }
  void opened_file_shows_every_pixel_at_its_position() {
    QFETCH(QString, program);
    const ViewerConfig &c = *find_config(program.toStdString());
    const QString path = work_.filePath(program + ".flt");
    write_samples(path, test_samples(c, 5));

    KViewWindow window(c);
    window.show();
    window.open_file(path);

    Reconstruction reference(c);
    QVERIFY(succeeded(reference.reconstruct(QFile::encodeName(path).toStdString())));
    DisplayImages expected(c.image_size);
    prepare_display(reference.volume(), c, expected);
    const AlignedBuffer<std::uint8_t> *bytes[4] = {&expected.magnitude, &expected.phase,
                                                   &expected.real, &expected.imaginary};
    const QImage image = client_image(window);
    const int M = c.image_size;
    int distinct_greys = 0;
    for (int p = 0; p < 4; ++p) {
      std::vector<bool> seen(256);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
          const int grey = displayed_grey((*bytes[p])[(y * M / 256) * M + x * M / 256]);
          const QRgb shown = image.pixel(panel_corners[p] + QPoint(x, y));
          if (shown != qRgb(grey, grey, grey))
            QFAIL(qPrintable(QString("panel %1 pixel (%2, %3): %4 instead of grey %5")
                                 .arg(p)
                                 .arg(x)
                                 .arg(y)
                                 .arg(qGray(shown))
                                 .arg(grey)));
          seen[grey] = true;
        }
      distinct_greys += static_cast<int>(std::count(seen.begin(), seen.end(), true));
    }
    QVERIFY(distinct_greys > 40); // the fixture really has structure in the panels
    QVERIFY(label_drawn(image, {94, 276}, 120));
    QVERIFY(QFile::exists("abs.flt") && QFile::exists("imag.flt"));
    QCOMPARE(QFileInfo("abs.flt").size(), static_cast<qint64>(c.result_file_bytes()));
  }

  void open_dialog_offers_the_two_filters_and_cancel_changes_nothing() {
    KViewWindow window(configs::kview_2);
    window.show();
    QStringList filters;
    QString selected;
    QFileDialog::FileMode mode{};
    bool native = true;
    on_next_modal<QFileDialog>([&](QFileDialog *dialog) {
      filters = dialog->nameFilters();
      selected = dialog->selectedNameFilter();
      mode = dialog->fileMode();
      native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
      dialog->reject();
    });
    window.open_action()->trigger();
    QCOMPARE(filters, QStringList({"raw files(*.flt)", "全てのファイル(*.*)"}));
    QCOMPARE(selected, QStringLiteral("raw files(*.flt)"));
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QVERIFY(!native);
    QVERIFY(window.last_path().isEmpty());
    QVERIFY(panels_all_black(client_image(window)));
  }

  void accepted_path_is_opened_and_offered_next_time() {
    const ViewerConfig &c = configs::kview_128x128_FSE_T2W;
    const QString path = work_.filePath("chosen.flt");
    write_samples(path, test_samples(c, 6));
    KViewWindow window(c);
    window.show();
    on_next_modal<QFileDialog>([&](QFileDialog *dialog) {
      // As a user types it into the file-name field.
      auto *name = dialog->findChild<QLineEdit *>("fileNameEdit");
      QVERIFY(name);
      name->setText(path);
      static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept checks the name
    });
    window.open_action()->trigger();
    QCOMPARE(window.last_path(), path);
    QVERIFY(!panels_all_black(client_image(window)));

    QStringList offered;
    on_next_modal<QFileDialog>([&](QFileDialog *dialog) {
      offered = dialog->selectedFiles();
      dialog->reject();
    });
    window.open_action()->trigger();
    QCOMPARE(offered, QStringList{path});
    QCOMPARE(window.last_path(), path);
  }

  // "*.*" must list names without a dot too, as it does where the filter comes from.
  void all_files_filter_lists_names_without_a_dot() {
    QTemporaryDir folder;
    QFile(folder.filePath("noext")).open(QIODevice::WriteOnly);
    QFile(folder.filePath("k.flt")).open(QIODevice::WriteOnly);
    std::unique_ptr<QFileDialog> dialog(make_open_dialog(nullptr, folder.filePath("k.flt")));
    dialog->show();
    auto *combo = dialog->findChild<QComboBox *>("fileTypeCombo");
    auto *model = dialog->findChild<QFileSystemModel *>();
    QVERIFY(combo && model);
    QCOMPARE(model->nameFilters(), QStringList{"*.flt"});
    // As the user does it: the combo box's keyboard selection emits its activation signals.
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentText(), QStringLiteral("全てのファイル(*.*)"));
    QCOMPARE(model->nameFilters(), QStringList{"*"});
    auto *list = dialog->findChild<QListView *>("listView");
    QVERIFY(list);
    const auto listed = [list](const QString &name) {
      const QModelIndex first = list->model()->index(0, 0, list->rootIndex());
      return !list->model()->match(first, Qt::DisplayRole, name, 1, Qt::MatchExactly).isEmpty();
    };
    QTRY_VERIFY(listed("noext"));
    QVERIFY(listed("k.flt"));
    QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(model->nameFilters(), QStringList{"*.flt"});
  }

  void missing_file_gets_the_cannot_open_box() {
    KViewWindow window(configs::kview_2);
    window.show();
    const QString path = work_.filePath("no such file.flt");
    SeenMessage seen;
    answer_next_message(&seen);
    window.open_file(path);
    QCOMPARE(seen.caption, QStringLiteral("Cannot Open File"));
    QCOMPARE(seen.text, path);
    QVERIFY(!seen.had_icon);
    QVERIFY(panels_all_black(client_image(window)));
  }

  void short_file_is_shown_and_reported() {
    const ViewerConfig &c = configs::kview_128x128_2D_Cartesian;
    std::vector<std::complex<float>> half = test_samples(c, 8);
    half.resize(half.size() / 2);
    const QString path = work_.filePath("half.flt");
    write_samples(path, half);
    KViewWindow window(c);
    window.show();
    SeenMessage seen;
    answer_next_message(&seen);
    window.open_file(path);
    QCOMPARE(seen.caption, QStringLiteral("Short File"));
    QVERIFY2(seen.text.contains(path) && seen.text.contains("65536 of the 131072 bytes"),
             qPrintable(seen.text));
    QVERIFY(!panels_all_black(client_image(window)));
  }

  void help_box_names_the_version() {
    KViewWindow window(configs::kview_2);
    window.show();
    SeenMessage seen;
    answer_next_message(&seen);
    window.help_action()->trigger();
    QCOMPARE(seen.caption, QStringLiteral("Help"));
    QCOMPARE(seen.text, QStringLiteral("Image reconstruction and display program version 1.00"));
  }

  // Result files that cannot be written do not keep the images from the screen, and the
  // window says which one failed.
  void unwritable_results_still_update_the_display() {
    QTemporaryDir blocked;
    QDir(blocked.path()).mkdir("abs.flt");
    const QString here = QDir::currentPath();
    QDir::setCurrent(blocked.path());
    const ViewerConfig &c = configs::kview_128x128_2D_Cartesian;
    const QString path = work_.filePath("full.flt");
    write_samples(path, test_samples(c, 9));
    KViewWindow window(c);
    window.show();
    SeenMessage seen;
    answer_next_message(&seen);
    window.open_file(path);
    QDir::setCurrent(here);
    QVERIFY(!panels_all_black(client_image(window)));
    QCOMPARE(seen.caption, cannot_save_caption);
    QVERIFY2(seen.text.startsWith("cannot open result file:\"") &&
                 seen.text.endsWith("/abs.flt\": Is a directory"),
             qPrintable(seen.text));
  }

private:
  QTemporaryDir work_;
  QString previous_dir_;
};

} // namespace kview

QTEST_MAIN(kview::KViewWindowTest)
#include "test_kview_window.moc"
