// An extension of the clipboard tests, run in a GNOME Shell of their own. It reads every new
// clipboard the moment its owner changes, as extensions that keep a clipboard history do, and
// writes a line for each read (the length read, never the text) to the file the tests name in
// VELLICOR_TEST_SHELL_REPORT. Once the shell has started it leaves the overview, which a new
// session opens with, so that windows get the keyboard as on a desktop in use, and writes
// "ready" with the session's addresses.
const { Gio, GLib, Meta, St } = imports.gi;
const Main = imports.ui.main;

class ClipboardReader {
    enable() {
        this._report = GLib.getenv('VELLICOR_TEST_SHELL_REPORT');
        this._ownerChanged = global.display.get_selection().connect('owner-changed', (_selection, type) => {
            if (type !== Meta.SelectionType.SELECTION_CLIPBOARD)
                return;
            St.Clipboard.get_default().get_text(St.ClipboardType.CLIPBOARD, (_clipboard, text) => {
                this._say(`read ${text === null ? 'nothing' : text.length}`);
            });
        });
        if (Main.layoutManager._startingUp)
            this._startupComplete = Main.layoutManager.connect('startup-complete', () => this._ready());
        else
            this._ready();
    }

    disable() {
        global.display.get_selection().disconnect(this._ownerChanged);
        if (this._startupComplete)
            Main.layoutManager.disconnect(this._startupComplete);
        if (this._overviewHidden)
            Main.overview.disconnect(this._overviewHidden);
        this._ownerChanged = this._startupComplete = this._overviewHidden = 0;
    }

    _ready() {
        // Ready once the overview is gone: as it goes, it gives the keyboard back to the window
        // that had it when it came (none), also where a window has opened meanwhile.
        if (Main.overview.visible) {
            this._overviewHidden = Main.overview.connect('hidden', () => {
                Main.overview.disconnect(this._overviewHidden);
                this._overviewHidden = 0;
                this._ready();
            });
            Main.overview.hide();
            return;
        }
        const address = name => GLib.getenv(name) || '-';
        this._say(['ready', 'DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS']
            .map((name, i) => i === 0 ? name : address(name)).join(' '));
    }

    _say(line) {
        if (!this._report)
            return;
        const stream = Gio.File.new_for_path(this._report).append_to(Gio.FileCreateFlags.NONE, null);
        stream.write_all(new TextEncoder().encode(`${line}\n`), null);
        stream.close(null);
    }
}

function init() {
    return new ClipboardReader();
}
