#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace mavunt::ui {

// Opens web links outside the program and reads LinkedIn profile ids out of profile links. A
// screen that opens links holds one (a test gives it its own opener); nothing of it is shared.
class LinkUtils {
public:
    // How a URL is handed to the desktop; QDesktopServices::openUrl unless a test sets another.
    using Opener = std::function<bool(const QUrl&)>;

    static constexpr const char* kLinkedinDomain = "linkedin.com";

    // True when an http or https link, or a "mailto:" link of one plain address, was handed to
    // the desktop to open; other schemes (file:, javascript:, custom handlers) are refused.
    // Never fails to its caller.
    bool openLink(const QString& link) const;
    // The profile id of a LinkedIn profile link ("/in/<id>"), with or without a scheme; empty
    // for anything else. Never fails to its caller.
    static QString extractLinkedinId(const QString& url);

    // Whether host is domain itself or a name under it ("www.linkedin.com" is under
    // "linkedin.com"; "notlinkedin.com" and "linkedin.com.evil.io" are not).
    static bool hostMatches(const QString& host, const QString& domain);

    void setOpener(Opener opener) { m_opener = std::move(opener); }

    // Text made safe for a rich-text label, with links only for http(s) addresses and for
    // e-mail addresses that pass the shared pattern (as "mailto:" links); everything else,
    // other schemes included, stays plain text.
    struct Linkified {
        QString html;
        QStringList links;
    };
    static Linkified linkify(const QString& text);

private:
    Opener m_opener;
};

} // namespace mavunt::ui
