#pragma once

// A newcomer's way into the program through its window, shared by the end-to-end runs.
#include "end_to_end_steps.h"

namespace {

// A newcomer's sign-up through the window: the terms, the e-mail code, the profile with a photo,
// up to the shell. The new user's id goes to `uid`; a failed step fails the calling test (see
// QTest::currentTestFailed) and leaves `uid` empty.
// `pictures` begins the names of its pictures.
inline void signUpNewcomer(LocalBackend& backend, const QString& folder, const QString& display,
                           QString* uid,
                           const QString& pictures = QStringLiteral("signup-program")) {
    Program program;
    const QString error = program.start(backend, folder, display);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    Person person(display, folder, pictures);
    BackendClient client(backend);
    person.watch([&program] { return program.isRunning(); });
    const QString address = QStringLiteral("newcomer@example.com");
    const QString photoPath = folder + QStringLiteral("/me.png");
    {
        QFile photo(photoPath);
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.write(samplePhoto());
    }

    const auto why = failureReporter(program, person);

    // The sign-in screen of a fresh start.
    STEP(useFirstWindow(program, person), QStringLiteral("no window of the program appeared"));
    STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: login")),
         QStringLiteral("a fresh start did not route to the sign-in"));
    std::optional<QImage> seen = person.lookUntil([](const QImage& image) {
        return near(image.pixel(image.width() / 2, 8), kInk) &&
               countMatching(image, QRect(0, image.height() - 120, image.width(), 120), isWhite) >
                   2000;
    });
    STEP(seen, QStringLiteral("the sign-in screen with its start button did not show"));
    person.keep(QStringLiteral("sign-in"));

    // The terms sheet, opened from the keyboard: the start button is the one stop.
    STEP(person.focus() && person.keys({QStringLiteral("Tab"), QStringLiteral("space")}),
         QStringLiteral("cannot press the start button"));
    seen = person.lookUntil([](const QImage& image) {
        return near(image.pixel(image.width() / 2, image.height() - 4), kSheetFill, 2);
    });
    STEP(seen, QStringLiteral("the terms sheet did not open"));
    // The marketing consent's box is the last thing above the continue button on the left.
    const int cardLeft = (seen->width() - std::min(480, seen->width())) / 2;
    const int boxX = cardLeft + 35;
    const auto notSheet = [](QRgb pixel) { return !near(pixel, kSheetFill, 2); };
    QList<Run> column =
        rowRuns(*seen, boxX, boxX, seen->height() / 3, seen->height() - 1, notSheet);
    STEP(column.size() >= 3 && isDark(seen->pixel(boxX, column.back().mid())),
         QStringLiteral("the terms sheet shows no continue button and consent box"));
    const Run continueRun = column.back();
    const QPoint consent(boxX, column[column.size() - 2].to - 10);
    STEP(person.click(consent), QStringLiteral("cannot click the marketing consent"));
    seen = person.lookUntil([&](const QImage& image) {
        return countMatching(image, QRect(consent - QPoint(8, 8), QSize(17, 17)), isPurple) > 60;
    });
    STEP(seen, QStringLiteral("the marketing consent did not show as given"));
    person.keep(QStringLiteral("terms"));
    STEP(person.click(QPoint(seen->width() / 2, continueRun.mid())),
         QStringLiteral("cannot click the continue button"));

    // The sign-in method sheet: its one method is the e-mail code.
    seen = person.lookUntil([](const QImage& image) {
        return isWhite(image.pixel(image.width() / 2, image.height() - 4)) &&
               !isWhite(image.pixel(4, 4));
    });
    STEP(seen, QStringLiteral("the sign-in method sheet did not open"));
    person.keep(QStringLiteral("sign-in-method"));
    const int middle = seen->width() / 2;
    QList<Run> texts = rowRuns(*seen, middle - 150, middle + 150, seen->height() / 2,
                               seen->height() - 1, [](QRgb p) { return !isWhite(p); });
    STEP(texts.size() >= 2, QStringLiteral("the method sheet shows no e-mail link"));
    STEP(person.click(QPoint(middle, texts.back().mid())),
         QStringLiteral("cannot click the e-mail method"));

    // The e-mail page: click into the field, type the address, send with Return.
    QRect field;
    seen = person.lookUntil([&](const QImage& image) {
        if (!isWhite(image.pixel(4, 4)) || !isWhite(image.pixel(4, image.height() / 2)))
            return false;
        const std::optional<QRect> button = footButton(image);
        if (!button)
            return false;
        const QList<Run> boxes = boxesEndingAt(image, button->right(), 60, button->top() - 1);
        if (boxes.size() != 1)
            return false;
        field = QRect(QPoint(button->left(), boxes.front().from),
                      QPoint(button->right(), boxes.front().to));
        return true;
    });
    STEP(seen, QStringLiteral("the e-mail page with its field did not show"));
    STEP(person.click(QPoint(field.left() + 40, field.center().y())) && person.type(address),
         QStringLiteral("cannot type the e-mail address"));
    seen = person.lookUntil([&](const QImage& image) {
        return countMatching(image, field.adjusted(8, 6, -60, -6), isDark) > 100;
    });
    STEP(seen, QStringLiteral("the typed address did not show in the field"));
    person.keep(QStringLiteral("email"));
    STEP(person.keys({QStringLiteral("Return")}), QStringLiteral("cannot send the address"));

    // The code from the backend's outbox, typed into the code page.
    QString code;
    STEP(QTest::qWaitFor(
             [&] {
                 code = client.mailedCode(address);
                 return !code.isEmpty();
             },
             kStepTimeoutMs),
         QStringLiteral("no code was mailed to the address"));
    QRect codeField;
    seen = person.lookUntil([&](const QImage& image) {
        const std::optional<QRect> button = footButton(image);
        if (!button)
            return false;
        // The code field and, below it, the resend button.
        const QList<Run> boxes = boxesEndingAt(image, button->right(), 60, button->top() - 1);
        if (boxes.size() < 2)
            return false;
        codeField = QRect(QPoint(button->left(), boxes.front().from),
                          QPoint(button->right(), boxes.front().to));
        return true;
    });
    STEP(seen, QStringLiteral("the code page did not show"));
    STEP(person.click(QPoint(codeField.left() + 40, codeField.center().y())) && person.type(code),
         QStringLiteral("cannot type the code"));
    seen = person.lookUntil([&](const QImage& image) {
        return countMatching(image, codeField.adjusted(8, 6, -60, -6), isDark) > 60;
    });
    STEP(seen, QStringLiteral("the typed code did not show in the field"));
    person.keep(QStringLiteral("code"));
    STEP(person.keys({QStringLiteral("Return")}), QStringLiteral("cannot send the code"));
    STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: register")),
         QStringLiteral("the sign-in did not route to the profile set-up"));

    // What the backend was asked: the person's address, code and consent.
    const auto verified =
        backend.control().journal(QStringLiteral("/ApiService/VerifySignInWithEmail"));
    STEP(verified && verified->size() == 1, QStringLiteral("no single code check arrived"));
    VerifySignInWithEmailRequest verifyRequest;
    QVERIFY(verifyRequest.ParseFromString(verified->front().request()));
    QCOMPARE(text(verifyRequest.email()), address);
    QCOMPARE(text(verifyRequest.verificationcode()), code);
    QVERIFY(verifyRequest.ismarketingagreed());

    // The profile set-up: a click into the ID field, then the names in the tab order. The
    // field is the first box below the AI card at the right edge of the cover's column.
    QRect idField;
    seen = person.lookUntil([&](const QImage& image) {
        const std::optional<Run> cover = coverOf(image);
        if (!saveText(image) || !cover)
            return false;
        const int right =
            columnRuns(image, cover->to - 4, 0, image.width() - 1, isPurple).back().to;
        const QList<Run> boxes = boxesEndingAt(image, right, cover->to + 40, image.height() - 1);
        if (boxes.size() < 2 || boxes[1].length() > 80)
            return false;
        idField = QRect(QPoint(right - 200, boxes[1].from), QPoint(right, boxes[1].to));
        return true;
    });
    STEP(seen, QStringLiteral("the profile set-up with its ID field did not show"));
    STEP(person.click(QPoint(idField.left() + 40, idField.center().y())) &&
             person.type(QStringLiteral("New.Comer")) && person.keys({QStringLiteral("Tab")}) &&
             person.type(QStringLiteral("Mina")) && person.keys({QStringLiteral("Tab")}) &&
             person.type(QStringLiteral("Kim")) && person.keys({QStringLiteral("Tab")}) &&
             person.type(QStringLiteral("Mavunt")),
         QStringLiteral("cannot type the ID and the names"));

    // The photo: back to the top of the form, a click on the avatar, "Edit Photo" from the
    // keyboard, "Select Photo" in the sheet, the file typed into the file dialog.
    const QPoint formMiddle(seen->width() / 2, seen->height() / 2);
    STEP(person.click(formMiddle, 4, 20), QStringLiteral("cannot scroll the form up"));
    std::optional<Run> cover;
    seen = person.lookUntil([&](const QImage& image) {
        cover = coverOf(image);
        return cover && cover->from < 100;
    });
    STEP(seen, QStringLiteral("the form did not scroll back to its cover"));
    person.keep(QStringLiteral("profile-names"));
    const QList<Run> avatarRow = columnRuns(*seen, cover->to + 12, 0, seen->width() / 2, isPurple);
    STEP(!avatarRow.isEmpty(), QStringLiteral("no avatar below the cover"));
    STEP(person.click(QPoint(avatarRow.front().mid(), cover->to + 12)),
         QStringLiteral("cannot click the avatar"));
    seen = person.lookUntil([](const QImage& image) {
        return !isWhite(image.pixel(4, image.height() - 4)) && !isWhite(image.pixel(4, 4));
    });
    STEP(seen, QStringLiteral("the photo dialog did not open"));
    STEP(person.keys({QStringLiteral("Tab"), QStringLiteral("space")}),
         QStringLiteral("cannot choose to edit the photo"));
    QList<Run> entries;
    seen = person.lookUntil([&](const QImage& image) {
        entries = rowRuns(image, 0, image.width() - 1, image.height() / 3, image.height() - 1,
                          isSheetBlue);
        return entries.size() >= 3;
    });
    STEP(seen, QStringLiteral("the photo source sheet did not open"));
    person.keep(QStringLiteral("photo-source"));
    STEP(person.click(QPoint(seen->width() / 2, entries.front().mid())),
         QStringLiteral("cannot choose a photo from a file"));
    const QString picked =
        pickFileInDialog(program, person, photoPath, QStringLiteral("photo-file"));
    STEP(picked.isEmpty(), picked);

    // The crop page: the photo on a dark page, confirmed with its white button.
    seen = person.lookUntil([](const QImage& image) {
        return isDark(image.pixel(4, 4)) && countMatching(image, image.rect(), isFace) > 2000;
    });
    STEP(seen, QStringLiteral("the crop page did not show the photo"));
    person.keep(QStringLiteral("photo-crop"));
    int confirmY = seen->height() - 1;
    while (confirmY > seen->height() / 2 && !isWhite(seen->pixel(seen->width() / 2, confirmY)))
        --confirmY;
    STEP(confirmY > seen->height() / 2, QStringLiteral("the crop page has no confirm button"));
    STEP(person.click(QPoint(seen->width() / 2, confirmY - 6)),
         QStringLiteral("cannot confirm the crop"));

    // The form with the new photo, saved.
    seen = person.lookUntil([](const QImage& image) {
        return saveText(image).has_value() &&
               countMatching(image, QRect(0, 0, image.width() / 2, image.height() / 2), isFace) >
                   300;
    });
    STEP(seen, QStringLiteral("the form did not show the picked photo"));
    person.keep(QStringLiteral("profile-set-up"));
    STEP(person.click(saveText(*seen)->center()), QStringLiteral("cannot click save"));

    // The desktop shell with the user's own photo as the avatar in the sidebar.
    STEP(program.waitForLog(QStringLiteral("[DetermineScreen] route: main")),
         QStringLiteral("the saved profile did not route to the desktop shell"));
    seen = person.lookUntil([](const QImage& image) {
        return image.width() > 1000 && countMatching(image, QRect(0, 0, 120, 320), isFace) > 30;
    });
    STEP(seen, QStringLiteral("the shell did not show the user's photo as the avatar"));
    person.keep(QStringLiteral("main"));

    // What the backend stored, as another user finds the newcomer by the ID.
    const std::optional<GetUserWithHandleResponse> found = findByHandle(client, "new.comer");
    QVERIFY(found);
    QVERIFY2(found->success(), "the lower-cased ID finds no user");
    const PProfile& stored = found->user().defaultprofile();
    QCOMPARE(text(stored.handle()), QStringLiteral("new.comer"));
    QCOMPARE(text(stored.givenname()), QStringLiteral("Mina"));
    QCOMPARE(text(stored.familyname()), QStringLiteral("Kim"));
    QCOMPARE(text(stored.companyname()), QStringLiteral("Mavunt"));
    QVERIFY2(text(stored.thumbnailimgurl()).contains(QStringLiteral("-thumb.jpg")),
             stored.thumbnailimgurl().c_str());
    QVERIFY2(text(stored.profileimgurl()).contains(QStringLiteral(".jpg")),
             stored.profileimgurl().c_str());
    *uid = text(found->user().id());
    // Ended as a session's end or `kill` ends it; the restarts below come after this.
    program.terminate();
}
} // namespace
