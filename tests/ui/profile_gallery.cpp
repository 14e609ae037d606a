// The profile area's pictures: one's own and another user's page, the follow question and the
// greeting sheet, the blocked list with rows and empty, the inquiry form empty and filled, and
// the report pages. The data comes from a table of sample users instead of a backend.
#include "ui_gallery.h"
#include "ui_test_support.h"

#include "state/community_service.h"
#include "ui/profile/add_greetings_to_follow.h"
#include "ui/profile/blocked_profile_list_screen.h"
#include "ui/profile/inquiry_screen.h"
#include "ui/profile/report_screens.h"
#include "ui/profile/user_feed_screen.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>

namespace mavunt::ui::test {

namespace {

// Turns a short id into a profile: "2" gives the profile id "profile-2" and a picture named
// "2.jpg". The profile's id is not the user's id, which userOf() sets separately.
models::JProfile profileOf(const QString& id, const QString& name, const QString& handle,
                           std::function<void(models::JProfile::Fields&)> more = {}) {
    models::JProfile::Fields p;
    p.id = QStringLiteral("profile-") + id;
    p.name = name;
    p.handle = handle;
    // On loopback with nothing listening: the download fails at once and the default shows.
    p.thumbnailImgUrl = QStringLiteral("http://127.0.0.1:9/") + id + QStringLiteral(".jpg");
    // An empty std::function throws when called, and empty is the default here. It runs after the
    // common fields are set, so it can add to them or replace them.
    if (more)
        more(p);
    return models::JProfile(std::move(p));
}

models::JUser userOf(const QString& id, models::JProfile profile, const QString& email) {
    models::JUser::Fields u;
    u.id = id;
    u.email = email;
    u.defaultProfile = std::move(profile);
    return models::JUser(std::move(u));
}

// Answers every call at once from its table; no follow is taken, no link opened, no picture
// picked.
class GalleryCommunity : public state::CommunitySource,
                         public ProfileRelations,
                         public ProfileDesktop {
public:
    // Fills the tables once, when the fixture's community is made. The shots read these same
    // tables, so a change made by one of them stays until it is undone.
    GalleryCommunity() {
        const models::JUser me = ShellFixture::sampleUser();
        // Stored under the sample user's own id, so a lookup of the signed-in user finds this row.
        // The name is taken over from the sample user, and the rest of the profile is written
        // here.
        users.insert(me.id(),
                     userOf(me.id(),
                            profileOf(QStringLiteral("1"), me.defaultProfile().name(),
                                      QStringLiteral("minji"),
                                      [](models::JProfile::Fields& p) {
                                          p.companyName = QStringLiteral("Mavunt");
                                          p.companyPosition = QStringLiteral("Product Designer");
                                          p.publicPhoneNumber = QStringLiteral("+821012345678");
                                          p.description =
                                              QStringLiteral("Designing calmer meetings. Seoul ↔ "
                                                             "Berlin.");
                                      }),
                            QStringLiteral("minji@example.com")));
        // The "profile-other-user" shot opens its page with this key, and the friends below read
        // the row by it; a new key has to be changed in those places too.
        users.insert(QStringLiteral("user-2"),
                     userOf(QStringLiteral("user-2"),
                            profileOf(QStringLiteral("2"), QStringLiteral("Daniel Park"),
                                      QStringLiteral("daniel"),
                                      [](models::JProfile::Fields& p) {
                                          p.companyPosition = QStringLiteral("Engineer");
                                      }),
                            QStringLiteral("daniel@example.com")));
        // The report pages take the first entry, Alex Kim, as the person reported, so this list
        // must not start out empty.
        blocked = {
            profileOf(QStringLiteral("3"), QStringLiteral("Alex Kim"), QStringLiteral("alex")),
            profileOf(QStringLiteral("4"), QStringLiteral("Sora Lee"), QStringLiteral("sora"))};
        // Daniel is read back from the table, so this has to come after his insert: QHash::value()
        // gives a default-made user for a key that isn't there yet.
        friends.set({userOf(QStringLiteral("user-5"),
                            profileOf(QStringLiteral("5"), QStringLiteral("Jisoo Han"),
                                      QStringLiteral("jisoo")),
                            QString()),
                     users.value(QStringLiteral("user-2"))});
    }

    // Keyed by user id such as "user-2", not by the profile id "profile-2".
    QHash<QString, models::JUser> users;
    // Open to the shots, because "blocked-list-empty" clears it for a while and the report pages
    // take their person from it.
    QList<models::JProfile> blocked;
    // galleryCommunityContext() hands this very object to the screens, so it has to live as long
    // as they do.
    core::Observable<QList<models::JUser>> friends;

    std::optional<models::JUser> storedUser(const QString& userId) const override {
        // Asked first because QHash::value() answers an unknown id with a default-made user, which
        // a caller couldn't tell from a stored one.
        if (!users.contains(userId))
            return std::nullopt;
        return users.value(userId);
    }
    // Matches the whole user id, not a part of it or a name. An unknown id is a success with an
    // empty list, not an error.
    QCoro::Task<core::Result<QList<models::JUser>>> searchUser(QString userId) override {
        QList<models::JUser> found;
        if (users.contains(userId))
            found.append(users.value(userId));
        co_return found;
    }
    // A default-made subscription instead of null, so the caller has an object to hold. Nothing in
    // this class reports a change through it.
    std::unique_ptr<state::UserRowSubscription> subscribeToUser(const QString&) override {
        return std::make_unique<state::UserRowSubscription>();
    }
    QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles() override {
        // A copy: the task's promise moves from what it is given.
        co_return QList<models::JProfile>(blocked);
    }
    // This and the next call report success but leave the blocked list as it is, so no picture
    // depends on what an earlier one blocked.
    QCoro::Task<core::Status> blockProfiles(QStringList) override { co_return core::Status(); }
    QCoro::Task<core::Status> unBlockProfiles(QStringList) override { co_return core::Status(); }
    // Gives one address per picture without reading the bytes, so the caller gets as many results
    // as it sent.
    QCoro::Task<QStringList> uploadInquiryImages(QList<QByteArray> images) override {
        co_return urls(images.size());
    }
    QCoro::Task<core::Status> createInquiry(QString, QStringList, EInquiryType, QString,
                                            QString) override {
        co_return core::Status();
    }
    QCoro::Task<QStringList> uploadReportImages(QList<QByteArray> images) override {
        co_return urls(images.size());
    }
    QCoro::Task<core::Status> createReport(QString, EReportType, QString, QStringList) override {
        co_return core::Status();
    }
    QCoro::Task<std::optional<models::JUser>> followReqButtonPressed(models::JUser) override {
        co_return std::nullopt;
    }
    // No value instead of false: the question stays unanswered, which is different from "not
    // blocked".
    QCoro::Task<std::optional<bool>> isBlockedProfile(QString) override { co_return std::nullopt; }
    // Reports the link as opened although nothing opens, so a page has no failure to show.
    bool openUrl(const QUrl&) override { return true; }
    // The same answer as a closed file dialog. The shots that need pictures give their files to
    // addImageFile() themselves.
    QCoro::Task<std::optional<QString>> pickImageFile(QWidget*) override { co_return std::nullopt; }

private:
    // Numbers the addresses from 0: a count of 2 gives 0.jpg and 1.jpg, and a count of 0 an empty
    // list.
    static QStringList urls(qsizetype count) {
        QStringList out;
        for (qsizetype i = 0; i < count; ++i)
            out.append(QStringLiteral("https://files.example/%1.jpg").arg(i));
        return out;
    }
};

// The cast isn't checked at run time, so the fixture's community must be one made by
// makeGalleryCommunity(). It gives the shots the tables, which the CommunitySource interface
// doesn't show.
GalleryCommunity& community(ShellFixture& f) {
    return static_cast<GalleryCommunity&>(*f.community());
}

// A picture file of the sample kind, written once per run into the fixture's folder.
QString pictureFile(ShellFixture& f, const QString& name, QColor tint) {
    const QString path = f.filesDir() + QLatin1Char('/') + name;
    // A file that is there is used again whatever the tint, so each tint needs a name of its own.
    if (!QFile::exists(path)) {
        QImage image(320, 320, QImage::Format_RGB32);
        image.fill(tint);
        QPainter painter(&image);
        // Half-transparent white mixes with the tint: an alpha of 160 out of 255 makes the oval
        // about 63% white.
        painter.setBrush(QColor(255, 255, 255, 160));
        painter.setPen(Qt::NoPen);
        // Centre and radii, so the oval covers x from 70 to 250 and y from 110 to 250, a little
        // below the middle of the 320 px square.
        painter.drawEllipse(QPointF(160, 180), 90, 70);
        // Drawing has to be over before the image is written to the file.
        painter.end();
        image.save(path, "PNG");
    }
    return path;
}

// The screen on a page stack of its own over the window, as the settings panel would show it,
// or in a column of `width` at the left as the profile list panel shows a page.
QWidget* communityPage(ShellFixture& f, QWidget* screen, int width = 0) {
    auto* stack = new PageStack(&f.window());
    stack->setProperty("galleryPage", true);
    QRect area = f.window().rect();
    // Zero, the default, leaves the page the whole window; 400 gives a column of 400 px at the
    // window's full height.
    if (width > 0)
        area.setWidth(width);
    stack->setGeometry(area);
    // An empty page lies underneath, so the screen is the second on the stack and appears as a
    // page that was opened from another, not as the first one.
    stack->push(new QWidget);
    stack->push(screen);
    stack->show();
    stack->raise();
    QCoreApplication::processEvents();
    return &f.window();
}

// Runs the event loop until done() is true, for 3 seconds at most. The result is dropped, so a
// page that never gets ready is still pictured, in the state it has reached. QCoro::waitFor(),
// used further down, is a different function that waits for a task.
template <class Done> void waitFor(Done done) {
    (void)QTest::qWaitFor(done, 3000);
    // One more pass of events, so that what followed from the change done() saw is handled before
    // the picture.
    QCoreApplication::processEvents();
}

} // namespace

// The class is local to this file, so other files get it through this function, as a
// CommunitySource. community() relies on the fixture holding this object.
std::shared_ptr<state::CommunitySource> makeGalleryCommunity() {
    return std::make_shared<GalleryCommunity>();
}

// The same GalleryCommunity goes in three times, so whichever interface a page asks, the answer
// comes from the same tables. The values are matched by position, so their order has to follow
// ProfileContext.
ProfileContext galleryProfileContext(ShellFixture& f) {
    return ProfileContext{f.state().uid,
                          community(f),
                          community(f),
                          community(f),
                          QStringLiteral("https://mvnt.example"),
                          &f.state().profileTab,
                          nullptr,
                          f.localization()};
}

// Passes the community's own list of friends, not a copy, along with the real system timer, so
// timed steps of these pages take real time.
CommunityContext galleryCommunityContext(ShellFixture& f) {
    return CommunityContext{f.state().me,    community(f).friends,         community(f),
                            community(f),    *core::TimerSource::system(), nullptr,
                            f.localization()};
}

QList<Shot> profileShots() {
    QList<Shot> shots;
    shots.append({QStringLiteral("profile-other-user"), [](ShellFixture& f) -> QWidget* {
                      auto* page =
                          new UserFeedScreen(galleryProfileContext(f), QStringLiteral("user-2"));
                      communityPage(f, page, 400);
                      // The page loads through the event loop, so it is put on the stack first and
                      // then waited for; a picture taken sooner could show it still loading.
                      waitFor([page] { return !page->controller()->isLoading.get(); });
                      return &f.window();
                  }});
    shots.append({QStringLiteral("dialog-follow-greeting"), [](ShellFixture& f) -> QWidget* {
                      // The window is returned rather than the dialog, so the picture includes
                      // what lies behind it.
                      ModalOverlay* dialog = buildFollowGreetingDialog(&f.window(), f.texts());
                      dialog->show();
                      dialog->raise();
                      return &f.window();
                  }});
    shots.append({QStringLiteral("sheet-follow-greeting"), [](ShellFixture& f) -> QWidget* {
                      ModalOverlay* sheet = AddGreetingsToFollow::build(&f.window(), f.texts());
                      // build() returns the overlay, while the text field belongs to the card
                      // inside it. The cast gives the card its own type again, and the sample
                      // greeting is in place before the sheet is shown.
                      auto* card = qobject_cast<AddGreetingsToFollow*>(sheet->card());
                      card->field()->setPlainText(
                          QStringLiteral("Hi Daniel, great talking to you at the design review!"));
                      sheet->show();
                      sheet->raise();
                      return &f.window();
                  }});
    shots.append({QStringLiteral("blocked-list"), [](ShellFixture& f) -> QWidget* {
                      auto* screen = new BlockedProfileListScreen(galleryCommunityContext(f));
                      communityPage(f, screen);
                      waitFor([screen] { return !screen->isLoading(); });
                      return &f.window();
                  }});
    shots.append({QStringLiteral("blocked-list-empty"), [](ShellFixture& f) -> QWidget* {
                      // The screen takes its rows from the shared list, so the list is copied,
                      // emptied for this picture and put back at the end.
                      const QList<models::JProfile> kept = community(f).blocked;
                      community(f).blocked.clear();
                      auto* screen = new BlockedProfileListScreen(galleryCommunityContext(f));
                      communityPage(f, screen);
                      waitFor([screen] { return !screen->isLoading(); });
                      // Put back after the wait, since a list restored earlier could still be
                      // loaded into this screen. Left out, the report shots that follow on the
                      // same fixture would call front() on an empty list.
                      community(f).blocked = kept;
                      return &f.window();
                  }});
    shots.append({QStringLiteral("inquiry"), [](ShellFixture& f) -> QWidget* {
                      return communityPage(f, new InquiryScreen(galleryCommunityContext(f)));
                  }});
    shots.append({QStringLiteral("inquiry-filled"), [](ShellFixture& f) -> QWidget* {
                      auto* form = new InquiryScreen(galleryCommunityContext(f));
                      communityPage(f, form);
                      form->setSelectedType(EIT_SERVICE_ERROR);
                      form->emailField()->setPlainText(QStringLiteral("minji@example.com"));
                      form->subjectField()->setPlainText(QStringLiteral("Recording stops"));
                      form->bodyField()->setPlainText(QStringLiteral(
                          "The recording stopped after ten minutes in yesterday's meeting."));
                      form->setAgreed(true);
                      form->setTermsExpanded(true);
                      // The file is named after the tint: tint.name() gives "#74b9ff", mid(1)
                      // drops the "#", and the file is "74b9ff.png". Each picture is added
                      // completely before the next one starts, so they keep this order.
                      for (const QColor tint : {QColor(0x74, 0xB9, 0xFF), QColor(0xFE, 0xCA, 0x57)})
                          (void)QCoro::waitFor(form->addImageFile(
                              pictureFile(f, tint.name().mid(1) + QStringLiteral(".png"), tint)));
                      // Keeps the event loop running for 150 ms, so changes that need time and not
                      // just one pass of events can move on before the picture.
                      QTest::qWait(150);
                      return &f.window();
                  }});
    shots.append({QStringLiteral("report-select"), [](ShellFixture& f) -> QWidget* {
                      auto* screen = new ReportUserSelectScreen(galleryCommunityContext(f));
                      communityPage(f, screen);
                      // Waits for the rows themselves, so the blocked list must have entries; with
                      // an empty one this would use up its 3 seconds.
                      waitFor([screen] { return !screen->blockedProfiles().isEmpty(); });
                      return &f.window();
                  }});
    shots.append({QStringLiteral("report-detail"), [](ShellFixture& f) -> QWidget* {
                      // front() needs a list with at least one entry, which holds because
                      // "blocked-list-empty" restores what it cleared.
                      auto* detail = new ReportUserDetailScreen(galleryCommunityContext(f),
                                                                community(f).blocked.front());
                      communityPage(f, detail);
                      detail->selectType(EREPORT_BULLYING);
                      (void)QCoro::waitFor(detail->addImageFile(
                          pictureFile(f, QStringLiteral("report.png"), QColor(0x1D, 0xD1, 0xA1))));
                      return &f.window();
                  }});
    shots.append({QStringLiteral("report-other-reason"), [](ShellFixture& f) -> QWidget* {
                      auto* detail = new ReportUserDetailScreen(galleryCommunityContext(f),
                                                                community(f).blocked.front());
                      communityPage(f, detail);
                      // Needs the page to be on its stack already, because the field for the other
                      // reason is looked up on that stack next.
                      detail->openEtc();
                      // The text field is searched for on the stack's top page, the one in front
                      // after openEtc(), and not inside detail. If none is found there, the page
                      // is pictured without the text.
                      auto* etc = PageStack::of(detail)->top()->findChild<QPlainTextEdit*>();
                      if (etc)
                          etc->setPlainText(QStringLiteral(
                              "He kept sending messages after I asked him to stop."));
                      QCoreApplication::processEvents();
                      return &f.window();
                  }});
    return shots;
}

} // namespace mavunt::ui::test
