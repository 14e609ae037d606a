// The room's content bubbles in every form they take, one list from top to bottom, and the image
// detail screen with a loaded picture.
#include "ui_gallery.h"

#include "core/clock.h"
#include "support/room_fakes.h"
#include "ui/meeting/room/bubbles/content_bubbles.h"
#include "ui/meeting/room/bubbles/image_detail_screen.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/room_message_model.h"
#include "ui/theme/theme.h"
#include "ui/widgets/network_image.h"

#include "meeting.pb.h"

#include <QPainter>
#include <QTcpServer>

namespace mavunt::ui::test {

namespace {

const QString kMeetingId = QStringLiteral("gallery");
// These addresses serve as keys to pictures put into a cache beforehand, so drawing them needs no
// network. The message list keeps the first one and the detail screen the second.
const QString kLoaded = QStringLiteral("https://pictures.example/whiteboard.png");
const QString kFull = QStringLiteral("https://pictures.example/whiteboard-full.png");

// Pen widths and positions follow the size, so the small and the large picture look like the same
// board: the frame's pen is about 7 px wide at 640 and 14 px at 1280. Only the margin of 8 px is
// fixed.
QPixmap whiteboard(QSize size) {
    QPixmap picture(size);
    picture.fill(QColor(0xF4, 0xF1, 0xEA));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2F, 0x5D, 0xA8), size.width() / 90.0));
    p.drawRect(QRectF(picture.rect()).adjusted(8, 8, -8, -8));
    const qreal w = size.width();
    const qreal h = size.height();
    p.drawLine(QPointF(w * 0.1, h * 0.3), QPointF(w * 0.6, h * 0.3));
    p.drawLine(QPointF(w * 0.1, h * 0.45), QPointF(w * 0.8, h * 0.45));
    p.setPen(QPen(QColor(0xC8, 0x3A, 0x3A), size.width() / 70.0));
    p.drawEllipse(QPointF(w * 0.7, h * 0.7), w * 0.12, h * 0.15);
    return picture;
}

// One answer with headings, bold text, a numbered list, a table and bullets, so that a single
// bubble shows how these forms sit together.
const QString kLongAnswer =
    QStringLiteral("## Budget\n"
                   "The budget for the launch was **approved** with two changes:\n\n"
                   "1. Marketing moves 10% to the partner programme.\n"
                   "2. The contingency stays at 5%.\n\n"
                   "| Item | Owner | Due |\n|---|---|---|\n"
                   "| Press kit | Dana | Mar 12 |\n| Partner mail | Alex | Mar 14 |\n| Demo video "
                   "| Mina | Mar 18 |\n\n"
                   "## Open questions\n"
                   "- Who signs off the final deck?\n"
                   "- Do we need a second demo day in Berlin?\n"
                   "- Which languages ship on day one?\n\n"
                   "## Next steps\n"
                   "Dana sends the press kit draft on Friday; Alex confirms the partner list.");

// What the gallery's pictures load from: kept pictures, a server that never answers (the
// loading form) and refused addresses (the error form).
struct ContentServices {
    // Declared before the cache, whose check reads it, and therefore destroyed after it. Nothing
    // takes up the connections it receives, so a request to it stays open and its picture keeps
    // loading.
    QTcpServer silent;
    // The silent server stands for the storage.
    NetworkImageCache images{[this](const QUrl& url) {
        // The port is read at each call, since it is not known until the server listens. Host and
        // port must both match. The check holds a pointer to this struct, which must therefore
        // stay where it was made.
        return url.host() == QLatin1String("127.0.0.1") && url.port() == silent.serverPort();
    }};
    core::Observable<QList<models::JMeeting>> meetings;
    QString loadingUrl;
};

QList<models::JMeetingMessage> contentMessages(const QString& me, const QString& loadingUrl) {
    const core::Instant now = core::Instant::nowUtc();
    int next = 0;
    // The cast comes before the multiplication because an hour is 3,600,000,000 microseconds, more
    // than a 32-bit int can hold; that limit is passed from 36 minutes on.
    const auto at = [&](int minutesAgo) { return now.addMicros(-qint64(minutesAgo) * 60000000); };
    QList<models::JMeetingMessage> out;
    // Fills in what the messages share and then lets the caller set the rest, which may also
    // replace a shared value. The caller's function runs before add returns, so it may capture
    // locals by reference.
    const auto add = [&](QString sender, EMeetingMessageType type, int minutesAgo,
                         const std::function<void(models::JMeetingMessage::Fields&)>& more) {
        models::JMeetingMessage::Fields f;
        // The counter is padded to two digits, giving c00, c01 and so on. The ids stay unique, and
        // in order as text, up to c99.
        f.id = QStringLiteral("c%1").arg(next++, 2, 10, QLatin1Char('0'));
        f.meetingId = kMeetingId;
        f.senderId = std::move(sender);
        f.type = type;
        f.createdAt = at(minutesAgo);
        f.visibilityType = PMeetingMessage::EVT_SHARED;
        if (more)
            more(f);
        out.append(models::JMeetingMessage(std::move(f)));
    };
    const QString other = QStringLiteral("guest-1");
    const QString system = QStringLiteral("system");
    add(system, MT_TEXT, 60,
        [](auto& f) { f.text = QStringLiteral("Dana Kim joined the meeting"); });
    add(other, MT_TEXT, 59, [](auto& f) { f.text = QStringLiteral("Morning! Shall we start?"); });
    add(me, MT_TEXT, 58,
        [](auto& f) { f.text = QStringLiteral("Yes — first the budget, then the launch date."); });
    add(me, MT_TEXT, 57, [](auto& f) {
        // The text carries a context part, then the marker, then the question, as opposed to the
        // plain questions below.
        f.text = QStringLiteral("ctx___AI_CONTEXT_SEPARATOR___What did we decide on the budget?");
        f.llmModel = ELLMM_GPT_5_MINI;
        f.aiAnswer = kLongAnswer;
    });
    add(other, MT_TEXT, 56, [](auto& f) {
        f.text = QStringLiteral("Who owns the demo video?");
        f.llmModel = ELLMM_CLAUDE_SONNET_4_5;
        f.aiAnswer = QStringLiteral("**Mina** owns the demo video, due *March 18*.");
    });
    // Two questions without an answer: this one is marked failed, the next has no status and is a
    // minute old, which makes it one still being answered.
    add(me, MT_TEXT, 55, [](auto& f) {
        f.text = QStringLiteral("Summarise the hiring plan");
        f.llmModel = ELLMM_GPT_5_MINI;
        f.status = QStringLiteral("failed");
    });
    add(me, MT_TEXT, 1, [](auto& f) {
        f.text = QStringLiteral("List the open questions");
        f.llmModel = ELLMM_GPT_5_MINI;
    });
    // Three stages of a summary: neither status nor content, failed, and finished with its text.
    add(me, MT_SUMMARY, 50, [](auto&) {});
    add(me, MT_SUMMARY, 49, [](auto& f) { f.summaryStatus = PMeetingMessage::ESS_FAILED; });
    add(me, MT_SUMMARY, 48, [](auto& f) {
        f.summary = models::JSummaryPayload(
            QStringLiteral("m"), QStringLiteral("# Weekly sync\n\nThe launch moves to **March "
                                                "20**; the budget was approved with two "
                                                "changes.\n## Owners\n- Dana: press kit"));
        f.summaryStatus = PMeetingMessage::ESS_SUCCESS;
    });
    // This follow-up and the next have the same fields and differ only in age, 1 minute against
    // 40. Any difference between their bubbles comes from the time, so the ages must not be evened
    // out.
    add(me, MT_EMAIL_FOLLOWUP, 1, [](auto&) {});
    add(me, MT_EMAIL_FOLLOWUP, 40, [](auto&) {});
    add(me, MT_EMAIL_FOLLOWUP, 39, [](auto& f) {
        f.emailFollowUp = models::JEmailFollowUp(QStringLiteral("Thanks for today: launch plan"),
                                                 QStringLiteral("<p>Hi Dana,</p>"), {});
    });
    // Four pictures: one whose server never replies, one already in the cache, and two with
    // addresses that are refused, a local file and a foreign host. The last has no thumbnail, so
    // only its full address is there to try.
    add(other, MT_IMAGE, 1, [&loadingUrl](auto& f) { f.thumbnailUrl = loadingUrl; });
    add(me, MT_IMAGE, 30, [](auto& f) {
        f.thumbnailUrl = kLoaded;
        f.downloadUrl = kFull;
        f.text = QStringLiteral("Whiteboard after the budget talk");
    });
    add(other, MT_IMAGE, 29,
        [](auto& f) { f.thumbnailUrl = QStringLiteral("file:///etc/passwd"); });
    add(me, MT_IMAGE, 28,
        [](auto& f) { f.downloadUrl = QStringLiteral("http://example.com/a.png"); });
    models::JGuestProfile::Fields guest;
    guest.name = QStringLiteral("Jordan Lee");
    guest.email = QStringLiteral("jordan@partner.example");
    guest.companyName = QStringLiteral("Partner Co.");
    guest.companyPosition = QStringLiteral("Head of Partnerships");
    guest.linkedinId = QStringLiteral("jordan-lee");
    add(me, MT_GUEST_PROFILE, 20,
        [&guest](auto& f) { f.guestProfile = models::JGuestProfile(guest); });
    // A copy is stripped down to the name and the profile id, which leaves the shared guest whole
    // for the system's card after it.
    add(other, MT_GUEST_PROFILE, 19, [&guest](auto& f) {
        auto g = guest;
        g.email.clear();
        g.companyName.clear();
        g.companyPosition.clear();
        f.guestProfile = models::JGuestProfile(g);
    });
    add(system, MT_GUEST_PROFILE, 18,
        [&guest](auto& f) { f.guestProfile = models::JGuestProfile(guest); });
    return out;
}

// The list on a page of its own, tall enough to show every message at once.
QWidget* contentPage(ShellFixture& f) {
    auto* page = new QWidget(&f.window());
    page->setObjectName(QStringLiteral("contentGallery"));
    page->setProperty("galleryPage", true);
    setFillRole(page, Token::background);
    auto* services = new ContentServices;
    // No port is given, so the system picks a free one. The address below can be put together only
    // after this call, because the port is 0 until the server listens.
    services->silent.listen(QHostAddress::LocalHost);
    services->loadingUrl =
        QStringLiteral("http://127.0.0.1:%1/slow.png").arg(services->silent.serverPort());
    services->images.insert(kLoaded, whiteboard(QSize(640, 420)));
    const QString me = ShellFixture::sampleUser().id();
    // Makes the sample user the host of the meeting that the messages belong to. The ids must
    // agree for the bubbles to find it.
    services->meetings.set(
        {models::JMeeting(models::JMeeting::Fields{.id = kMeetingId, .hostUserId = me})});
    QObject::connect(page, &QObject::destroyed, [services] { delete services; });

    // The dependencies hold plain pointers into services, which is why services lives on the heap
    // and is freed with the page, not at the end of this function.
    auto deps = std::make_shared<ContentBubbleDeps>();
    deps->services.images = &services->images;
    deps->services.meetings = &services->meetings;
    deps->pages = withPlainPages({});
    // The pictures open no page and share nothing.
    static testing::TestRoomSurface surface;
    // The environment refers to the surface and to this object without owning them. Being static,
    // they outlast the page that is returned.
    static testing::TestRecordingShare share;
    // The holder itself is on the heap and is deleted with the list, so it is still there after
    // this function returns. Its factories and localization are filled in before the list is built
    // from it.
    auto* env = new std::shared_ptr<MessageBubbleEnv>(std::make_shared<MessageBubbleEnv>(
        MessageBubbleEnv{.surface = surface, .audio = {.share = share}}));
    (*env)->content = contentBubbleFactories(deps);
    (*env)->localization = f.localization();
    auto* model = new RoomMessageModel(false, me, f.texts());
    model->setMessages(contentMessages(me, services->loadingUrl));
    auto* list = new MessageListView(*model, *env, me, page);
    // The list takes the model in its constructor, so the model has to exist first. Only then can
    // it be made the list's child and be freed with it.
    model->setParent(list);
    QObject::connect(list, &QObject::destroyed, [env] { delete env; });
    // The height is fixed and does not follow the content. More or longer messages need a larger
    // number here, or the last ones fall outside the picture.
    page->setGeometry(0, 0, 460, 3250);
    list->setGeometry(page->rect());
    page->show();
    QCoreApplication::processEvents();
    // Laid out twice with events handled in between, so that changes of size set off by the first
    // pass are taken in by the second before the picture is taken.
    list->layoutNow();
    QCoreApplication::processEvents();
    list->layoutNow();
    return page;
}

QWidget* imageDetailPage(ShellFixture& f) {
    // The one picture is kept; nothing is fetched.
    auto* cache = new NetworkImageCache(PictureOrigin());
    cache->insert(kFull, whiteboard(QSize(1280, 840)));
    models::JMeetingMessage::Fields m;
    m.id = QStringLiteral("image");
    m.type = MT_IMAGE;
    m.text = QStringLiteral("Whiteboard after the budget talk, with the owners of each item");
    m.downloadUrl = kFull;
    // A made-up size, about 2.3 times 1,048,576 bytes; it is not measured from the picture.
    m.fileSize = 2411724;
    m.mimeType = QStringLiteral("image/png");
    // A fixed local time, unlike the list's ages counted from now, so the picture does not change
    // with the day or the time zone it is made in.
    m.createdAt =
        core::Instant::fromDateTime(QDateTime(QDate(2026, 3, 4), QTime(10, 42), Qt::LocalTime));
    auto* page = new ImageDetailScreen(
        models::JMeetingMessage(m), cache, [] {}, f.texts(), &f.window());
    // The screen needs the cache at construction, so ownership is passed on afterwards: as the
    // screen's child, the cache is freed with it.
    cache->setParent(page);
    page->setProperty("galleryPage", true);
    page->setGeometry(0, 0, 360, 720);
    page->show();
    // Pages are children of the same window, so this one is brought in front of any shown earlier.
    page->raise();
    QCoreApplication::processEvents();
    return page;
}

} // namespace

// Pairs each picture's name with the function that builds its page. Nothing is built here; a page
// comes into being when its function is called with the fixture.
QList<Shot> contentShots() {
    return {{QStringLiteral("meeting-room-content"), contentPage},
            {QStringLiteral("image-detail"), imageDetailPage}};
}

} // namespace mavunt::ui::test
