// Numbered top-level windows: made, shown, raised, titled and given a background.
#include "top_level_window.h"

#include "../pictures/images.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {

// The outer size is the client area plus the frame's margins, which the window system tells only
// once it has framed the window: a window is centred at creation and again when first shown.
void CentreOnScreen(QWidget* widget) {
    QMargins margins = widget->windowHandle() ? widget->windowHandle()->frameMargins() : QMargins();
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    int left = 0, top = 0;
    CentredWindowOrigin(screen.width(), screen.height(), widget->width() + margins.left() + margins.right(),
                        widget->height() + margins.top() + margins.bottom(), left, top);
    widget->move(left, top);
}

} // namespace

void CentredWindowOrigin(int screenWidth, int screenHeight, int outerWidth, int outerHeight, int& left, int& top) {
    outerWidth = std::min(outerWidth, screenWidth);
    outerHeight = std::min(outerHeight, screenHeight);
    left = (screenWidth - outerWidth) / 2;
    top = (screenHeight - outerHeight) / 2;
}

void CreateTopLevelWindow(int window, const std::string& title, int clientWidth, int clientHeight, WindowFrame frame,
                          WindowBackground background) {
    auto* widget = new TopLevelWindow(window, background, clientWidth, clientHeight);
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (frame == FrameWithMinimiseBox) flags |= Qt::WindowMinimizeButtonHint;
    widget->setWindowFlags(flags);
    widget->setWindowTitle(ScreenText(title));
    widget->title = title;
    widget->setFixedSize(clientWidth, clientHeight);
    RegisterWindow(window, widget);
    CentreOnScreen(widget);
}

void ShowWindow(int window) {
    QWidget* widget = WidgetForWindow(window);
    if (!widget || widget->isVisible()) return;
    widget->show();
    CentreOnScreen(widget);
    DecodeProgramIconsSoon();
}

void RaiseWindow(int window) {
    QWidget* widget = WidgetForWindow(window);
    if (!widget) return;
    ShowWindow(window);
    widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    widget->raise();
    widget->activateWindow();
}

// The clock sets the title 18 times a second, mostly to what it already is: the same bytes
// need no conversion, and the toolkit would leave an unchanged title alone anyway.
void SetWindowTitle(int window, const std::string& title) {
    TopLevelWindow* widget = TopLevelWindowOf(window);
    if (!widget || widget->title == title) return;
    widget->title = title;
    widget->setWindowTitle(ScreenText(title));
}

std::string WindowTitle(int window) {
    TopLevelWindow* widget = TopLevelWindowOf(window);
    return widget ? widget->title : std::string();
}

void SetWindowBackgroundImage(int window, int image) {
    if (TopLevelWindow* widget = TopLevelWindowOf(window)) {
        widget->face.SetBackgroundTile(FindImage(image) ? image : -1);
        widget->PaintChanges();
    }
}
