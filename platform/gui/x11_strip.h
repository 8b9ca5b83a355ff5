#pragma once
// A strip of a window's picture sent straight to its X window: one PutImage, where the toolkit
// would upload the strip to a pixmap of its own and copy that to the window under three clip
// changes. Only on the X window system, and only where the picture's pixels are the window's
// own format; elsewhere the caller flushes through the toolkit.
#include <QImage>
#include <QRect>
#include <QWindow>

#include <cstdint>
#include <vector>

class X11StripSender {
  public:
    X11StripSender() = default;
    X11StripSender(const X11StripSender&) = delete;
    X11StripSender& operator=(const X11StripSender&) = delete;
    ~X11StripSender();
    // Sends the rectangle of the picture to the window at the same place; false when it cannot.
    bool Send(QWindow* window, const QImage& picture, const QRect& rect);

  private:
    enum class Support { Unknown, Yes, No };
    Support support = Support::Unknown;
    std::uint32_t windowId = 0, gc = 0;
    std::uint8_t depth = 0;
    std::uint32_t maximumBytes = 0;
    std::vector<std::uint32_t> packed; // the strip's rows without the picture's stride
};
