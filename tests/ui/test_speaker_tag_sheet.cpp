// The speaker-name sheet: which speakers it shows and in what order, what "Save" hands over, the
// participant chips, the palette's grey, and the sheet as a layer over its host's window.
#include "ui_test_support.h"

#include "core/awaiting.h"
#include "l10n/localization.h"
#include "ui/transcription/speaker_tag_bottom_sheet.h"
#include "ui/widgets/bottom_button.h"
#include "ui/widgets/modal_overlay.h"

#include "meeting.pb.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace mavunt;
using models::JSpeakerTag;
using models::RecipientTag;
using ui::SpeakerTagBottomSheet;

namespace {

// The sheet's texts in the built-in English.
const l10n::Lt& english() {
    return l10n::textsOf(nullptr);
}

// Builds one utterance per list entry, in the order given, which stands for the order of speaking.
// A negative entry leaves the speaker field unset instead of storing the number, so {1, -1} gives
// one utterance of speaker 1 and one that carries no speaker at all.
QList<PUtterance> utterances(const QList<int>& speakers) {
    QList<PUtterance> out;
    for (int speaker : speakers) {
        PUtterance u;
        if (speaker >= 0)
            u.set_speaker(speaker);
        u.set_transcript("words");
        out.append(u);
    }
    return out;
}

// The tags "Save" handed over, and whether the sheet then asked to close.
struct Saved {
    // One entry per call of onSave, so a save that handed over an empty list can be told from no
    // save.
    QList<QList<JSpeakerTag>> calls;
    // request() does not fill this; a test that needs it connects closeRequested itself.
    QList<bool> closes;
    QList<RecipientTag> tappedRecipients;
};

// Both callbacks keep a reference to saved, so it has to outlive the sheet. The tests declare it
// before the sheet for that reason.
ui::SpeakerSheetRequest request(Saved& saved, const QList<int>& speakers,
                                QList<JSpeakerTag> tags = {}, QList<RecipientTag> recipients = {}) {
    ui::SpeakerSheetRequest r;
    r.speakerTags = std::move(tags);
    r.utterances = utterances(speakers);
    r.recipients = std::move(recipients);
    // Records the list and finishes without suspending, so nothing holds the save open. A test
    // that needs a pending save puts its own onSave in place of this one.
    r.onSave = [&saved](QList<JSpeakerTag> list) -> QCoro::Task<void> {
        saved.calls.append(list);
        co_return;
    };
    r.onRecipientTap = [&saved](const RecipientTag& tag) { saved.tappedRecipients.append(tag); };
    return r;
}

QList<qint64> idsOf(const QList<JSpeakerTag>& tags) {
    QList<qint64> out;
    for (const JSpeakerTag& tag : tags)
        out.append(tag.speakerId());
    return out;
}

// Finds each label by its object name, which carries the zero-based speaker number while the text
// counts from 1: speakerLabel0 reads "Speaker 1". The result follows the order of shownSpeakers(),
// and every shown speaker must have such a label.
QStringList labelsOf(const SpeakerTagBottomSheet& sheet) {
    QStringList out;
    for (int speaker : sheet.shownSpeakers())
        out.append(sheet.findChild<QLabel*>(QStringLiteral("speakerLabel%1").arg(speaker))->text());
    return out;
}

// Clicks the button and then runs the event loop until the sheet has stopped saving, so callers
// can check the recorded tags right away.
void save(SpeakerTagBottomSheet& sheet) {
    QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
    QTRY_VERIFY(!sheet.isSaving());
}

} // namespace

class TestSpeakerTagSheet : public QObject {
    Q_OBJECT

private slots:
    void showsInNumberOrderAndSavesInSpeakingOrder_data() {
        QTest::addColumn<QList<int>>("speakers");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<qint64>>("saved");
        // Speaker 2 talks twice but counts once. The first appearances give 2, 0, 1 for saving,
        // and sorting the same three numbers gives 0, 1, 2 for display.
        QTest::newRow("2 0 2 1") << QList<int>{2, 0, 2, 1}
                                 << QStringList{"Speaker 1", "Speaker 2", "Speaker 3"}
                                 << QList<qint64>{2, 0, 1};
        // An utterance without a number is speaker 0.
        QTest::newRow("unnumbered")
            << QList<int>{1, -1} << QStringList{"Speaker 1", "Speaker 2"} << QList<qint64>{1, 0};
        // With nobody to name, "Save" still calls onSave once, with an empty list, and closes the
        // sheet.
        QTest::newRow("none") << QList<int>{} << QStringList{} << QList<qint64>{};
    }

    void showsInNumberOrderAndSavesInSpeakingOrder() {
        QFETCH(QList<int>, speakers);
        QFETCH(QStringList, labels);
        QFETCH(QList<qint64>, saved);
        Saved out;
        SpeakerTagBottomSheet sheet(request(out, speakers), english());
        QObject::connect(&sheet, &SpeakerTagBottomSheet::closeRequested,
                         [&out](bool s) { out.closes.append(s); });
        QCOMPARE(labelsOf(sheet), labels);
        // Every field gets a name, because a blank one would be left out of the saved list. The
        // number in the name lets each saved tag be matched to the field it came from.
        for (int speaker : sheet.shownSpeakers())
            sheet.nameField(speaker)->setText(QStringLiteral("Name %1").arg(speaker));
        save(sheet);
        QCOMPARE(out.calls.size(), 1);
        QCOMPARE(idsOf(out.calls[0]), saved);
        for (const JSpeakerTag& tag : out.calls[0]) {
            QCOMPARE(tag.name(), QStringLiteral("Name %1").arg(tag.speakerId()));
            QVERIFY(tag.participantId().isEmpty());
        }
        // Exactly one close request, with true as its argument after a save.
        QCOMPARE(out.closes, QList<bool>{true});
    }

    // Names come from the existing tags of the speakers who speak; a tag of a silent speaker and
    // a name of spaces are not sent.
    void existingTagsAndEmptyNames() {
        Saved out;
        SpeakerTagBottomSheet sheet(
            request(out, {0, 1, 0},
                    {JSpeakerTag(1, "Bob", "bob"), JSpeakerTag(5, "Eve", "eve"),
                     JSpeakerTag(0, "Ann", "")}),
            english());
        // Speaker 5 has a tag but no utterance, so it gets neither a row nor a name field.
        QCOMPARE(sheet.shownSpeakers(), (QList<int>{0, 1}));
        QVERIFY(!sheet.nameField(5));
        QCOMPARE(sheet.nameField(0)->text(), QStringLiteral("Ann"));
        QCOMPARE(sheet.nameField(1)->text(), QStringLiteral("Bob"));
        sheet.nameField(0)->setText(QStringLiteral("   "));
        save(sheet);
        QCOMPARE(out.calls.size(), 1);
        // Speaker 0 drops out because its name is only spaces. Bob's name is kept, but the id
        // "bob" of the incoming tag is not sent back.
        QCOMPARE(out.calls[0], (QList<JSpeakerTag>{JSpeakerTag(1, "Bob", "")}));
    }

    void paletteAndLabels_data() {
        QTest::addColumn<int>("speaker");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("0") << 0 << "Speaker 1" << QColor(0x5B, 0x0F, 0xE3);
        QTest::newRow("1") << 1 << "Speaker 2" << QColor(0xFF, 0x6B, 0x6B);
        QTest::newRow("19") << 19 << "Speaker 20" << QColor(0x74, 0xB9, 0xFF);
        // Speaker 19 still has a colour while 25 gets the grey. The label keeps counting
        // regardless of the colour.
        QTest::newRow("25") << 25 << "Speaker 26" << QColor(0x81, 0x7C, 0x86);
    }

    void paletteAndLabels() {
        QFETCH(int, speaker);
        QFETCH(QString, label);
        QFETCH(QColor, colour);
        QCOMPARE(SpeakerTagBottomSheet::speakerLabel(speaker), label);
        // rgb() leaves out the alpha, so only red, green and blue are compared.
        QCOMPARE(SpeakerTagBottomSheet::labelColor(speaker).rgb(), colour.rgb());
        Saved out;
        SpeakerTagBottomSheet sheet(request(out, {speaker}), english());
        // The label comes from the speaker number and not from the row: speaker 25 alone in the
        // sheet is still "Speaker 26".
        QCOMPARE(labelsOf(sheet), QStringList{label});
    }

    void participantChips() {
        Saved out;
        const QList<RecipientTag> recipients{
            RecipientTag("u1", "Gina Gray", "gina@example.com"),
            RecipientTag("em:hal@example.com", "hal", "hal@example.com")};
        SpeakerTagBottomSheet sheet(request(out, {3, 0}, {}, recipients), english());
        // The sheet is sized and shown first so that the chips are laid out before they are
        // clicked.
        sheet.resize(400, 600);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // Chips are named by speaker number and by position in the recipients list, so
        // participantChip3_1 is "hal" in the row of speaker 3. A missing chip gives null.
        auto chip = [&](int speaker, int index) {
            return sheet.findChild<QWidget*>(
                QStringLiteral("participantChip%1_%2").arg(speaker).arg(index));
        };
        // Each speaker has a full set of chips: two speakers and two recipients make four.
        QVERIFY(chip(0, 0) && chip(0, 1) && chip(3, 0) && chip(3, 1));

        // A chip fills the field with its label; the text is what is saved, without the id.
        QTest::mouseClick(chip(3, 0), Qt::LeftButton);
        QCOMPARE(sheet.nameField(3)->text(), QStringLiteral("Gina Gray"));
        // The sheet remembers the id for the chosen chip even though the saved tag will not carry
        // it. The choice belongs to one speaker, so speaker 0 stays without one.
        QCOMPARE(sheet.chosenParticipant(3), QStringLiteral("u1"));
        QVERIFY(sheet.chosenParticipant(0).isEmpty());
        // The click that chooses a chip does not also open the participant.
        QVERIFY(out.tappedRecipients.isEmpty());

        // The chosen chip again opens the participant and leaves the (edited) field alone.
        sheet.nameField(3)->setText(QStringLiteral("Gina"));
        // Editing the text did not undo the choice, otherwise this click would choose the chip
        // again and put "Gina Gray" back.
        QTest::mouseClick(chip(3, 0), Qt::LeftButton);
        QCOMPARE(out.tappedRecipients, QList<RecipientTag>{recipients[0]});
        QCOMPARE(sheet.nameField(3)->text(), QStringLiteral("Gina"));

        // Another chip is chosen in its place.
        QTest::mouseClick(chip(3, 1), Qt::LeftButton);
        QCOMPARE(sheet.nameField(3)->text(), QStringLiteral("hal"));
        // Still the one tap from before, since switching to another chip counts as choosing.
        QCOMPARE(out.tappedRecipients.size(), 1);
        save(sheet);
        QCOMPARE(out.calls.size(), 1);
        // Speaker 0 was never named and is left out; speaker 3 is saved with the last chip's label
        // and an empty id.
        QCOMPARE(out.calls[0], (QList<JSpeakerTag>{JSpeakerTag(3, "hal", "")}));
    }

    // As a layer: × closes without saving; "Save" waits for the caller, then closes.
    void asALayerOverTheHost() {
        QWidget host;
        host.resize(420, 760);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        Saved out;
        ui::openSpeakerTagBottomSheet(&host, request(out, {1, 0}), english());
        // Opening and closing are polled for, as the layer may need turns of the event loop to
        // appear or go.
        QTRY_COMPARE(ui::ModalOverlay::openOverlays(&host).size(), 1);
        auto* sheet =
            ui::ModalOverlay::openOverlays(&host).first()->findChild<SpeakerTagBottomSheet*>();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
        QTRY_COMPARE(ui::ModalOverlay::openOverlays(&host).size(), 0);
        QVERIFY(out.calls.isEmpty());

        // Shared between the test and the save coroutine: the save stays pending until the test
        // sets it, which makes the time between click and close observable.
        auto stored = std::make_shared<core::Completion<bool>>();
        ui::SpeakerSheetRequest slow = request(out, {1, 0});
        // The list is recorded before the wait, so the test can see that the save has begun while
        // it is still unfinished.
        slow.onSave = [&out, stored](QList<JSpeakerTag> list) -> QCoro::Task<void> {
            out.calls.append(list);
            auto waiting = core::Completion<bool>::wait(stored);
            co_await waiting;
        };
        ui::openSpeakerTagBottomSheet(&host, std::move(slow), english());
        QTRY_COMPARE(ui::ModalOverlay::openOverlays(&host).size(), 1);
        // The sheet of the layer open now (the closed one may not be deleted yet).
        QPointer<SpeakerTagBottomSheet> open =
            ui::ModalOverlay::openOverlays(&host).first()->findChild<SpeakerTagBottomSheet*>();
        // QPointer turns null when the sheet is deleted, so it does not dangle once the layer
        // closes.
        QVERIFY(open);
        QTest::mouseClick(open->saveButton(), Qt::LeftButton);
        QTRY_COMPARE(out.calls.size(), 1);
        // No name was typed, so the list is empty, yet the caller is still asked to save.
        QVERIFY(out.calls[0].isEmpty());
        // Gives the event loop time in which a sheet that did not wait would close; the layer must
        // still be there afterwards.
        QTest::qWait(50);
        QCOMPARE(ui::ModalOverlay::openOverlays(&host).size(), 1);
        // Lets the save coroutine finish, and only then may the layer go.
        stored->set(true);
        QTRY_COMPARE(ui::ModalOverlay::openOverlays(&host).size(), 0);
    }
};

QTEST_MAIN(TestSpeakerTagSheet)
#include "test_speaker_tag_sheet.moc"
