#include "kview_browser.hpp"

#include "config_guess.hpp"
#include "configurations.hpp"

#include <QActionGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

namespace kview {
namespace {

const QString panel_titles[3] = {QStringLiteral("Magnitude"), QStringLiteral("Phase"),
                                 QStringLiteral("k-space (log magnitude)")};

QString text_of(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::vector<std::filesystem::path> native_paths(const QStringList &paths) {
  std::vector<std::filesystem::path> native;
  for (const QString &path : paths)
    native.emplace_back(QFile::encodeName(path).toStdString());
  return native;
}

QStringList catalogue_names(const std::vector<NamedConfig> &entries) {
  QStringList names;
  for (const NamedConfig &entry : entries)
    names << text_of(entry.name);
  return names;
}

QString program_name(const ViewerConfig *config) {
  for (const NamedConfig &entry : catalogue())
    if (entry.config == config)
      return text_of(entry.name);
  return {};
}

QImage picture_of(const CoilScan &scan, PanelKind kind, int plane, const PanelSettings &settings) {
  const auto [w, h] = panel_size(scan, kind);
  if (w == 0 || h == 0)
    return {};
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
  render_panel(scan, kind, plane, settings, pixels);
  QImage picture(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels.data() + static_cast<std::size_t>(y) * w, w,
                reinterpret_cast<std::uint32_t *>(picture.scanLine(y)));
  return picture;
}

// The catalogue's names, sorted: the Configuration menu's order.
std::vector<NamedConfig> sorted_catalogue() {
  std::vector<NamedConfig> entries(catalogue().begin(), catalogue().end());
  std::sort(entries.begin(), entries.end(),
            [](const NamedConfig &a, const NamedConfig &b) { return a.name < b.name; });
  return entries;
}

} // namespace

QFileDialog *make_scan_open_dialog(QWidget *parent, const QString &folder) {
  auto *dialog = new QFileDialog(parent, QStringLiteral("Open the coil files of one scan"));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setNameFilters({signal_files_filter, mrd_files_filter, nifti_files_filter,
                          result_files_filter, any_files_filter});
  dialog->selectNameFilter(signal_files_filter);
  if (!folder.isEmpty())
    dialog->setDirectory(folder);
  return dialog;
}

KViewBrowser::KViewBrowser(QWidget *parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("kview"));
  setAcceptDrops(true);
  viewport_.centre = QPointF(-1, -1);
  choose_config_ = [this](const QStringList &names, const QString &question) {
    bool ok = false;
    const QString name = QInputDialog::getItem(this, QStringLiteral("Configuration"), question,
                                               names, 0, false, &ok);
    return ok ? std::optional<QString>(name) : std::nullopt;
  };
  report_ = [this](const QString &caption, const QString &text) {
    QMessageBox::warning(this, caption, text);
  };

  auto *splitter = new QSplitter(Qt::Horizontal, this);
  for (int i = 0; i < 3; ++i) {
    panels_[i] = new ImagePanel(panel_titles[i], &viewport_, splitter);
    panels_[i]->on_viewport_changed = [this] {
      for (ImagePanel *p : panels_)
        p->update();
    };
    panels_[i]->on_hover = [this](QPoint pixel) { show_readout(pixel); };
    panels_[i]->on_window_drag = [this](QPoint drag) { drag_window_level(drag); };
    splitter->addWidget(panels_[i]);
  }
  setCentralWidget(splitter);
  build_menus();
  build_controls();
  readout_ = new QLabel(this);
  statusBar()->addWidget(readout_, 1);
  resize(1200, 560);
  rebuild_recent_menu();
}

KViewBrowser::~KViewBrowser() = default;

void KViewBrowser::build_menus() {
  QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&Open..."), QKeySequence::Open, this,
                  &KViewBrowser::choose_and_open);
  recent_menu_ = file->addMenu(QStringLiteral("Open &Recent"));
  file->addAction(QStringLiteral("&Export PNG..."), QKeySequence(QStringLiteral("Ctrl+E")), this,
                  &KViewBrowser::choose_and_export);
  file->addAction(QStringLiteral("Export volume as &NIfTI..."), this,
                  &KViewBrowser::choose_and_export_nifti);
  file->addSeparator();
  file->addAction(QStringLiteral("&Quit"), QKeySequence::Quit, this, &QWidget::close);

  QMenu *configuration = menuBar()->addMenu(QStringLiteral("&Configuration"));
  config_actions_ = new QActionGroup(this);
  for (const NamedConfig &entry : sorted_catalogue()) {
    QAction *action = configuration->addAction(text_of(entry.name));
    action->setCheckable(true);
    action->setToolTip(text_of(entry.config->title));
    config_actions_->addAction(action);
    const ViewerConfig *config = entry.config;
    connect(action, &QAction::triggered, this, [this, config] {
      if (paths_.isEmpty() || !scan_->raw_config()) // kept for the next raw files
        config_name_ = program_name(config);
      else if (!open_files(paths_, config))
        tick_config(config_name_); // the open scan keeps its configuration
    });
  }

  QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
  for (ImagePanel *panel : panels_) {
    QAction *shown = view->addAction(panel->title());
    shown->setCheckable(true);
    shown->setChecked(true);
    connect(shown, &QAction::toggled, panel, &QWidget::setVisible);
  }
  view->addSeparator();
  QAction *unshifted = view->addAction(QStringLiteral("&Unshifted phase (checkerboard)"));
  unshifted->setCheckable(true);
  connect(unshifted, &QAction::toggled, this, [this](bool on) {
    settings_.unshifted_phase = on;
    refresh();
  });
  QAction *grey = view->addAction(QStringLiteral("&Grey phase"));
  grey->setCheckable(true);
  connect(grey, &QAction::toggled, this, [this](bool on) {
    settings_.colours = on ? PhaseColours::Grey : PhaseColours::Cyclic;
    refresh();
  });
  view->addAction(QStringLiteral("&Fit to panels"), QKeySequence(QStringLiteral("Ctrl+0")), this,
                  [this] {
                    viewport_ = PanelViewport{1.0, QPointF(-1, -1)};
                    refresh();
                  });
}

void KViewBrowser::build_controls() {
  QToolBar *bar = addToolBar(QStringLiteral("Controls"));
  bar->setMovable(false);
  for (AxisControl &axis : axis_controls_) {
    axis.label = new QLabel(bar);
    axis.slider = new QSlider(Qt::Horizontal, bar);
    axis.slider->setMinimumWidth(axis.label == axis_controls_[0].label ? 200 : 100);
    axis.slider->setRange(0, 0);
    axis.slider->setEnabled(false);
    axis.value = new QLabel(bar);
    axis.actions = {bar->addWidget(axis.label), bar->addWidget(axis.slider),
                    bar->addWidget(axis.value), bar->addSeparator()};
    for (QAction *action : axis.actions)
      action->setVisible(false);
    connect(axis.slider, &QSlider::valueChanged, this, [this] { refresh(); });
  }

  bar->addWidget(new QLabel(QStringLiteral("Coil "), bar));
  coil_box_ = new QComboBox(bar);
  coil_box_->setEnabled(false);
  bar->addWidget(coil_box_);
  connect(coil_box_, &QComboBox::currentIndexChanged, this, [this](int index) {
    settings_.coil = index - 1; // entry 0: all coils
    refresh();
  });
  bar->addSeparator();

  auto make_box = [bar](const QString &label) {
    bar->addWidget(new QLabel(label, bar));
    auto *box = new QDoubleSpinBox(bar);
    box->setDecimals(6);
    box->setRange(-1e12, 1e12);
    box->setMinimumWidth(110);
    bar->addWidget(box);
    return box;
  };
  window_box_ = make_box(QStringLiteral(" Window "));
  window_box_->setMinimum(1e-6);
  level_box_ = make_box(QStringLiteral(" Level "));
  auto typed = [this] {
    settings_.magnitude = {window_box_->value(), level_box_->value()};
    refresh();
  };
  connect(window_box_, &QDoubleSpinBox::valueChanged, this, typed);
  connect(level_box_, &QDoubleSpinBox::valueChanged, this, typed);
  auto *full = new QPushButton(QStringLiteral("Full range"), bar);
  bar->addWidget(full);
  connect(full, &QPushButton::clicked, this, &KViewBrowser::window_full_range);
}

int KViewBrowser::slice() const { return axis_controls_[0].slider->value(); }

void KViewBrowser::set_slice(int index) { axis_controls_[0].slider->setValue(index); }

int KViewBrowser::plane() const {
  if (!scan_)
    return 0;
  int plane = 0;
  for (std::size_t a = 0; a < scan_->axes().size() && a < axis_controls_.size(); ++a)
    plane += axis_controls_[a].slider->value() * scan_->axes()[a].stride;
  return plane;
}

void KViewBrowser::set_window_level(const WindowLevel &wl) {
  const QSignalBlocker a(window_box_), b(level_box_);
  window_box_->setValue(wl.window);
  level_box_->setValue(wl.level);
  settings_.magnitude = {window_box_->value(), level_box_->value()};
  refresh();
}

void KViewBrowser::drag_window_level(QPoint drag) {
  // Right, wider; up, brighter (the level goes down by the window's share of the move).
  const WindowLevel now = settings_.magnitude;
  set_window_level(
      {now.window * std::exp(drag.x() / 200.0), now.level + drag.y() * now.window / 256.0});
}

const ViewerConfig *KViewBrowser::decide_config(const QStringList &paths) {
  const ViewerConfig *current =
      config_name_.isEmpty() ? nullptr : find_config(QFile::encodeName(config_name_).toStdString());
  const QFileInfo first(paths.front());
  if (!first.exists()) // the load reports it
    return current ? current : catalogue().front().config;
  const auto bytes = static_cast<std::uintmax_t>(first.size());
  const std::vector<NamedConfig> fitting = configs_for_file_size(bytes);
  for (const NamedConfig &entry : fitting)
    if (entry.config == current)
      return current;
  if (fitting.size() == 1)
    return fitting.front().config;
  if (fitting.empty()) {
    report_(QStringLiteral("Cannot Open"),
            QStringLiteral("%1 holds %2 bytes, which fits no configuration (8 x N x N x Z): it is "
                           "not a raw file of the nineteen. A scan of another size opens as an "
                           "MRD file (save ismrmrd); Configuration chooses one to read it anyway.")
                .arg(first.fileName())
                .arg(bytes));
    return nullptr;
  }
  const std::optional<QString> name = choose_config_(
      catalogue_names(fitting),
      QStringLiteral("%1 holds %2 bytes, which fits %3 configurations. Which one wrote it?")
          .arg(first.fileName())
          .arg(bytes)
          .arg(fitting.size()));
  if (!name)
    return nullptr;
  return find_config(QFile::encodeName(*name).toStdString());
}

bool KViewBrowser::open_files(const QStringList &paths, const ViewerConfig *forced) {
  if (paths.isEmpty())
    return false;
  const std::vector<std::filesystem::path> native = native_paths(paths);
  const bool mrd = names_mrd_file(native.front()), nifti = names_nifti_file(native.front());
  if (!forced && (mrd || nifti)) {
    if (paths.size() > 1) {
      report_(QStringLiteral("Cannot Open"),
              QStringLiteral("%1 holds a whole scan: open one MRD or NIfTI file at a time")
                  .arg(QFileInfo(paths.front()).fileName()));
      return false;
    }
    return open_loaded(mrd ? load_mrd_scan(native.front()) : load_nifti_scan(native.front()),
                       mrd ? QStringLiteral("MRD") : QStringLiteral("NIfTI"), paths);
  }
  const ViewerConfig *config = forced ? forced : decide_config(paths);
  if (!config)
    return false;
  return open_loaded(load_scan(*config, native), program_name(config), paths);
}

bool KViewBrowser::open_loaded(ScanLoad load, const QString &name, const QStringList &paths) {
  if (!load.scan) {
    report_(QStringLiteral("Cannot Open"), QString::fromStdString(load.error));
    return false;
  }
  adopt(std::move(load.scan), name, paths);
  if (!load.warnings.empty()) {
    QStringList lines;
    for (const std::string &warning : load.warnings)
      lines << QString::fromStdString(warning);
    report_(QStringLiteral("Short File"), lines.join('\n'));
  }
  return true;
}

void KViewBrowser::adopt(std::unique_ptr<CoilScan> scan, const QString &name,
                         const QStringList &paths) {
  scan_ = std::move(scan);
  if (scan_->raw_config())
    config_name_ = name;
  paths_ = paths;
  tick_config(scan_->raw_config() ? name : QString());
  adopt_axes();
  {
    const QSignalBlocker blocked(coil_box_);
    coil_box_->clear();
    coil_box_->addItem(scan_->coil_count() > 1
                           ? QStringLiteral("All %1 (root-sum-of-squares)").arg(scan_->coil_count())
                           : QStringLiteral("1"));
    if (scan_->coil_count() > 1)
      for (int c = 0; c < scan_->coil_count(); ++c)
        coil_box_->addItem(QString::number(c + 1));
    coil_box_->setEnabled(scan_->coil_count() > 1);
    settings_.coil = -1;
  }
  panels_[2]->setVisible(scan_->kspace_width() > 0);
  viewport_ = PanelViewport{1.0, QPointF(-1, -1)};
  last_folder_ = QFileInfo(paths.front()).absolutePath();
  setWindowTitle(
      QStringLiteral("kview - %1%2 (%3)")
          .arg(QFileInfo(paths.front()).fileName())
          .arg(paths.size() > 1 ? QStringLiteral(" + %1 coils").arg(paths.size() - 1) : QString())
          .arg(name));
  remember(paths, name);
  window_full_range();
}

// One slider per axis of the scan, at the plane the nineteen programs show (the middle slice
// of an MRD or NIfTI stack), the others hidden.
void KViewBrowser::adopt_axes() {
  for (std::size_t a = 0; a < axis_controls_.size(); ++a) {
    const AxisControl &control = axis_controls_[a];
    const bool shown = a < scan_->axes().size();
    const QSignalBlocker blocked(control.slider);
    if (shown) {
      const StackAxis &axis = scan_->axes()[a];
      control.slider->setRange(0, axis.size - 1);
      control.slider->setValue(axis.start);
      control.label->setText(QString::fromStdString(axis.name) + ' ');
    } else {
      control.slider->setRange(0, 0);
      control.label->clear();
    }
    control.slider->setEnabled(shown);
    for (QAction *action : control.actions)
      action->setVisible(shown);
  }
}

void KViewBrowser::window_full_range() {
  if (!scan_)
    return;
  set_window_level(full_range(std::span<const float>(
      scan_->combined_magnitude().data() + scan_->index(plane(), 0, 0), scan_->plane_voxels())));
}

void KViewBrowser::tick_config(const QString &name) {
  for (QAction *action : config_actions_->actions())
    action->setChecked(action->text() == name);
}

void KViewBrowser::refresh() {
  if (!scan_)
    return;
  for (std::size_t a = 0; a < scan_->axes().size() && a < axis_controls_.size(); ++a)
    axis_controls_[a].value->setText(QStringLiteral(" %1 / %2")
                                         .arg(axis_controls_[a].slider->value())
                                         .arg(scan_->axes()[a].size - 1));
  const int z = plane();
  for (int i = 0; i < 3; ++i)
    panels_[i]->set_picture(picture_of(*scan_, static_cast<PanelKind>(i), z, settings_));
  // With all coils combined, phase and k-space are coil 1's: say so.
  const QString of_coil = scan_->coil_count() > 1
                              ? QStringLiteral(" (coil %1)").arg(std::max(settings_.coil, 0) + 1)
                              : QString();
  panels_[1]->set_title(panel_titles[1] + of_coil);
  panels_[2]->set_title(panel_titles[2] + of_coil);
}

void KViewBrowser::show_readout(QPoint pixel) {
  if (!scan_)
    return;
  if (pixel.x() >= scan_->width() || pixel.y() >= scan_->height())
    return; // over the k-space panel, which may be larger than the images
  const VoxelReadout value = voxel_readout(*scan_, settings_, plane(), pixel.y(), pixel.x());
  QString where;
  for (std::size_t a = 0; a < scan_->axes().size() && a < axis_controls_.size(); ++a)
    where += QStringLiteral("  %1 %2")
                 .arg(QString::fromStdString(scan_->axes()[a].name).toLower())
                 .arg(axis_controls_[a].slider->value());
  readout_->setText(QStringLiteral("x %1  y %2%3   magnitude %4   phase %5 rad")
                        .arg(pixel.x())
                        .arg(pixel.y())
                        .arg(where)
                        .arg(value.magnitude, 0, 'g', 6)
                        .arg(value.phase, 0, 'f', 4));
}

QString KViewBrowser::readout_text() const { return readout_->text(); }

void KViewBrowser::choose_and_open() {
  std::unique_ptr<QFileDialog> dialog(make_scan_open_dialog(this, last_folder_));
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    open_files(dialog->selectedFiles());
}

void KViewBrowser::dragEnterEvent(QDragEnterEvent *event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (!urls.isEmpty() &&
      std::all_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void KViewBrowser::dropEvent(QDropEvent *event) {
  QStringList paths;
  for (const QUrl &url : event->mimeData()->urls())
    paths << url.toLocalFile();
  event->acceptProposedAction();
  open_files(paths);
}

} // namespace kview
