#pragma once

#include <QString>

namespace mavunt::core {

// What the logger does to every line before any sink or stderr sees it. Each function is also
// usable on its own, for texts that are logged piecewise.

// Removes the query and fragment ("?..." and "#...") of every link: any "<scheme>://..." and the
// links that have no slashes ("mavunt:", "mailto:", "tel:", "sms:"). A query that stands without
// its link ("/oauth?code=..", "&state=..") keeps its shape, but the value of a code, state or any
// ...token parameter becomes "<redacted>": OAuth returns and signed links carry them.
QString stripUrlQueries(const QString& text);

// Masks what identifies a person wherever it stands: e-mail addresses become "<email>", phone
// numbers "<phone>", and the value of a participant id ("em:", "pn:", "li:", "nm:") "***". Ids,
// UUIDs, times, dates, sizes, ports and addresses stay as they are.
QString maskPersonalData(const QString& text);

// "em:a@b.io" -> "em:***": the kind of a guest stays readable, who it is does not. A text
// without one of the four prefixes (a user id) is returned as it is.
QString maskParticipantId(const QString& id);

// Both of the above: the form of a line as it is logged.
QString maskLogLine(const QString& line);

} // namespace mavunt::core
