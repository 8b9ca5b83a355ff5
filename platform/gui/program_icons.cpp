// The window icon's sizes, decoded once the first window shows.
#include "gui_widgets.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <vector>

namespace {
std::vector<QByteArray> iconsToDecode;

void DecodeProgramIcons() {
    QIcon icon = QApplication::windowIcon();
    for (const QByteArray& png : iconsToDecode) {
        QPixmap pixmap;
        if (pixmap.loadFromData(png, "PNG")) icon.addPixmap(pixmap);
    }
    iconsToDecode.clear();
    QApplication::setWindowIcon(icon);
}
} // namespace

// The sizes are decoded a moment after the first window shows: the window system takes an
// icon at any time, and the first show should not wait for its PNG decodes.
void AddProgramIconImage(const unsigned char* png, std::size_t size) {
    iconsToDecode.emplace_back(reinterpret_cast<const char*>(png), qsizetype(size));
}

void DecodeProgramIconsSoon() {
    if (!iconsToDecode.empty()) QTimer::singleShot(100, qApp, DecodeProgramIcons);
}
