// The browser's recent scans: the last eight (files and configuration), kept in the user's
// settings and offered in File > Open Recent.
#include "kview_browser.hpp"

#include "configurations.hpp"

#include <QFileInfo>
#include <QMenu>
#include <QSettings>

#include <vector>

namespace kview {
namespace {

constexpr int max_recent = 8;

QSettings recent_store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("vortiq-kit"),
                   QStringLiteral("kview"));
}

} // namespace

void KViewBrowser::remember(const QStringList &paths, const QString &config) {
  QStringList absolute;
  for (const QString &path : paths)
    absolute << QFileInfo(path).absoluteFilePath();
  QSettings store = recent_store();
  struct Entry {
    QString config;
    QStringList files;
  };
  std::vector<Entry> entries{{config, absolute}};
  const int count = store.beginReadArray(QStringLiteral("recent"));
  for (int i = 0; i < count && static_cast<int>(entries.size()) < max_recent; ++i) {
    store.setArrayIndex(i);
    Entry entry{store.value("config").toString(), store.value("files").toStringList()};
    if (entry.files != absolute)
      entries.push_back(entry);
  }
  store.endArray();
  store.beginWriteArray(QStringLiteral("recent"), static_cast<int>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    store.setArrayIndex(static_cast<int>(i));
    store.setValue("config", entries[i].config);
    store.setValue("files", entries[i].files);
  }
  store.endArray();
  store.sync();
  rebuild_recent_menu();
}

void KViewBrowser::rebuild_recent_menu() {
  recent_menu_->clear();
  QSettings store = recent_store();
  const int count = store.beginReadArray(QStringLiteral("recent"));
  for (int i = 0; i < count; ++i) {
    store.setArrayIndex(i);
    const QString config = store.value("config").toString();
    const QStringList files = store.value("files").toStringList();
    if (files.isEmpty())
      continue;
    const QString label =
        QStringLiteral("&%1 %2%3 (%4)")
            .arg(i + 1)
            .arg(QFileInfo(files.front()).fileName())
            .arg(files.size() > 1 ? QStringLiteral(" + %1 coils").arg(files.size() - 1) : QString())
            .arg(config);
    QAction *action = recent_menu_->addAction(label);
    action->setData(files);
    connect(action, &QAction::triggered, this, [this, files, config] {
      open_files(files, find_config(QFile::encodeName(config).toStdString()));
    });
  }
  store.endArray();
  recent_menu_->setEnabled(!recent_menu_->isEmpty());
}

} // namespace kview
