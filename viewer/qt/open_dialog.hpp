#pragma once
// The open-file dialog of the File > Open command.

#include <QFileDialog>
#include <QString>

namespace kview {

inline const QString raw_files_filter = QStringLiteral("raw files(*.flt)");
inline const QString all_files_filter = QStringLiteral("全てのファイル(*.*)");

// A dialog for one existing file, with the two filters (raw files selected) and the file-name
// field holding `last_path` (empty at first). Qt's own dialog is used on every desktop so that
// the filters read exactly as given; the all-files filter lists every file, as "*.*" does on
// the platform it comes from, not only names with a dot.
QFileDialog *make_open_dialog(QWidget *parent, const QString &last_path);

} // namespace kview
