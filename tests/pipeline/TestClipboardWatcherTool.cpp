// A program that reads every new X11 clipboard, as a clipboard manager or GNOME's compositor
// does: at each owner change (XFixes) it asks the new owner for UTF8_STRING and prints
// "read <base64 of the text>" once answered. "watching" once it listens.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdio>
#include <string>

namespace {
// Encodes the bytes as standard base64, three input bytes to four digits. A last group of one byte
// ends in "==" and a last group of two in "=", so "Ma" gives "TWE=". A size of 0 gives an empty
// string without reading data.
std::string base64(const unsigned char* data, unsigned long size) {
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (unsigned long i = 0; i < size; i += 3) {
        // n holds up to three bytes in its low 24 bits, with missing bytes as zero; each digit
        // below takes the next 6 bits from the top.
        const unsigned long n = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < size ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kDigits[n & 63] : '=';
    }
    return out;
}
}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    int eventBase = 0, errorBase = 0;
    // XFixes events arrive numbered from eventBase, which the event loop needs to recognise them.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) return 1;
    // This 1x1 window is only the requestor, and its property receives the converted clipboard.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "VELLICOR_WATCHED", False);
    XFixesSelectSelectionInput(display, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
    // The round trip makes sure the server holds the XFixes selection before "watching" is
    // printed, so any owner change made after that line is reported.
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == eventBase + XFixesSelectionNotify) {
            const auto* notify = reinterpret_cast<XFixesSelectionNotifyEvent*>(&event);
            // An owner of None means the clipboard was dropped, so there is nothing to ask for;
            // the selection timestamp ties the request to the ownership just reported.
            if (notify->owner != None) XConvertSelection(display, clipboard, utf8, property, window, notify->selection_timestamp);
        } else if (event.type == SelectionNotify && event.xselection.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Reads up to 1 << 20 units in one call and deletes the property (True); for 8-bit
            // text, count is the byte length passed to base64.
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            std::printf("read %s\n", base64(data, count).c_str());
            std::fflush(stdout);
            if (data) XFree(data);
        }
    }
}
