#pragma once

// Reading the activity log back in tests: each entry is a time text followed by its message.

#include <QString>
#include <QStringList>
#include <QTime>

namespace larkspan::test
{

/// The moment a test step starts, to the second (the log's time texts carry whole seconds).
QTime logSpanStart();

/// The messages of `lines` (as LogLines() gives them): each line's time text, which must be one
/// the log could have written between `from` and now, is cut off. A line that does not start
/// with such a time text is returned whole, prefixed "<untimed> ", so a comparison shows it.
QStringList logMessages(const QStringList& lines, const QTime& from);

/// logMessages() of the program's log pane.
QStringList logMessages(const QTime& from);

} // namespace larkspan::test
