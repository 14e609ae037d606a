#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// Readers of outside data, each driven by one byte string. The libFuzzer programs (built with
// -DMAVUNT_FUZZ=ON) and the replay of stored inputs call the same functions, so an input that once
// broke a reader stays a test.
namespace mavunt::fuzz {

using Target = void (*)(const QByteArray& input);

struct NamedTarget {
    const char* name; // also the folder of its stored inputs
    Target run;
};

// Extended JSON: the date reader and the object readers of a few stored classes.
void ejson(const QByteArray& input);
// Cloud documents: a MapValue as the wire carries it, read by the document readers of the models.
void documents(const QByteArray& input);
// Answers of the program's servers: the first byte picks the message, the rest is its wire form.
void wire(const QByteArray& input);
// Over-the-air translation bundles as downloaded (JSON), with their texts formatted.
void otaBundle(const QByteArray& input);
// A follow-up e-mail's HTML body to plain text: refused or converted within its time, and to a
// text that grows in step with the body.
void htmlToText(const QByteArray& input);
// Markdown of the AI built into a document and laid out: within its time, its text bound and no
// picture the rule refuses.
void markdownDocument(const QByteArray& input);
// A scanned QR code's text through the payload rules: what they accept stays within the limits
// of an address, a profile link, an id and a handle, in bounded time.
void qrPayload(const QByteArray& input);
// Text another user wrote through the link helpers: the linkified markup grows at most linearly,
// escapes everything but its own links, and the LinkedIn id reader stays within its input.
void links(const QByteArray& input);
// A downloaded transcript file through its parser: no more utterances or text than the input
// holds, in bounded time.
void transcriptFile(const QByteArray& input);

const QList<NamedTarget>& targets();

} // namespace mavunt::fuzz
