#include "open_dialog.hpp"

#include <QFileInfo>
#include <QFileSystemModel>

namespace kview {
namespace {

// "*.*" only matches names holding a dot on this platform: widen it to every file.
void list_every_file_for_all_filter(QFileDialog *dialog, const QString &filter) {
  if (filter != all_files_filter)
    return;
  if (auto *model = dialog->findChild<QFileSystemModel *>())
    model->setNameFilters({QStringLiteral("*")});
}

} // namespace

QFileDialog *make_open_dialog(QWidget *parent, const QString &last_path) {
  auto *dialog = new QFileDialog(parent);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setNameFilters({raw_files_filter, all_files_filter});
  dialog->selectNameFilter(raw_files_filter);
  QObject::connect(dialog, &QFileDialog::filterSelected, dialog, [dialog](const QString &filter) {
    list_every_file_for_all_filter(dialog, filter);
  });
  if (!last_path.isEmpty()) {
    const QFileInfo last(last_path);
    dialog->setDirectory(last.absolutePath());
    dialog->selectFile(last.fileName());
  }
  return dialog;
}

} // namespace kview
