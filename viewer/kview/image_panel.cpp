#include "image_panel.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kview {
namespace {

constexpr double min_zoom = 0.25;
constexpr double max_zoom = 64.0;
constexpr int title_height = 20;

} // namespace

ImagePanel::ImagePanel(const QString &title, PanelViewport *viewport, QWidget *parent)
    : QWidget(parent), title_(title), viewport_(viewport) {
  setMouseTracking(true);
  setMinimumSize(128, 128 + title_height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImagePanel::set_picture(const QImage &picture) {
  picture_ = picture;
  update();
}

void ImagePanel::set_title(const QString &title) {
  if (title == title_)
    return;
  title_ = title;
  update();
}

double ImagePanel::scale() const {
  if (picture_.isNull())
    return 1.0;
  const double fit = std::min(static_cast<double>(width()) / picture_.width(),
                              static_cast<double>(height() - title_height) / picture_.height());
  return std::max(fit, 1e-3) * viewport_->zoom;
}

QPointF ImagePanel::centre() const {
  if (viewport_->centre.x() < 0)
    return QPointF(picture_.width() / 2.0, picture_.height() / 2.0);
  return viewport_->centre;
}

QPointF ImagePanel::panel_point(QPointF at) const {
  const QPointF middle(width() / 2.0, title_height + (height() - title_height) / 2.0);
  return middle + (at - centre()) * scale();
}

std::optional<QPoint> ImagePanel::pixel_at(QPointF point) const {
  if (picture_.isNull())
    return std::nullopt;
  const QPointF middle(width() / 2.0, title_height + (height() - title_height) / 2.0);
  const QPointF at = centre() + (point - middle) / scale();
  const QPoint pixel(static_cast<int>(std::floor(at.x())), static_cast<int>(std::floor(at.y())));
  if (!picture_.rect().contains(pixel))
    return std::nullopt;
  return pixel;
}

void ImagePanel::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(24, 24, 24));
  if (!picture_.isNull()) {
    painter.setClipRect(QRect(0, title_height, width(), height() - title_height));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QPointF top_left = panel_point(QPointF(0, 0));
    const QPointF bottom_right = panel_point(QPointF(picture_.width(), picture_.height()));
    painter.drawImage(QRectF(top_left, bottom_right), picture_);
    painter.setClipping(false);
  }
  painter.setPen(QColor(230, 230, 230));
  painter.drawText(QRect(4, 0, width() - 8, title_height), Qt::AlignLeft | Qt::AlignVCenter,
                   title_);
}

void ImagePanel::mousePressEvent(QMouseEvent *event) {
  dragging_ = event->button();
  last_ = event->position();
}

void ImagePanel::mouseMoveEvent(QMouseEvent *event) {
  const QPointF now = event->position();
  if (dragging_ == Qt::LeftButton) {
    viewport_->centre = centre() - (now - last_) / scale();
    if (on_viewport_changed)
      on_viewport_changed();
  } else if (dragging_ == Qt::RightButton && on_window_drag) {
    on_window_drag((now - last_).toPoint());
  }
  last_ = now;
  if (const auto pixel = pixel_at(now); pixel && on_hover)
    on_hover(*pixel);
}

void ImagePanel::mouseReleaseEvent(QMouseEvent *) { dragging_ = Qt::NoButton; }

void ImagePanel::wheelEvent(QWheelEvent *event) {
  if (picture_.isNull())
    return;
  // Zoom about the pointer: the picture point under it stays under it.
  const QPointF pointer = event->position();
  const QPointF middle(width() / 2.0, title_height + (height() - title_height) / 2.0);
  const QPointF under = centre() + (pointer - middle) / scale();
  const double factor = std::pow(1.0015, event->angleDelta().y());
  viewport_->zoom = std::clamp(viewport_->zoom * factor, min_zoom, max_zoom);
  viewport_->centre = under - (pointer - middle) / scale();
  if (on_viewport_changed)
    on_viewport_changed();
}

} // namespace kview
