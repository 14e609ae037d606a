#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace mavunt::testing {

// A browser as far as the OAuth pages need one: it loads a page, follows redirects, answers a
// consent page by following its "allow" or "deny" link (or sending the form of that id), and hands
// a "mavunt:" link on (where a real browser would start the program). Loopback only.
class TestBrowser : public QObject {
    Q_OBJECT
public:
    enum class Answer { Allow, Deny, Ignore };
    using Handoff = std::function<void(const QUrl&)>;

    explicit TestBrowser(Handoff handoff, QObject* parent = nullptr);

    void setAnswer(Answer answer) { m_answer = answer; }
    // The opener a program part is given: starts loading and says yes at once.
    bool open(const QUrl& url);
    std::function<bool(const QUrl&)> opener() {
        return [this](const QUrl& url) { return open(url); };
    }

    // Every URL asked for, the "mavunt:" links handed on, and the last page's status and text.
    const QList<QUrl>& visited() const { return m_visited; }
    const QList<QUrl>& handedOff() const { return m_handedOff; }
    int lastStatus() const { return m_lastStatus; }
    const QString& lastPage() const { return m_lastPage; }
    // Loads are running.
    bool isBusy() const { return m_running > 0; }

signals:
    void idle();

private:
    // A form body (not null) is sent with POST.
    void load(const QUrl& url, int hops, const QByteArray& form = QByteArray());
    void handOff(const QUrl& url);
    static QUrl linkById(const QString& page, const QString& id, const QUrl& base);
    // A form sent with POST: where to, and its hidden fields form-encoded.
    struct Form {
        QUrl action;
        QByteArray body;
    };
    static Form formById(const QString& page, const QString& id, const QUrl& base);

    Handoff m_handoff;
    QNetworkAccessManager m_network;
    Answer m_answer = Answer::Allow;
    QList<QUrl> m_visited;
    QList<QUrl> m_handedOff;
    int m_lastStatus = 0;
    QString m_lastPage;
    int m_running = 0;
};

} // namespace mavunt::testing
