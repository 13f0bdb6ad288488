#include "kview_window.hpp"

#include "grey_panel.hpp"
#include "open_dialog.hpp"

#include <QFile>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>

#include <filesystem>
#include <memory>

namespace kview {
namespace {

struct Label {
  const char *text;
  QPoint at; // top-left corner of the text
};

constexpr std::array<Label, 4> labels{{
    {"Magnitude", {94, 276}},
    {"Phase", {392, 276}},
    {"Real", {120, 560}},
    {"Imaginary(-)", {360, 560}},
}};

constexpr std::array<QPoint, 4> panel_corners{window_layout::magnitude_panel,
                                              window_layout::phase_panel, window_layout::real_panel,
                                              window_layout::imaginary_panel};

void fill_background(QWidget *widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, QColor::fromRgb(window_layout::background));
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QString short_file_text(const QString &path, const ReadResult &read) {
  return QStringLiteral("\"%1\" holds %2 of the %3 bytes this program reads; the rest was "
                        "filled with zeros.")
      .arg(path)
      .arg(read.bytes_read)
      .arg(read.bytes_expected);
}

} // namespace

PanelView::PanelView(QWidget *parent) : QWidget(parent), font_(label_font()) {
  fill_background(this);
}

QFont PanelView::label_font() {
  QFont font;
  // Arial where it is installed, else its metric twin.
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(window_layout::label_pixel_height);
  font.setWeight(QFont::Bold);
  return font;
}

void PanelView::show_images(const DisplayImages &images) {
  panels_[0] = panel_image(images.magnitude.data(), images.size);
  panels_[1] = panel_image(images.phase.data(), images.size);
  panels_[2] = panel_image(images.real.data(), images.size);
  panels_[3] = panel_image(images.imaginary.data(), images.size);
  update();
}

void PanelView::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(Qt::black);
  painter.setBackground(QColor::fromRgb(window_layout::background));
  painter.setBackgroundMode(Qt::OpaqueMode);
  for (const Label &label : labels)
    painter.drawText(QRect(label.at, QSize(400, 2 * window_layout::label_pixel_height)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     QString::fromLatin1(label.text));
  // Nearest-neighbour scaling: a 128 image becomes 2 x 2 blocks, a 256 image maps 1:1.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  for (std::size_t i = 0; i < panels_.size(); ++i)
    painter.drawImage(
        QRect(panel_corners[i], QSize(window_layout::panel_size, window_layout::panel_size)),
        panels_[i]);
}

KViewWindow::KViewWindow(const ViewerConfig &config, QWidget *parent)
    : QMainWindow(parent), reconstruction_(config), display_(config.image_size),
      view_(new PanelView(this)) {
  setWindowTitle(
      QString::fromUtf8(config.title.data(), static_cast<qsizetype>(config.title.size())));
  fill_background(this);
  setCentralWidget(view_);
  build_menu();
  resize(window_layout::width, window_layout::height);
  view_->show_images(display_);
}

void KViewWindow::build_menu() {
  QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
  open_action_ = file->addAction(QStringLiteral("&Open"));
  open_action_->setData(open_command);
  help_action_ = menuBar()->addAction(QStringLiteral("&Help"));
  help_action_->setData(help_command);
  connect(open_action_, &QAction::triggered, this, &KViewWindow::choose_and_open);
  connect(help_action_, &QAction::triggered, this, &KViewWindow::show_help);
}

void KViewWindow::choose_and_open() {
  std::unique_ptr<QFileDialog> dialog(make_open_dialog(this, last_path_));
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
    return;
  last_path_ = dialog->selectedFiles().constFirst();
  open_file(last_path_);
}

void KViewWindow::open_file(const QString &path) {
  const ReadResult read = reconstruction_.reconstruct(QFile::encodeName(path).toStdString());
  if (!succeeded(read)) {
    show_message(cannot_open_caption, path);
    return;
  }
  const SaveResult saved = save_results(reconstruction_.volume());
  prepare_display(reconstruction_.volume(), reconstruction_.config(), display_);
  view_->show_images(display_);
  update();
  if (read.status == ReadStatus::Short)
    show_message(short_file_caption, short_file_text(path, read));
  // The images stay on screen either way; the results' folder is the working directory.
  if (saved.status != SaveStatus::Saved)
    show_message(cannot_save_caption,
                 QString::fromStdString(save_failure_text(saved, std::filesystem::current_path())));
}

void KViewWindow::show_help() { show_message(help_caption, help_text); }

void KViewWindow::show_message(const QString &caption, const QString &text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, this);
  box.exec();
}

} // namespace kview
