// One kview program. The build names its configuration record with KVIEW_CONFIG (for
// example kview_2), so each of the nineteen programs carries exactly that record.

#include "configurations.hpp"
#include "kview_window.hpp"

#include <QApplication>

#ifndef KVIEW_CONFIG
#error "KVIEW_CONFIG must name a configuration record, e.g. -DKVIEW_CONFIG=kview_2"
#endif

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  kview::KViewWindow window(kview::configs::KVIEW_CONFIG);
  window.show();
  return app.exec();
}
