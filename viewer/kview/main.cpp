// kview [--config NAME] [FILE...]: the browser for every configuration. Files given together
// are the coils of one scan.

#include "configurations.hpp"
#include "kview_browser.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include <cstdio>

namespace {

constexpr const char *usage_text =
    "usage: kview [--config NAME] [FILE...]\n"
    "Reconstructs and shows raw k-space files as the nineteen kview programs read them. Files\n"
    "given together are the coils of one scan and are combined by root-sum-of-squares.\n"
    "--config NAME picks the configuration (kspace-recon --list names them); without it the\n"
    "file size decides where only one configuration fits, and you are asked among those that\n"
    "fit otherwise. An MRD file (.h5) of any sequence and a NIfTI volume (.nii, .nii.gz) of any\n"
    "size open without a configuration.\n";

} // namespace

int main(int argc, char **argv) {
  // The arguments are read before the application starts, so that --help and usage errors
  // need no display. Qt's own settings go through its environment (QT_QPA_PLATFORM, ...).
  QStringList arguments;
  for (int i = 0; i < argc; ++i)
    arguments << QString::fromLocal8Bit(argv[i]);
  QCommandLineParser parser;
  const QCommandLineOption help_option({QStringLiteral("h"), QStringLiteral("help")},
                                       QStringLiteral("Shows this text."));
  const QCommandLineOption config_option(QStringLiteral("config"), QString(),
                                         QStringLiteral("NAME"));
  parser.addOption(help_option);
  parser.addOption(config_option);
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "kview: %s\n%s", qPrintable(parser.errorText()), usage_text);
    return 2;
  }
  if (parser.isSet(help_option)) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  const kview::ViewerConfig *forced = nullptr;
  if (parser.isSet(config_option)) {
    const QString name = parser.value(config_option);
    forced = kview::find_config(QFile::encodeName(name).toStdString());
    if (!forced) {
      std::fprintf(stderr,
                   "kview: unknown configuration \"%s\" (kspace-recon --list names the "
                   "nineteen)\n",
                   qPrintable(name));
      return 2;
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kview"));
  kview::KViewBrowser window;
  window.show();
  if (!parser.positionalArguments().isEmpty())
    window.open_files(parser.positionalArguments(), forced);
  return app.exec();
}
