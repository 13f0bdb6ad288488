#pragma once
// The kview browser: one window for every configuration. It opens the coil files of one scan
// (from the command line, the Open dialog, drag and drop or the recent files), picks the
// configuration from its menu or from the file size, combines the coils by root-sum-of-squares
// and shows magnitude, phase and k-space panels that scale with the window, with sliders
// through slices (or partitions), echoes and repetitions, window and level, zoom and pan, a
// pixel readout and PNG and NIfTI export. MRD files (.h5) of any sequence and NIfTI volumes of
// any size open without a configuration. It writes nothing unless asked to export.

#include "coil_scan.hpp"
#include "image_panel.hpp"
#include "nifti_writer.hpp"
#include "panel_rendering.hpp"

#include <QFileDialog>
#include <QMainWindow>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QSlider;
class QActionGroup;

namespace kview {

inline const QString signal_files_filter = QStringLiteral("Signal files (*.raw)");
inline const QString mrd_files_filter = QStringLiteral("MRD raw data (*.h5 *.mrd)");
inline const QString nifti_files_filter = QStringLiteral("NIfTI volumes (*.nii *.nii.gz)");
inline const QString result_files_filter = QStringLiteral("Result files (*.flt)");
inline const QString any_files_filter = QStringLiteral("All files (*)");
inline const QString nifti_magnitude_filter =
    QStringLiteral("NIfTI magnitude volume (*.nii *.nii.gz)");
inline const QString nifti_complex_filter = QStringLiteral("NIfTI complex image (*.nii *.nii.gz)");

// The Open dialog: several existing files (the coils of one scan), signal files listed first.
QFileDialog *make_scan_open_dialog(QWidget *parent, const QString &folder);
// The NIfTI export's Save dialog: the filter chosen says what is written (the magnitude volume
// first); a name without a suffix gets ".nii".
QFileDialog *make_nifti_export_dialog(QWidget *parent, const QString &folder);

class KViewBrowser : public QMainWindow {
public:
  explicit KViewBrowser(QWidget *parent = nullptr);
  ~KViewBrowser() override;

  // Opens `paths` as the coils of one scan. With `forced` that configuration reads them;
  // otherwise the chosen one if the size fits it, else the only one the size fits, else the
  // user is asked among those that fit (sorted by name); a size that fits none is refused. One
  // MRD or NIfTI file opens without a configuration. False (after reporting why) when nothing
  // was opened.
  bool open_files(const QStringList &paths, const ViewerConfig *forced = nullptr);
  // The visible panels of the shown slice side by side at their own resolution, as a PNG
  // written beside `path` and renamed into place. False (after reporting why) on failure.
  bool export_png(const QString &path);
  // Every plane of the shown scan as NIfTI-1 (".nii.gz": compressed), placed as kspace-recon
  // places it (raw files with its default voxel size, MRD and NIfTI by their geometry): the
  // magnitude panel's magnitudes, or the complex image whose argument the phase panel shows.
  // Written beside `path` and renamed into place; false (after reporting why) on failure.
  bool export_nifti(const QString &path, NiftiContent content);
  void choose_and_open();
  void choose_and_export();
  void choose_and_export_nifti();

  // Asked when the size does not settle the configuration: the candidates' names and the
  // question; returns the chosen name, or nothing to cancel. The default is a list dialog.
  using ConfigChooser =
      std::function<std::optional<QString>(const QStringList &names, const QString &question)>;
  void set_config_chooser(ConfigChooser chooser) { choose_config_ = std::move(chooser); }
  // Where every failure and warning goes, once: a message box by default.
  using Reporter = std::function<void(const QString &caption, const QString &text)>;
  void set_reporter(Reporter reporter) { report_ = std::move(reporter); }

  void set_window_level(const WindowLevel &wl);
  void set_slice(int index); // the first slider's position
  // The slider of the scan's axis `a` (slice or partition, echo, repetition); hidden when the
  // scan has no such axis.
  QSlider *axis_slider(int a) const { return axis_controls_[static_cast<std::size_t>(a)].slider; }
  QLabel *axis_label(int a) const { return axis_controls_[static_cast<std::size_t>(a)].label; }

  const CoilScan *scan() const { return scan_.get(); }
  QString config_name() const { return config_name_; }
  const PanelSettings &settings() const { return settings_; }
  int slice() const;
  int plane() const; // the plane the sliders point at
  ImagePanel *panel(PanelKind kind) const { return panels_[static_cast<int>(kind)]; }
  QSlider *stack_slider() const { return axis_slider(0); }
  QLabel *stack_label() const { return axis_label(0); }
  QComboBox *coil_box() const { return coil_box_; }
  QDoubleSpinBox *window_box() const { return window_box_; }
  QDoubleSpinBox *level_box() const { return level_box_; }
  QMenu *recent_menu() const { return recent_menu_; }
  QString readout_text() const;

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  bool can_export(); // a scan is open, else reported
  void build_menus();
  void build_controls();
  const ViewerConfig *decide_config(const QStringList &paths);
  bool open_loaded(ScanLoad load, const QString &name, const QStringList &paths);
  void adopt(std::unique_ptr<CoilScan> scan, const QString &name, const QStringList &paths);
  void adopt_axes();
  void refresh();
  void show_readout(QPoint pixel);
  void drag_window_level(QPoint drag);
  void window_full_range(); // the shown slice's magnitudes from darkest to brightest
  void tick_config(const QString &name);
  void remember(const QStringList &paths, const QString &config);
  void rebuild_recent_menu();

  std::unique_ptr<CoilScan> scan_;
  QString config_name_;
  QStringList paths_;
  PanelSettings settings_;
  PanelViewport viewport_;
  std::array<ImagePanel *, 3> panels_{};
  struct AxisControl {
    QLabel *label = nullptr;
    QSlider *slider = nullptr;
    QLabel *value = nullptr;
    std::array<QAction *, 4> actions{}; // label, slider, value, separator
  };
  std::array<AxisControl, 3> axis_controls_{};
  QComboBox *coil_box_ = nullptr;
  QDoubleSpinBox *window_box_ = nullptr;
  QDoubleSpinBox *level_box_ = nullptr;
  QMenu *recent_menu_ = nullptr;
  QActionGroup *config_actions_ = nullptr;
  QLabel *readout_ = nullptr;
  QString last_folder_;
  ConfigChooser choose_config_;
  Reporter report_;
};

} // namespace kview
