// The browser's exports: the shown panels as a PNG picture and the shown volume as NIfTI, each
// file replaced as the kit replaces every file it writes.
#include "kview_browser.hpp"

#include "common/replace_file.hpp"
#include "png_writer.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <span>
#include <vector>

namespace kview {
namespace {

// What the header says of an export: the configuration and which coils it holds.
std::string export_description(const QString &config, const CoilScan &scan,
                               const PanelSettings &settings, NiftiContent content) {
  const bool combined =
      content == NiftiContent::Magnitude && settings.coil < 0 && scan.coil_count() > 1;
  QString text =
      config + (combined
                    ? QStringLiteral(", root-sum-of-squares of %1 coils").arg(scan.coil_count())
                    : QStringLiteral(", coil %1").arg(std::max(settings.coil, 0) + 1));
  if (content == NiftiContent::Complex && !settings.unshifted_phase)
    text += QStringLiteral(", checkerboard removed");
  return text.toStdString();
}

// Replaces the file at `path` with `bytes` as the kit replaces every file it writes; the reason
// of a failure ("write: No space left on device", "Saving interrupted by SIGINT."), or empty.
QString replace_failure_text(const QString &path, const QByteArray &bytes) {
  const vortiq::ReplaceFailure failure = vortiq::try_replace_file(
      QFile::encodeName(path).toStdString(),
      std::as_bytes(std::span(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
  if (!failure)
    return {};
  try {
    failure.throw_if_interrupted();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  }
  return QString::fromStdString(failure.reason());
}

} // namespace

QFileDialog *make_nifti_export_dialog(QWidget *parent, const QString &folder) {
  auto *dialog = new QFileDialog(parent, QStringLiteral("Export the volume as NIfTI"));
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilters({nifti_magnitude_filter, nifti_complex_filter});
  dialog->selectNameFilter(nifti_magnitude_filter);
  dialog->setDefaultSuffix(QStringLiteral("nii"));
  if (!folder.isEmpty())
    dialog->setDirectory(folder);
  return dialog;
}

bool KViewBrowser::can_export() {
  if (!scan_)
    report_(QStringLiteral("Cannot Export"), QStringLiteral("no scan is open"));
  return scan_ != nullptr;
}

bool KViewBrowser::export_png(const QString &path) {
  if (!can_export())
    return false;
  std::vector<const ImagePanel *> shown;
  for (const ImagePanel *panel : panels_)
    if (!panel->isHidden())
      shown.push_back(panel);
  int width = 0, height = 0;
  for (const ImagePanel *panel : shown) {
    width += panel->picture().width();
    height = std::max(height, panel->picture().height());
  }
  QImage sheet(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  sheet.fill(Qt::black);
  int left = 0;
  for (const ImagePanel *panel : shown) {
    const QImage &picture = panel->picture();
    for (int y = 0; y < picture.height(); ++y)
      std::copy_n(reinterpret_cast<const std::uint32_t *>(picture.constScanLine(y)),
                  picture.width(), reinterpret_cast<std::uint32_t *>(sheet.scanLine(y)) + left);
    left += picture.width();
  }
  if (shown.empty()) {
    report_(QStringLiteral("Cannot Export"), QStringLiteral("no panel is shown"));
    return false;
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  const QString failure = sheet.save(&buffer, "PNG") ? replace_failure_text(path, png)
                                                     : QStringLiteral("encoding failed");
  if (!failure.isEmpty()) {
    report_(QStringLiteral("Cannot Export"),
            QString::fromStdString(png_write_failure_text(QFile::encodeName(path).toStdString(),
                                                          failure.toStdString())));
    return false;
  }
  return true;
}

bool KViewBrowser::export_nifti(const QString &path, NiftiContent content) {
  if (!can_export())
    return false;
  const std::filesystem::path native(QFile::encodeName(path).toStdString());
  const QString kind = scan_->raw_config() ? config_name_ : QFileInfo(paths_.front()).fileName();
  const std::string description = export_description(kind, *scan_, settings_, content);
  // The first slider's axis along k, the others along the fourth axis.
  const int depth = scan_->axes().empty() ? 1 : scan_->axes().front().size;
  const std::array<int, 4> size{scan_->width(), scan_->height(), depth, scan_->planes() / depth};
  std::vector<std::uint8_t> bytes;
  try {
    if (content == NiftiContent::Magnitude) {
      const std::vector<float> magnitude = shown_magnitude_volume(*scan_, settings_);
      bytes = encode_nifti({content, size, magnitude, {}}, scan_->placement(), description,
                           names_gzip_file(native));
    } else {
      const ComplexVolume image = shown_complex_volume(*scan_, settings_);
      bytes = encode_nifti({content, size, image.real, image.imag}, scan_->placement(), description,
                           names_gzip_file(native));
    }
  } catch (const std::exception &e) {
    report_(QStringLiteral("Cannot Export"),
            QString::fromStdString(nifti_write_failure_text(native, e.what())));
    return false;
  }
  const QString failure = replace_failure_text(
      path, QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                    static_cast<qsizetype>(bytes.size())));
  if (!failure.isEmpty()) {
    report_(QStringLiteral("Cannot Export"),
            QString::fromStdString(nifti_write_failure_text(native, failure.toStdString())));
    return false;
  }
  return true;
}

void KViewBrowser::choose_and_export() {
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("Export the shown panels"), last_folder_,
      QStringLiteral("PNG pictures (*.png)"), nullptr, QFileDialog::DontUseNativeDialog);
  if (!path.isEmpty())
    export_png(path);
}

void KViewBrowser::choose_and_export_nifti() {
  std::unique_ptr<QFileDialog> dialog(make_nifti_export_dialog(this, last_folder_));
  if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
    export_nifti(dialog->selectedFiles().front(),
                 dialog->selectedNameFilter() == nifti_complex_filter ? NiftiContent::Complex
                                                                      : NiftiContent::Magnitude);
}

} // namespace kview
