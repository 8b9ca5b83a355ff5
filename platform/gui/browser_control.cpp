/*
 * Gives each browser control a QWidget subclass that holds its navigation count and the cells its
 * latest background request writes. The public functions find that widget through FindControl and
 * a dynamic_cast, and answer PageLoading or 0 when the number names no browser. Each Navigate
 * replaces both cells, so an earlier request still running writes only into cells no one reads.
 * Creation posts a completion event to the widget and dispatches the GUI queue until the handler
 * sets the flag or five seconds pass, and only then navigates.
 */
#include "browser.h"
#include "gui_wait.h"
#include "../web/web.h"
#include "gui_widgets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Registered at start-up, so the number differs from every one of Qt's own event types.
const QEvent::Type DocumentComplete = QEvent::Type(QEvent::registerEventType());
constexpr int BlankPageWaitLimitMs = 5000;

class BrowserControl : public QWidget {
  public:
    using QWidget::QWidget;
    bool blankPageComplete = false;
    int navigations = 0;
    // Written by the request's thread when it ends, which may come after the control is gone:
    // the wait it asked for first, then the status that tells it has ended.
    std::shared_ptr<std::atomic<long>> pageStatus = std::make_shared<std::atomic<long>>(PageLoading);
    std::shared_ptr<std::atomic<long>> retryAfter = std::make_shared<std::atomic<long>>(0);

    void Navigate(const std::string& address) {
        ++navigations;
        // New cells rather than a reset: the callback holds its own references, which keep the
        // cells alive if the control is destroyed first.
        auto status = pageStatus = std::make_shared<std::atomic<long>>(PageLoading);
        auto wait = retryAfter = std::make_shared<std::atomic<long>>(0);
        StartBackgroundGet(address, "the login", [status, wait](const FetchOutcome& outcome) {
            // A positive status counts only when a connection was made and did not time out; an
            // untrusted key overrides both cases.
            bool answered = outcome.status > 0 && outcome.end != FetchEnd::NoConnection && outcome.end != FetchEnd::TimedOut;
            // Stored before the status, so a reader that sees the status end finds the wait
            // already in place.
            wait->store(outcome.retryAfterSeconds);
            status->store(outcome.end == FetchEnd::UntrustedKey ? PageUntrustedKey : answered ? outcome.status : PageNoAnswer);
        });
    }

  protected:
    bool event(QEvent* event) override {
        if (event->type() != DocumentComplete) return QWidget::event(event);
        blankPageComplete = true;
        return true;
    }
};

BrowserControl* FindBrowser(int control) {
    const ControlRecord* record = FindControl(control);
    return record ? dynamic_cast<BrowserControl*>(record->widget.data()) : nullptr;
}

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
    // The limit keeps a lost event from holding the creator forever; past it the flag stays false
    // and the control still navigates.
    while (!browser->blankPageComplete && waited.elapsed() < BlankPageWaitLimitMs) {
        DispatchPendingMessages();
        if (!browser->blankPageComplete) QThread::msleep(1);
    }
    if (!address.empty()) browser->Navigate(address); // the one page a browser asks for
}

void NavigateBrowserControl(int control, const std::string& address) {
    if (BrowserControl* browser = FindBrowser(control)) browser->Navigate(address);
}

long BrowserPageStatus(int control) {
    BrowserControl* browser = FindBrowser(control);
    return browser ? browser->pageStatus->load() : PageLoading;
}

long BrowserRetryAfter(int control) {
    BrowserControl* browser = FindBrowser(control);
    return browser ? browser->retryAfter->load() : 0;
}

int BrowserNavigations(int control) {
    BrowserControl* browser = FindBrowser(control);
    return browser ? browser->navigations : 0;
}

long WaitForBrowserPage(int control, std::chrono::milliseconds limit) {
    BrowserControl* browser = FindBrowser(control);
    if (!browser) return PageLoading;
    // Polled every 5 ms without dispatching GUI messages, so nothing handled during the wait can
    // start a new navigation.
    std::shared_ptr<std::atomic<long>> status = browser->pageStatus;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (status->load() == PageLoading && std::chrono::steady_clock::now() < deadline && !ProgramClosing())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return status->load();
}
