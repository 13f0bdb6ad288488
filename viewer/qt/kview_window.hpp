#pragma once
// The kview main window: the File > Open and Help menu, and four image panels with their
// labels showing one slice of the last reconstructed file.

#include "display.hpp"
#include "reconstruction.hpp"
#include "viewer_config.hpp"

#include <QAction>
#include <QFont>
#include <QImage>
#include <QMainWindow>
#include <QString>
#include <QWidget>

#include <array>

namespace kview {

// Fixed geometry, the same in every configuration.
namespace window_layout {
inline constexpr int width = 580;
inline constexpr int height = 646;
inline constexpr int panel_size = 256;
inline constexpr QPoint magnitude_panel{16, 16};
inline constexpr QPoint phase_panel{292, 16};
inline constexpr QPoint real_panel{16, 302};
inline constexpr QPoint imaginary_panel{292, 302};
inline constexpr int label_pixel_height = 24;
inline constexpr QRgb background = 0xFFC0C0C0; // RGB 192, 192, 192
} // namespace window_layout

// Menu command identifiers, kept on the actions as their data.
inline constexpr int open_command = 100;
inline constexpr int help_command = 110;

inline const QString help_text =
    QStringLiteral("Image reconstruction and display program version 1.00");
inline const QString help_caption = QStringLiteral("Help");
inline const QString cannot_open_caption = QStringLiteral("Cannot Open File");
inline const QString short_file_caption = QStringLiteral("Short File");
inline const QString cannot_save_caption = QStringLiteral("Cannot Save Results");

// The client area: labels, then the four panels, painted from the current display images.
class PanelView : public QWidget {
public:
  explicit PanelView(QWidget *parent);
  void show_images(const DisplayImages &images);
  const QImage &panel(int i) const { return panels_[i]; }
  static QFont label_font();

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  std::array<QImage, 4> panels_; // magnitude, phase, real, imaginary
  QFont font_;
};

class KViewWindow : public QMainWindow {
public:
  explicit KViewWindow(const ViewerConfig &config, QWidget *parent = nullptr);

  // File > Open: the dialog, then open_file on the chosen path; cancelling does nothing.
  void choose_and_open();
  // Reconstructs `path`, saves the result files in the working directory and shows the
  // images; a file that cannot be opened gets the "Cannot Open File" box and changes nothing,
  // results that cannot be saved the "Cannot Save Results" box after the images are shown.
  void open_file(const QString &path);
  void show_help();

  QAction *open_action() const { return open_action_; }
  QAction *help_action() const { return help_action_; }
  const QString &last_path() const { return last_path_; }
  PanelView *panels() const { return view_; }

private:
  void build_menu();
  void show_message(const QString &caption, const QString &text);

  Reconstruction reconstruction_;
  DisplayImages display_;
  PanelView *view_;
  QAction *open_action_ = nullptr;
  QAction *help_action_ = nullptr;
  QString last_path_;
};

} // namespace kview
