#pragma once
// A numbered top-level window: its face of background and picture controls, which it paints
// itself, and the pointer input on those controls, hit-tested against their slots.
#include "../pictures/picture_face.h"
#include "gui_widgets.h"
#include "x11_strip.h"

#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

class TopLevelWindow : public QWidget {
  public:
    TopLevelWindow(int number, WindowBackground background, int clientWidth, int clientHeight);
    PictureFace face;
    std::string title; // the bytes last given, compared before the toolkit is troubled
    // Paints what changed on the face since the last paint, at once; nothing while hidden.
    void PaintChanges();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool PaintStraight(const QRect& rect);
    X11StripSender stripSender;
    int number;
    int pressedControl = NoNumber;  // under the left button while it is held, as a grab
    int lastPressControl = NoNumber; // a double-click counts only on the control of its first press
};

TopLevelWindow* TopLevelWindowOf(int window);
std::vector<TopLevelWindow*> TopLevelWindows(); // those open, in the order of their numbers
// Paints the changed faces of all windows: after a tick, and before the GUI thread sleeps.
void PaintPendingPictures();
