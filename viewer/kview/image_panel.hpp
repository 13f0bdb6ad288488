#pragma once
// One scalable image panel of the kview browser: draws an M x M picture as large as the
// panel allows (pixels stay square and sharp), under a zoom and pan shared by all panels,
// and turns the mouse into requests: left drag pans, right drag sets window and level, the
// wheel zooms about the pointer, hovering asks for the pixel's readout.

#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace kview {

// Zoom 1 fits the picture into the panel; `centre` is the picture point (in pixels) shown at
// the panel's centre.
struct PanelViewport {
  double zoom = 1.0;
  QPointF centre; // unset (negative) until a picture is known: the picture's middle
};

class ImagePanel : public QWidget {
public:
  ImagePanel(const QString &title, PanelViewport *viewport, QWidget *parent = nullptr);

  void set_picture(const QImage &picture);
  const QImage &picture() const { return picture_; }
  const QString &title() const { return title_; }
  void set_title(const QString &title);

  // The picture pixel under a panel point, if the point lies on the picture.
  std::optional<QPoint> pixel_at(QPointF point) const;
  // Where picture point `at` (pixels) lies in the panel.
  QPointF panel_point(QPointF at) const;

  std::function<void()> on_viewport_changed;       // zoom or pan moved: repaint every panel
  std::function<void(QPoint pixel)> on_hover;      // the pointer is over a pixel
  std::function<void(QPoint drag)> on_window_drag; // right drag by `drag` panel pixels

protected:
  void paintEvent(QPaintEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;

private:
  double scale() const; // panel pixels per picture pixel
  QPointF centre() const;

  QString title_;
  PanelViewport *viewport_;
  QImage picture_;
  Qt::MouseButton dragging_ = Qt::NoButton;
  QPointF last_;
};

} // namespace kview
