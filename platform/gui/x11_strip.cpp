/*
 * Sends a rectangle of a 32-bit picture to an X window with one PutImage, over the toolkit's own
 * XCB connection. For each window, Send first checks that the window's depth is 24 or 32 and that
 * the server keeps such pixels as 32 bits with the least significant byte first; it then makes a
 * graphics context with no exposure events and records the largest request. A missing connection
 * or an unsuitable window sets support to No, after which Send always returns false. Each call
 * copies the rectangle's rows into a packed buffer and flushes the connection.
 */
#include "x11_strip.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstring>

namespace {

// The toolkit's connection to the X server, asked for once: the question costs a cast each time.
xcb_connection_t* Connection() {
    // asked is set only once qApp exists, so calls made before the application is created try
    // again; on a platform other than X, a null connection is kept.
    static xcb_connection_t* connection = nullptr;
    static bool asked = false;
    if (!asked && qApp) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        connection = x11 ? x11->connection() : nullptr;
        asked = true;
    }
    return connection;
}

// 32 bits a pixel, least significant byte first, for the depth: the layout of the picture.
bool SameLayoutAsPicture(xcb_connection_t* connection, std::uint8_t depth) {
    // Only the first pixmap format listed for the depth is consulted; a depth with no listed
    // format counts as unsuitable.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
        if (format.data->depth == depth) return format.data->bits_per_pixel == 32;
    return false;
}

} // namespace

X11StripSender::~X11StripSender() {
    xcb_connection_t* connection = gc && qApp ? Connection() : nullptr; // not once the toolkit has gone
    if (connection) xcb_free_gc(connection, gc);
}

bool X11StripSender::Send(QWindow* window, const QImage& picture, const QRect& rect) {
    if (support == Support::No) return false;
    xcb_connection_t* connection = Connection();
    if (!connection || !window || xcb_connection_has_error(connection)) {
        support = Support::No;
        return false;
    }
    // A new native id, whether from another window or the same window recreated, runs this setup
    // again.
    if (support == Support::Unknown || windowId != window->winId()) {
        // Once a window: its depth (one round trip), the largest request, a graphics context.
        windowId = std::uint32_t(window->winId());
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, windowId), nullptr);
        depth = geometry ? geometry->depth : 0;
        std::free(geometry);
        if ((depth != 24 && depth != 32) || !SameLayoutAsPicture(connection, depth)) {
            support = Support::No;
            return false;
        }
        // The limit is counted in 4-byte units. With the core limit of 65535 units, 262140 − 24 =
        // 262116 bytes are left for pixels, so an 800-pixel-wide strip fits in up to 81 rows.
        maximumBytes = xcb_get_maximum_request_length(connection) * 4 - sizeof(xcb_put_image_request_t);
        if (gc) xcb_free_gc(connection, gc);
        gc = xcb_generate_id(connection);
        const std::uint32_t noExposures = 0;
        xcb_create_gc(connection, gc, windowId, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        support = Support::Yes;
    }
    std::size_t bytes = std::size_t(rect.width()) * rect.height() * 4;
    // An oversized or out-of-range strip returns false without changing support, so the caller
    // flushes it through the toolkit.
    if (picture.depth() != 32 || !picture.rect().contains(rect) || bytes > maximumBytes) return false;
    packed.resize(std::size_t(rect.width()) * rect.height());
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(&packed[std::size_t(y) * rect.width()], picture.constScanLine(rect.y() + y) + rect.x() * 4,
                    std::size_t(rect.width()) * 4);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, windowId, gc, std::uint16_t(rect.width()),
                  std::uint16_t(rect.height()), std::int16_t(rect.x()), std::int16_t(rect.y()), 0, depth,
                  std::uint32_t(bytes), reinterpret_cast<const std::uint8_t*>(packed.data()));
    // Flushing sends the request now instead of at the toolkit's next flush.
    xcb_flush(connection);
    return true;
}
