// The program's texts (Windows-1251), colours and numbered images in the toolkit's forms.
#include "gui_widgets.h"

#include "../pictures/images.h"
#include "../text/cp1251.h"

// Byte by byte into a string made at its size: a list row may hold a title of megabytes.
QString ScreenText(std::string_view cp1251) {
    QString text(qsizetype(cp1251.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char byte : cp1251) *out++ = QChar(Utf16FromCp1251Byte(byte));
    return text;
}
std::string ProgramText(const QString& text) { return Cp1251FromUtf8(text.toStdString()); }

QColor QColorFrom(Colour colour) { return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour)); }

QImage QImageFromNumber(int image) {
    const Image* source = FindImage(image);
    if (!source || source->width <= 0 || source->height <= 0) return {};
    QImage copy(reinterpret_cast<const uchar*>(source->pixels.data()), source->width, source->height,
                source->hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return copy.copy();
}
