/*
 * Creates a browser control as a plain widget. Its blank page counts as complete once a custom
 * event, posted to the GUI queue, reaches it. Creation pumps pending messages until that happens,
 * for at most five seconds, and then starts a background request for the address.
 */
#include "../browser.h"
#include "../web.h"
#include "gui_widgets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

namespace {

const QEvent::Type DocumentComplete = QEvent::Type(QEvent::registerEventType());
constexpr int BlankPageWaitLimitMs = 5000;

class BrowserControl : public QWidget {
  public:
    using QWidget::QWidget;
    bool blankPageComplete = false;

  protected:
    bool event(QEvent* event) override {
        if (event->type() != DocumentComplete) return QWidget::event(event);
        blankPageComplete = true;
        return true;
    }
};

} // namespace

void CreateBrowserControl(int control, ControlParent parent, int x, int y, int width, int height,
                          const std::string& address) {
    QWidget* owner = ParentWidget(parent);
    if (!owner) return;
    auto* browser = new BrowserControl(owner);
    browser->setGeometry(x, y, width, height);
    RegisterControl(control, parent.window, browser);
    browser->show();
    // about:blank completes through the GUI's own queue, as an engine's load would.
    QCoreApplication::postEvent(browser, new QEvent(DocumentComplete));
    QElapsedTimer waited;
    waited.start();
    // DispatchPendingMessages drops any program events queued while it runs. The 1 ms sleep
    // happens only while the event is still outstanding.
    while (!browser->blankPageComplete && waited.elapsed() < BlankPageWaitLimitMs) {
        DispatchPendingMessages();
        if (!browser->blankPageComplete) QThread::msleep(1);
    }
    if (!address.empty()) StartBackgroundGet(address, "the login"); // the one page a browser asks for
}
