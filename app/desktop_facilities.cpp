#include "app/desktop_facilities.h"

#include <QByteArray>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <stdexcept>
#include <utility>

#include "app/child_process.h"

namespace korvante {

namespace {

// Hands the link to the user's browser through the program each system has for it.
// QDesktopServices would do the same, but it starts that program, and so the browser, with
// this process's whole environment, secrets included; start_detached leaves them out.
bool open_in_browser(const QUrl& url) {
    const QString link = QString::fromLatin1(url.toEncoded());
#if defined(_WIN32)
    // What the shell runs for a link, in a process of our own making; taken from the system
    // folder by its full path, never from the current folder or PATH.
    const QDir system(qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows")));
    const QString rundll32 = QDir::toNativeSeparators(system.filePath(QStringLiteral("System32/rundll32.exe")));
    return start_detached(rundll32, {QStringLiteral("url.dll,FileProtocolHandler"), link});
#elif defined(__APPLE__)
    return start_detached(QStringLiteral("/usr/bin/open"), {link});
#else
    // The order Qt follows: the desktop's own opener, then the browser the user named.
    const QString candidates[] = {QStringLiteral("xdg-open"), qEnvironmentVariable("DEFAULT_BROWSER"),
                                  qEnvironmentVariable("BROWSER")};
    for (const QString& candidate : candidates) {
        const QString program = candidate.isEmpty() ? QString() : QStandardPaths::findExecutable(candidate);
        if (!program.isEmpty())
            return start_detached(program, {link});
    }
    return false;
#endif
}

}  // namespace

QtBrowserLauncher::QtBrowserLauncher(std::shared_ptr<UiPoster> ui) : ui_(std::move(ui)) {}

bool QtBrowserLauncher::open_url(const std::string& url) {
    // The chat text in the query is already percent-encoded byte by byte ("+" for a blank,
    // "%2B" for a plus). Parsed from its encoded form in strict mode, QUrl keeps every escape
    // as it is (it only decodes escapes of unreserved characters such as %41, which mean the
    // same), and the launcher hands the browser that encoded form. A tolerant parse or a
    // QString round trip would re-encode "%" or decode the escapes.
    const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return false;
    return ui_->call<bool>([parsed] { return open_in_browser(parsed); }).value_or(false);
}

namespace {

// QUrl leaves "[" and "]" bare in a path. RFC 3986 allows them only around an IPv6 host, and
// file managers (GLib's g_filename_to_uri) escape them, so the receiving program may expect
// that form; escaping them here is safe because a local file URL has no such host.
QByteArray file_uri(const QString& absolute_path) {
    QByteArray uri = QUrl::fromLocalFile(absolute_path).toEncoded();
    uri.replace("[", "%5B");
    uri.replace("]", "%5D");
    return uri;
}

}  // namespace

QtFileClipboard::QtFileClipboard(std::shared_ptr<UiPoster> ui) : ui_(std::move(ui)) {}

bool QtFileClipboard::copy_file(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists())
        return false;
    const QByteArray uri = file_uri(info.absoluteFilePath());
    return ui_
        ->call<bool>([uri] {
            auto* data = new QMimeData;
            // The generic file list, read by browsers and most toolkits (Qt turns it into
            // a file drop list on Windows).
            data->setData(QStringLiteral("text/uri-list"), uri + "\r\n");
            // GNOME's file managers and programs built on GTK paste files from this one.
            data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + uri);
            QClipboard* clipboard = QGuiApplication::clipboard();
            if (clipboard == nullptr)
                return false;
            clipboard->setMimeData(data);
            // Read back: the platform may refuse the new owner without telling setMimeData.
            const QMimeData* now = clipboard->mimeData();
            if (now == nullptr)
                return false;
            const QList<QUrl> urls = now->urls();
            return urls.size() == 1 && urls.front().toLocalFile() == QUrl::fromEncoded(uri).toLocalFile();
        })
        .value_or(false);
}

namespace {

class UnavailableKeyboard final : public KeyboardAutomation {
public:
    UnavailableKeyboard(std::string reason, bool under_wayland)
        : reason_(std::move(reason)), under_wayland_(under_wayland) {}
    bool available() const override { return false; }
    bool unavailable_under_wayland() const override { return under_wayland_; }
    FocusedWindow focused_window() override {
        FocusedWindow window;
        if (under_wayland_)
            window.why_unknown = FocusUnknown::wayland;
        return window;
    }
    void paste_chord() override { fail(); }
    void press_enter() override { fail(); }

private:
    [[noreturn]] void fail() const {
        throw std::runtime_error("La automatización de teclado no está disponible: " + reason_);
    }
    std::string reason_;
    bool under_wayland_;
};

}  // namespace

std::unique_ptr<KeyboardAutomation> make_unavailable_keyboard(std::string reason, bool under_wayland) {
    return std::make_unique<UnavailableKeyboard>(std::move(reason), under_wayland);
}

}  // namespace korvante
